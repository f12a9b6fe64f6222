// The Direct3D 12 headers as the backend includes them: the official ones
// (directx-headers) declare no interface ids for __uuidof under mingw-w64,
// so they are declared here, from the headers' own MIDL_INTERFACE ids.
#ifndef VELT_NATIVE_D3D12_D3D12PLATFORM_H_
#define VELT_NATIVE_D3D12_D3D12PLATFORM_H_

#include <windows.h>

#include <d3d12.h>
#include <d3d12sdklayers.h>

#if defined(__MINGW32__)
// Makes the Direct3D 12 headers usable in the same way under MSVC and mingw-w64. The declarations
// here tie an id to each interface so that __uuidof, and macros built on it such as IID_PPV_ARGS,
// work on that type. They stand at global scope because they specialize templates that mingw-w64
// declares there. The inline functions further down hide a second difference, the way methods hand
// back structures, behind one set of signatures that return by value. Backend code that calls
// those functions, not the methods themselves, compiles in both forms.
__CRT_UUID_DECL(ID3D12Object,
                0xc4fec28f,
                0x7966,
                0x4e95,
                0x9f,
                0x94,
                0xf4,
                0x31,
                0xcb,
                0x56,
                0xc3,
                0xb8)
__CRT_UUID_DECL(ID3D12Device,
                0x189819f1,
                0x1db6,
                0x4b57,
                0xbe,
                0x54,
                0x18,
                0x21,
                0x33,
                0x9b,
                0x85,
                0xf7)
__CRT_UUID_DECL(ID3D12Device3,
                0x81dadc15,
                0x2bad,
                0x4392,
                0x93,
                0xc5,
                0x10,
                0x13,
                0x45,
                0xc4,
                0xaa,
                0x98)
__CRT_UUID_DECL(ID3D12Debug3,
                0x5cf4e58f,
                0xf671,
                0x4ff1,
                0xa5,
                0x42,
                0x36,
                0x86,
                0xe3,
                0xd1,
                0x53,
                0xd1)
__CRT_UUID_DECL(ID3D12CommandSignature,
                0xc36a797c,
                0xec80,
                0x4f0a,
                0x89,
                0x85,
                0xa7,
                0xb2,
                0x47,
                0x50,
                0x82,
                0xd1)
__CRT_UUID_DECL(ID3D12QueryHeap,
                0x0d9658ae,
                0xed45,
                0x469e,
                0xa6,
                0x1d,
                0x97,
                0x0e,
                0xc5,
                0x83,
                0xca,
                0xb4)
__CRT_UUID_DECL(ID3D12InfoQueue,
                0x0742a90b,
                0xc387,
                0x483f,
                0xb9,
                0x46,
                0x30,
                0xa7,
                0xe4,
                0xe6,
                0x14,
                0x58)
__CRT_UUID_DECL(ID3D12DebugDevice,
                0x3febd6dd,
                0x4973,
                0x4787,
                0x81,
                0x94,
                0xe4,
                0x5f,
                0x9e,
                0x28,
                0x92,
                0x3e)
__CRT_UUID_DECL(ID3D12CommandQueue,
                0x0ec870a6,
                0x5d7e,
                0x4c22,
                0x8c,
                0xfc,
                0x5b,
                0xaa,
                0xe0,
                0x76,
                0x16,
                0xed)
__CRT_UUID_DECL(ID3D12CommandAllocator,
                0x6102dee4,
                0xaf59,
                0x4b09,
                0xb9,
                0x99,
                0xb4,
                0x4d,
                0x73,
                0xf0,
                0x9b,
                0x24)
__CRT_UUID_DECL(ID3D12GraphicsCommandList,
                0x5b160d0f,
                0xac1b,
                0x4185,
                0x8b,
                0xa8,
                0xb3,
                0xae,
                0x42,
                0xa5,
                0xa4,
                0x55)
__CRT_UUID_DECL(ID3D12GraphicsCommandList4,
                0x8754318e,
                0xd3a9,
                0x4541,
                0x98,
                0xcf,
                0x64,
                0x5b,
                0x50,
                0xdc,
                0x48,
                0x74)
__CRT_UUID_DECL(ID3D12SharingContract,
                0x0adf7d52,
                0x929c,
                0x4e61,
                0xad,
                0xdb,
                0xff,
                0xed,
                0x30,
                0xde,
                0x66,
                0xef)
__CRT_UUID_DECL(ID3D12Fence,
                0x0a753dcf,
                0xc4d8,
                0x4b91,
                0xad,
                0xf6,
                0xbe,
                0x5a,
                0x60,
                0xd9,
                0x5a,
                0x76)
__CRT_UUID_DECL(ID3D12Resource,
                0x696442be,
                0xa72e,
                0x4059,
                0xbc,
                0x79,
                0x5b,
                0x5c,
                0x98,
                0x04,
                0x0f,
                0xad)
__CRT_UUID_DECL(ID3D12Pageable,
                0x63ee58fb,
                0x1268,
                0x4835,
                0x86,
                0xda,
                0xf0,
                0x08,
                0xce,
                0x62,
                0xf0,
                0xd6)
__CRT_UUID_DECL(ID3D12Heap,
                0x6b3b2502,
                0x6e51,
                0x45b3,
                0x90,
                0xee,
                0x98,
                0x84,
                0x26,
                0x5e,
                0x8d,
                0xf3)
__CRT_UUID_DECL(ID3D12DescriptorHeap,
                0x8efb471d,
                0x616c,
                0x4f49,
                0x90,
                0xf7,
                0x12,
                0x7b,
                0xb7,
                0x63,
                0xfa,
                0x51)
__CRT_UUID_DECL(ID3D12RootSignature,
                0xc54a6b66,
                0x72df,
                0x4ee8,
                0x8b,
                0xe5,
                0xa9,
                0x46,
                0xa1,
                0x42,
                0x92,
                0x14)
__CRT_UUID_DECL(ID3D12RootSignatureDeserializer,
                0x34ab647b,
                0x3cc8,
                0x46ac,
                0x84,
                0x1b,
                0xc0,
                0x96,
                0x56,
                0x45,
                0xc0,
                0x46)
__CRT_UUID_DECL(ID3D12VersionedRootSignatureDeserializer,
                0x7f91ce67,
                0x090c,
                0x4bb7,
                0xb7,
                0x8e,
                0xed,
                0x8f,
                0xf2,
                0xe3,
                0x1d,
                0xa0)
__CRT_UUID_DECL(ID3D12PipelineState,
                0x765a30f3,
                0xf624,
                0x4c6f,
                0xa8,
                0x28,
                0xac,
                0xe9,
                0x48,
                0x62,
                0x24,
                0x45)
#endif

namespace velt::native::d3d12 {

// The methods that return a structure take a pointer to the result in the
// headers' mingw-w64 declarations; these call either form.
#if defined(_MSC_VER) || !defined(_WIN32)
inline D3D12_CPU_DESCRIPTOR_HANDLE CpuHeapStart(ID3D12DescriptorHeap* heap) {
    // The handle addresses the first descriptor. Later ones are reached by adding multiples of the
    // device's increment size for the heap's type, not sizeof of the handle.
    return heap->GetCPUDescriptorHandleForHeapStart();
}
inline D3D12_GPU_DESCRIPTOR_HANDLE GpuHeapStart(ID3D12DescriptorHeap* heap) {
    // Only a heap created with the shader-visible flag has a meaningful GPU address; for other
    // heaps the handle is of no use in a descriptor table.
    return heap->GetGPUDescriptorHandleForHeapStart();
}
inline D3D12_HEAP_PROPERTIES CustomHeapProperties(ID3D12Device* device, D3D12_HEAP_TYPE type) {
    // Node mask 0 means the single-adapter case. The result describes `type` as a custom heap,
    // with the CPU page property and memory pool spelled out. These depend on the adapter's
    // architecture, which is why the device has to be asked.
    return device->GetCustomHeapProperties(0, type);
}
inline D3D12_HEAP_DESC HeapDesc(ID3D12Heap* heap) {
    // Returns a copy of the description, so changing it has no effect on the heap. The same holds
    // for the other description functions here.
    return heap->GetDesc();
}
inline D3D12_DESCRIPTOR_HEAP_DESC DescriptorHeapDesc(ID3D12DescriptorHeap* heap) {
    // Has its own name beside HeapDesc because a descriptor heap and a memory heap are unrelated
    // interfaces, each with its own description structure.
    return heap->GetDesc();
}
inline D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(ID3D12Device* device,
                                                                UINT visibleMask,
                                                                UINT count,
                                                                const D3D12_RESOURCE_DESC* descs) {
    // With several descriptions the result is the size and alignment of one heap range that holds
    // all of them in the given order, padding included, so the order can change the size. `descs`
    // must point to at least `count` elements. There is no HRESULT: an invalid description shows
    // up as a SizeInBytes of UINT64_MAX, which callers have to check before using the size.
    return device->GetResourceAllocationInfo(visibleMask, count, descs);
}
inline D3D12_RESOURCE_DESC ResourceDesc(ID3D12Resource* resource) {
    return resource->GetDesc();
}
#else
// From here on are the same functions for headers that declare the result as an explicit first
// parameter. The MSVC convention returns a structure from a member function through a hidden
// pointer, while GCC would return a small one such as this handle in a register; spelling the
// pointer out keeps the call compatible with the system's library. A function added to one branch
// needs its twin in the other, with the same signature.
inline D3D12_CPU_DESCRIPTOR_HANDLE CpuHeapStart(ID3D12DescriptorHeap* heap) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    // The method also returns the address it was given, which is ignored here because the local
    // already holds the result.
    heap->GetCPUDescriptorHandleForHeapStart(&handle);
    return handle;
}
inline D3D12_GPU_DESCRIPTOR_HANDLE GpuHeapStart(ID3D12DescriptorHeap* heap) {
    D3D12_GPU_DESCRIPTOR_HANDLE handle = {};
    // As in the other branch, the heap must be shader-visible for this handle to be of use.
    heap->GetGPUDescriptorHandleForHeapStart(&handle);
    return handle;
}
inline D3D12_HEAP_PROPERTIES CustomHeapProperties(ID3D12Device* device, D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES properties = {};
    // The result pointer goes before the ordinary arguments, so the node mask 0 is the second
    // argument here and the first in the other branch.
    device->GetCustomHeapProperties(&properties, 0, type);
    return properties;
}
inline D3D12_HEAP_DESC HeapDesc(ID3D12Heap* heap) {
    D3D12_HEAP_DESC desc = {};
    // GetDesc belongs to several interfaces with different result types, so the local's type has
    // to match the interface it is called on.
    heap->GetDesc(&desc);
    return desc;
}
inline D3D12_DESCRIPTOR_HEAP_DESC DescriptorHeapDesc(ID3D12DescriptorHeap* heap) {
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    heap->GetDesc(&desc);
    return desc;
}
inline D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(ID3D12Device* device,
                                                                UINT visibleMask,
                                                                UINT count,
                                                                const D3D12_RESOURCE_DESC* descs) {
    D3D12_RESOURCE_ALLOCATION_INFO info = {};
    // The result pointer again comes first and the other arguments keep their order. The failure
    // value, a SizeInBytes of UINT64_MAX, arrives through `info` and replaces its initial zero.
    device->GetResourceAllocationInfo(&info, visibleMask, count, descs);
    return info;
}
inline D3D12_RESOURCE_DESC ResourceDesc(ID3D12Resource* resource) {
    D3D12_RESOURCE_DESC desc = {};
    // The description is written into the caller's side of the call, so the returned copy stays
    // valid after the resource is released.
    resource->GetDesc(&desc);
    return desc;
}
#endif

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12PLATFORM_H_
