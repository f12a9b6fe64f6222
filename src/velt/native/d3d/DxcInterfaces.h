// The DXC COM interfaces the Direct3D code uses, with their class and
// interface ids. No system header declares them: DXC ships its own.
#ifndef VELT_NATIVE_D3D_DXCINTERFACES_H_
#define VELT_NATIVE_D3D_DXCINTERFACES_H_

#include <windows.h>

#include <unknwn.h>

namespace velt::native::d3d {

// {73E22D93-E6CE-47F3-B5BF-F0664F39C1B0}
inline constexpr CLSID kCLSIDDxcCompiler = {0x73e22d93,
                                            0xe6ce,
                                            0x47f3,
                                            {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
// {6245D6AF-66E0-48FD-80B4-4D271796748C}
inline constexpr CLSID kCLSIDDxcLibrary = {0x6245d6af,
                                           0x66e0,
                                           0x48fd,
                                           {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
// {8CA3E215-F728-4CF3-8CDD-88AF917587A1}
inline constexpr CLSID kCLSIDDxcValidator = {0x8ca3e215,
                                             0xf728,
                                             0x4cf3,
                                             {0x8c, 0xdd, 0x88, 0xaf, 0x91, 0x75, 0x87, 0xa1}};

// {E5204DC7-D18C-4C3C-BDFB-851673980FE7}
inline constexpr IID kIIDDxcLibrary = {0xe5204dc7,
                                       0xd18c,
                                       0x4c3c,
                                       {0xbd, 0xfb, 0x85, 0x16, 0x73, 0x98, 0x0f, 0xe7}};
// {228B4687-5A6A-4730-900C-9702B2203F54}
inline constexpr IID kIIDDxcCompiler3 = {0x228b4687,
                                         0x5a6a,
                                         0x4730,
                                         {0x90, 0x0c, 0x97, 0x02, 0xb2, 0x20, 0x3f, 0x54}};
// {A6E82BD2-1FD7-4826-9811-2857E797F49A}
inline constexpr IID kIIDDxcValidator = {0xa6e82bd2,
                                         0x1fd7,
                                         0x4826,
                                         {0x98, 0x11, 0x28, 0x57, 0xe7, 0x97, 0xf4, 0x9a}};
// {B04F5B50-2059-4F12-A8FF-A1E0CDE1CC7E}
inline constexpr IID kIIDDxcVersionInfo = {0xb04f5b50,
                                           0x2059,
                                           0x4f12,
                                           {0xa8, 0xff, 0xa1, 0xe0, 0xcd, 0xe1, 0xcc, 0x7e}};

// {58346CDA-DDE7-4497-9461-6F87AF5E0659}
inline constexpr IID kIIDDxcResult = {0x58346cda,
                                      0xdde7,
                                      0x4497,
                                      {0x94, 0x61, 0x6f, 0x87, 0xaf, 0x5e, 0x06, 0x59}};

// Held only as objects by this code.
struct IDxcLibrary : public IUnknown {};
// With no methods declared, only QueryInterface, AddRef and Release can be called through it. To
// call more, the interface's methods have to be declared in their full order, as each takes the
// next vtable slot.
struct IDxcValidator : public IUnknown {};
// Exists so that IDxcIncludeHandler::Compile's parameter has a type; this code calls nothing on it
// beyond IUnknown.
struct IDxcIncludeHandler : public IUnknown {};

// Source text handed to IDxcCompiler3::Compile; `encoding` is a code page
// (65001 for UTF-8).
struct DxcBuffer {
    // DXC reads this struct directly, so the order and types of the three fields are a binary
    // contract. The text is borrowed, not owned, and has to stay alive during the call.
    LPCVOID ptr;
    // Counted in bytes, not characters: "main" without its terminator is 4 in UTF-8 but 8 in
    // UTF-16.
    SIZE_T size;
    UINT encoding;
};

// The order of declaration fixes the vtable slots. IUnknown takes 0 to 2, so GetBufferPointer is
// slot 3 and GetBufferSize slot 4; swapping them would call the wrong function without any compile
// error.
struct IDxcBlob : public IUnknown {
    // The memory belongs to the blob, so the pointer is good only while a reference to the blob is
    // held.
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// Continues the slots of IDxcBlob, which puts GetEncoding at 5.
struct IDxcBlobEncoding : public IDxcBlob {
    virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) = 0;
};

struct IDxcOperationResult : public IUnknown {
    // Two results are involved: the return value says whether the query worked, and `status` says
    // whether the operation itself did. Both need checking.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    // By the COM rule for out parameters, the returned blob carries a reference that the caller
    // has to release; the same goes for GetErrorBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

// Only the methods it inherits are called; the rest keep their vtable slots.
struct IDxcResult : public IDxcOperationResult {
    // The inherited methods end at slot 5, so this one is slot 6 and PrimaryOutput is slot 10.
    virtual BOOL STDMETHODCALLTYPE HasOutput(UINT32 kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutput(UINT32 kind,
                                                REFIID iid,
                                                void** object,
                                                IUnknown** outputName) = 0;
    virtual UINT32 STDMETHODCALLTYPE GetNumOutputs() = 0;
    virtual UINT32 STDMETHODCALLTYPE GetOutputByIndex(UINT32 index) = 0;
    virtual UINT32 STDMETHODCALLTYPE PrimaryOutput() = 0;
};

// Compile has to stay first, at slot 3, with Disassemble after it at slot 4.
struct IDxcCompiler3 : public IUnknown {
    // A successful return means only that a result object was produced; whether the source
    // compiled is read from that object with GetStatus. `iid` selects the interface written to
    // `result`, so it has to match the pointer type passed, as kIIDDxcResult does for IDxcResult.
    virtual HRESULT STDMETHODCALLTYPE Compile(const DxcBuffer* source,
                                              LPCWSTR* arguments,
                                              UINT32 argumentCount,
                                              IDxcIncludeHandler* includeHandler,
                                              REFIID iid,
                                              LPVOID* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disassemble(const DxcBuffer* object,
                                                  REFIID iid,
                                                  LPVOID* result) = 0;
};

// Implemented by the compiler and the validator objects.
struct IDxcVersionInfo : public IUnknown {
    // Reached by asking the compiler or validator object for kIIDDxcVersionInfo. The query can
    // fail, so the numbers are to be used only after a successful HRESULT.
    virtual HRESULT STDMETHODCALLTYPE GetVersion(UINT32* major, UINT32* minor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFlags(UINT32* flags) = 0;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_DXCINTERFACES_H_
