// webgpu_velt loaded at run time, used, released and unloaded, again and again, as a program that
// chooses its implementation at run time (or a plugin) does: dlopen and dlsym on Linux,
// LoadLibrary and GetProcAddress on Windows. Each round opens the library, runs on a thread of
// its own an instance, an adapter of one backend and a device making compute and render
// pipelines asynchronously in each callback mode, a dispatch, a copy and a buffer map, releases
// everything, ends the thread, closes the library and checks that it is no longer mapped.
//
// Its own binary: the other test binaries are linked with a dlclose that keeps every library
// mapped (cmake/KeepLibrariesMapped.cc), which would hide a library that cannot be unloaded, or
// code of ours still running after its unload.
#include <webgpu/webgpu.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELT_UNLOAD_TEST_LEAK_CHECKER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VELT_UNLOAD_TEST_LEAK_CHECKER 1
#endif
#if defined(VELT_UNLOAD_TEST_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kRounds = 20;
constexpr uint64_t kTimeoutNS = 30'000'000'000;
constexpr auto kTimeout = std::chrono::seconds(30);

// The entry points the rounds use, looked up in the library by their names.
#define VELT_UNLOAD_TEST_ENTRIES(X)         \
    X(AdapterRelease)                       \
    X(AdapterRequestDevice)                 \
    X(BindGroupLayoutRelease)               \
    X(BindGroupRelease)                     \
    X(BufferGetConstMappedRange)            \
    X(BufferMapAsync)                       \
    X(BufferRelease)                        \
    X(BufferUnmap)                          \
    X(CommandBufferRelease)                 \
    X(CommandEncoderBeginComputePass)       \
    X(CommandEncoderCopyBufferToBuffer)     \
    X(CommandEncoderFinish)                 \
    X(CommandEncoderRelease)                \
    X(ComputePassEncoderDispatchWorkgroups) \
    X(ComputePassEncoderEnd)                \
    X(ComputePassEncoderRelease)            \
    X(ComputePassEncoderSetBindGroup)       \
    X(ComputePassEncoderSetPipeline)        \
    X(ComputePipelineGetBindGroupLayout)    \
    X(ComputePipelineRelease)               \
    X(CreateInstance)                       \
    X(DeviceCreateBindGroup)                \
    X(DeviceCreateBuffer)                   \
    X(DeviceCreateCommandEncoder)           \
    X(DeviceCreateComputePipelineAsync)     \
    X(DeviceCreateRenderPipelineAsync)      \
    X(DeviceCreateShaderModule)             \
    X(DeviceGetQueue)                       \
    X(DevicePopErrorScope)                  \
    X(DevicePushErrorScope)                 \
    X(DeviceRelease)                        \
    X(InstanceProcessEvents)                \
    X(InstanceRelease)                      \
    X(InstanceRequestAdapter)               \
    X(InstanceWaitAny)                      \
    X(QueueRelease)                         \
    X(QueueSubmit)                          \
    X(QueueWriteBuffer)                     \
    X(RenderPipelineRelease)                \
    X(ShaderModuleRelease)

struct Entries {
#define VELT_UNLOAD_TEST_MEMBER(name) WGPUProc##name name = nullptr;
    VELT_UNLOAD_TEST_ENTRIES(VELT_UNLOAD_TEST_MEMBER)
#undef VELT_UNLOAD_TEST_MEMBER
};

// A library that holds Velt: the shared library, or (on Linux) a plugin module linked with the
// static library (UnloadModule_test.c), whose own symbols are `ownSymbols`.
struct LibraryCase {
    const char* name;
    const char* path;
    std::vector<std::string> ownSymbols;
};

// The library, by the system's own means.
#if defined(_WIN32)
using LibraryHandle = HMODULE;

LibraryHandle OpenLibrary(const char* path) {
    // Found beside the test, where the build puts it.
    return LoadLibraryA(path);
}
void* FindEntry(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
bool CloseLibrary(LibraryHandle library) {
    return FreeLibrary(library) != 0;
}
bool IsLibraryMapped(const char* path) {
    return GetModuleHandleA(path) != nullptr;
}
#else
using LibraryHandle = void*;

LibraryHandle OpenLibrary(const char* path, int scope = RTLD_LOCAL) {
    return dlopen(path, RTLD_NOW | scope);
}
void* FindEntry(LibraryHandle library, const char* name) {
    return dlsym(library, name);
}
bool CloseLibrary(LibraryHandle library) {
    return dlclose(library) == 0;
}
// Whether the file `path` names (through its links) is mapped into the process.
bool IsInProcessMaps(const char* path) {
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string file = resolved;
    free(resolved);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= file.size() &&
            line.compare(line.size() - file.size(), file.size(), file) == 0) {
            return true;
        }
    }
    return false;
}
// RTLD_NOLOAD answers the library only while it is still loaded, and the process's maps name it
// while any of it is mapped.
bool IsLibraryMapped(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
        return true;
    }
    return IsInProcessMaps(path);
}

// The names of the dynamic symbol table of the ELF file `path` that break the rule: every symbol
// it defines is one of `own` or a wgpu* function, and none has the STB_GNU_UNIQUE binding (which
// makes the C library keep the library loaded for good). Empty when the rule holds; `error` set
// when the file cannot be read as a 64-bit ELF file.
std::vector<std::string> ForeignDynamicSymbols(const char* path,
                                               const std::vector<std::string>& own,
                                               std::string* error) {
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(stream ? static_cast<size_t>(stream.tellg()) : 0);
    stream.seekg(0);
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> foreign;
    auto read = [&](size_t offset, auto* value) {
        if (offset > bytes.size() || bytes.size() - offset < sizeof(*value)) {
            return false;
        }
        std::memcpy(value, bytes.data() + offset, sizeof(*value));
        return true;
    };
    Elf64_Ehdr header;
    if (!read(0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        *error = "not a 64-bit ELF file";
        return foreign;
    }
    bool found = false;
    for (size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        if (!read(header.e_shoff + index * header.e_shentsize, &section)) {
            *error = "a section header past the end of the file";
            return foreign;
        }
        if (section.sh_type != SHT_DYNSYM || section.sh_entsize == 0) {
            continue;
        }
        found = true;
        Elf64_Shdr strings;
        if (!read(header.e_shoff + section.sh_link * header.e_shentsize, &strings)) {
            *error = "the dynamic string table's header is past the end of the file";
            return foreign;
        }
        for (size_t offset = section.sh_entsize; offset + section.sh_entsize <= section.sh_size;
             offset += section.sh_entsize) {
            Elf64_Sym symbol;
            if (!read(section.sh_offset + offset, &symbol) || symbol.st_name >= strings.sh_size) {
                *error = "a dynamic symbol past the end of the file";
                return foreign;
            }
            const char* text = bytes.data() + strings.sh_offset + symbol.st_name;
            const std::string name(text, strnlen(text, strings.sh_size - symbol.st_name));
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            if (bind == STB_GNU_UNIQUE) {
                foreign.push_back(name + " (STB_GNU_UNIQUE)");
                continue;
            }
            const bool defined = symbol.st_shndx != SHN_UNDEF && bind != STB_LOCAL;
            const bool exported = name.compare(0, 4, "wgpu") == 0 ||
                                  std::find(own.begin(), own.end(), name) != own.end();
            if (defined && !exported) {
                foreign.push_back(name);
            }
        }
    }
    if (!found) {
        *error = "no dynamic symbol table";
    }
    return foreign;
}
#endif

#if !defined(_WIN32)
// The Vulkan drivers the leak checker must not blame for what they keep: lavapipe, the one here.
constexpr std::string_view kVulkanDrivers[] = {"libvulkan_lvp.so"};

// Gives the leak checker, as a root, a copy of the writable data of the library `handle` names
// when it is a Vulkan driver (below).
void KeepDriverDataAsLeakRoot(void* handle) {
#if defined(VELT_UNLOAD_TEST_LEAK_CHECKER)
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return;
    }
    const std::string_view name = map->l_name;
    bool isDriver = false;
    for (std::string_view driver : kVulkanDrivers) {
        isDriver |=
            name.size() >= driver.size() && name.substr(name.size() - driver.size()) == driver;
    }
    if (!isDriver) {
        return;
    }
    ElfW(Addr) base = map->l_addr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            if (info->dlpi_addr != *static_cast<ElfW(Addr)*>(data)) {
                return 0;
            }
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) {
                    continue;
                }
                // Mapped rather than allocated: the copy is no heap block for the checker to
                // report in its turn.
                void* copy = mmap(nullptr, segment.p_memsz, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (copy == MAP_FAILED) {
                    continue;
                }
                std::memcpy(copy, reinterpret_cast<const void*>(info->dlpi_addr + segment.p_vaddr),
                            segment.p_memsz);
                __lsan_register_root_region(copy, segment.p_memsz);
            }
            return 1;
        },
        &base);
#else
    (void)handle;
#endif
}
#endif

// The entry points of `library`; false, with the first missing name, when one is not there.
bool FindEntries(LibraryHandle library, Entries* entries, std::string* missing) {
#define VELT_UNLOAD_TEST_FIND(name)                                                     \
    entries->name = reinterpret_cast<WGPUProc##name>(FindEntry(library, "wgpu" #name)); \
    if (entries->name == nullptr) {                                                     \
        *missing = "wgpu" #name;                                                        \
        return false;                                                                   \
    }
    VELT_UNLOAD_TEST_ENTRIES(VELT_UNLOAD_TEST_FIND)
#undef VELT_UNLOAD_TEST_FIND
    return true;
}

std::string ToText(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    return view.length == WGPU_STRLEN ? std::string(view.data)
                                      : std::string(view.data, view.length);
}

WGPUStringView View(const char* text) {
    return WGPUStringView{text, WGPU_STRLEN};
}

struct BackendCase {
    const char* name;
    WGPUBackendType type;
    WGPUFeatureLevel featureLevel;
};

void PrintTo(const BackendCase& backend, std::ostream* stream) {
    *stream << backend.name;
}

// One compute entry point that stores the override `k` (it reads nothing: the Direct3D compiler
// here, vkd3d-shader's, has no load from a read-write byte-address buffer), and a vertex and a
// fragment entry point.
constexpr char kShader[] = R"(
override k : u32 = 0u;
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn cs() { data[0] = k; }
@vertex fn vs() -> @builtin(position) vec4f { return vec4f(f32(k), 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
)";

constexpr WGPUCallbackMode kModes[] = {WGPUCallbackMode_WaitAnyOnly,
                                       WGPUCallbackMode_AllowProcessEvents,
                                       WGPUCallbackMode_AllowSpontaneous};
constexpr size_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);
// Creations of each kind: one in each mode, waited for, then spontaneous ones started just before
// the releases, whose deliveries (on the library's workers) race them. The callbacks keep their
// pipelines for the round to release (the late ones after the instance): a pipeline's last
// release on a worker while its device is destroyed is not what this program is about.
constexpr size_t kLateCount = 2;
constexpr size_t kSlotCount = kModeCount + kLateCount;

WGPUCallbackMode ModeOfSlot(size_t slot) {
    return slot < kModeCount ? kModes[slot] : WGPUCallbackMode_AllowSpontaneous;
}

// What the callbacks of one round bring back, from whichever thread they run on.
struct Callbacks {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Indexed by slot.
    WGPUComputePipeline compute[kSlotCount] = {};
    WGPURenderPipeline render[kSlotCount] = {};
    WGPUCreatePipelineAsyncStatus computeStatus[kSlotCount] = {};
    WGPUCreatePipelineAsyncStatus renderStatus[kSlotCount] = {};
    std::string messages;
    bool mapDone = false;
    WGPUMapAsyncStatus mapStatus = {};
    std::atomic<int> uncapturedErrors{0};
    std::string uncapturedMessage;
    std::thread::id roundThread = std::this_thread::get_id();

    void Add(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!message.empty()) {
            messages += message + "\n";
        }
        ++calls;
        changed.notify_all();
    }
    bool WaitForCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kTimeout, [&] { return calls >= count; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Holds the end of the calling thread back a little, by code that runs when the thread ends,
// among its last: set on the library's worker threads by the spontaneous callbacks, as a slow
// thread exit would. A release that did not wait for the workers' very end returns before they are
// done, and the library is then still running, or held mapped, when it is closed.
constexpr auto kThreadEndDelay = std::chrono::milliseconds(20);

#if defined(_WIN32)
// A fiber-local storage slot, whose callback Windows calls as a thread that set it ends. (Here
// under Wine, a thread_local with a destructor of this program, set on a thread that the DLL's
// thread library started, made the program hang at its exit, in the C++ runtime's teardown of its
// thread-exit destructors.)
void WINAPI WaitAtThreadEnd(void* value) {
    if (value != nullptr) {
        std::this_thread::sleep_for(kThreadEndDelay);
    }
}

void DelayTheEndOfThisThread() {
    static const DWORD slot = FlsAlloc(&WaitAtThreadEnd);
    if (slot != FLS_OUT_OF_INDEXES) {
        FlsSetValue(slot, reinterpret_cast<void*>(1));
    }
}
#else
// A thread_local's destructor, which runs before the library's own (registered earlier).
struct ThreadEndDelay {
    bool set = false;
    ~ThreadEndDelay() {
        if (set) {
            std::this_thread::sleep_for(kThreadEndDelay);
        }
    }
};
thread_local ThreadEndDelay tThreadEndDelay;

void DelayTheEndOfThisThread() {
    tThreadEndDelay.set = true;
}
#endif

void DelayTheEndOfAWorker(const Callbacks* callbacks) {
    if (std::this_thread::get_id() != callbacks->roundThread) {
        DelayTheEndOfThisThread();
    }
}

// The callback of a creation of `slot` (its userdata2): keeps the pipeline in `kept` and its
// status in `statuses`, members of the round's Callbacks.
template <typename Pipeline,
          Pipeline (Callbacks::*kept)[kSlotCount],
          WGPUCreatePipelineAsyncStatus (Callbacks::*statuses)[kSlotCount]>
void OnPipeline(WGPUCreatePipelineAsyncStatus status,
                Pipeline pipeline,
                WGPUStringView message,
                void* userdata1,
                void* userdata2) {
    auto* callbacks = static_cast<Callbacks*>(userdata1);
    const size_t slot = reinterpret_cast<uintptr_t>(userdata2);
    if (ModeOfSlot(slot) == WGPUCallbackMode_AllowSpontaneous) {
        DelayTheEndOfAWorker(callbacks);
    }
    {
        std::lock_guard<std::mutex> lock(callbacks->mutex);
        (callbacks->*kept)[slot] = pipeline;
        (callbacks->*statuses)[slot] = status;
    }
    callbacks->Add(ToText(message));
}

// Starts the compute and the render pipeline creation of `slot`, each with constants of its own
// (so that none is a cached pipeline handed back at once): k = 1 + slot for compute, 10 + slot
// for render. Returns their futures.
std::pair<WGPUFuture, WGPUFuture> StartCreations(const Entries& wgpu,
                                                 WGPUDevice device,
                                                 WGPUShaderModule module,
                                                 size_t slot,
                                                 Callbacks* callbacks) {
    void* const userdata2 = reinterpret_cast<void*>(static_cast<uintptr_t>(slot));
    WGPUConstantEntry computeConstant = {};
    computeConstant.key = View("k");
    computeConstant.value = static_cast<double>(1 + slot);
    WGPUComputePipelineDescriptor compute = {};
    compute.compute.module = module;
    compute.compute.entryPoint = View("cs");
    compute.compute.constantCount = 1;
    compute.compute.constants = &computeConstant;
    WGPUCreateComputePipelineAsyncCallbackInfo computeCallback = {};
    computeCallback.mode = ModeOfSlot(slot);
    computeCallback.callback =
        OnPipeline<WGPUComputePipeline, &Callbacks::compute, &Callbacks::computeStatus>;
    computeCallback.userdata1 = callbacks;
    computeCallback.userdata2 = userdata2;
    const WGPUFuture computeFuture =
        wgpu.DeviceCreateComputePipelineAsync(device, &compute, computeCallback);

    WGPUConstantEntry renderConstant = {};
    renderConstant.key = View("k");
    renderConstant.value = static_cast<double>(10 + slot);
    WGPUColorTargetState target = {};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = {};
    fragment.module = module;
    fragment.entryPoint = View("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor render = {};
    render.vertex.module = module;
    render.vertex.entryPoint = View("vs");
    render.vertex.constantCount = 1;
    render.vertex.constants = &renderConstant;
    render.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    render.multisample.count = 1;
    render.multisample.mask = 0xFFFFFFFFu;
    render.fragment = &fragment;
    WGPUCreateRenderPipelineAsyncCallbackInfo renderCallback = {};
    renderCallback.mode = ModeOfSlot(slot);
    renderCallback.callback =
        OnPipeline<WGPURenderPipeline, &Callbacks::render, &Callbacks::renderStatus>;
    renderCallback.userdata1 = callbacks;
    renderCallback.userdata2 = userdata2;
    const WGPUFuture renderFuture =
        wgpu.DeviceCreateRenderPipelineAsync(device, &render, renderCallback);
    return {computeFuture, renderFuture};
}

void OnUncapturedError(WGPUDevice const*,
                       WGPUErrorType,
                       WGPUStringView message,
                       void* userdata1,
                       void*) {
    auto* callbacks = static_cast<Callbacks*>(userdata1);
    std::lock_guard<std::mutex> lock(callbacks->mutex);
    ++callbacks->uncapturedErrors;
    callbacks->uncapturedMessage += ToText(message) + "\n";
}

void OnResultMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
    auto* callbacks = static_cast<Callbacks*>(userdata1);
    {
        std::lock_guard<std::mutex> lock(callbacks->mutex);
        callbacks->mapDone = true;
        callbacks->mapStatus = status;
    }
    callbacks->Add(ToText(message));
}

// Whether the round found no adapter of its backend.
struct RoundOutcome {
    bool adapterUnavailable = false;
    std::string adapterMessage;
};

// Waits on `future` with the instance's timed wait; false when it timed out or failed.
bool Wait(const Entries& wgpu, WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info = {future, 0};
    return wgpu.InstanceWaitAny(instance, 1, &info, kTimeoutNS) == WGPUWaitStatus_Success &&
           info.completed != 0;
}

// Processes the instance's events until `count` callbacks came or the time is up.
bool ProcessEventsUntil(const Entries& wgpu,
                        WGPUInstance instance,
                        Callbacks* callbacks,
                        int count) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (callbacks->Calls() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        wgpu.InstanceProcessEvents(instance);
        std::this_thread::yield();
    }
    return true;
}

// The work of one round, on the calling thread. Everything it made is released when it returns.
void RunRound(const Entries& wgpu, const BackendCase& backend, RoundOutcome* outcome) {
    WGPUInstanceDescriptor instanceDescriptor = {};
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    WGPUInstance instance = wgpu.CreateInstance(&instanceDescriptor);
    ASSERT_NE(instance, nullptr);

    struct AdapterRequest {
        WGPURequestAdapterStatus status = {};
        WGPUAdapter adapter = nullptr;
        std::string message;
    } adapterRequest;
    WGPURequestAdapterOptions adapterOptions = {};
    adapterOptions.featureLevel = backend.featureLevel;
    adapterOptions.backendType = backend.type;
    WGPURequestAdapterCallbackInfo adapterCallback = {};
    adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                  WGPUStringView message, void* userdata1, void*) {
        auto* request = static_cast<AdapterRequest*>(userdata1);
        request->status = status;
        request->adapter = adapter;
        request->message = ToText(message);
    };
    adapterCallback.userdata1 = &adapterRequest;
    EXPECT_TRUE(Wait(wgpu, instance,
                     wgpu.InstanceRequestAdapter(instance, &adapterOptions, adapterCallback)));
    if (adapterRequest.adapter == nullptr) {
        outcome->adapterUnavailable = true;
        outcome->adapterMessage = adapterRequest.message;
        wgpu.InstanceRelease(instance);
        return;
    }
    WGPUAdapter adapter = adapterRequest.adapter;

    Callbacks callbacks;
    struct DeviceRequest {
        WGPUDevice device = nullptr;
        std::string message;
    } deviceRequest;
    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = OnUncapturedError;
    deviceDescriptor.uncapturedErrorCallbackInfo.userdata1 = &callbacks;
    WGPURequestDeviceCallbackInfo deviceCallback = {};
    deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView message,
                                 void* userdata1, void*) {
        auto* request = static_cast<DeviceRequest*>(userdata1);
        request->device = device;
        request->message = ToText(message);
    };
    deviceCallback.userdata1 = &deviceRequest;
    EXPECT_TRUE(Wait(wgpu, instance,
                     wgpu.AdapterRequestDevice(adapter, &deviceDescriptor, deviceCallback)));
    WGPUDevice device = deviceRequest.device;
    EXPECT_NE(device, nullptr) << deviceRequest.message;
    if (device == nullptr) {
        wgpu.AdapterRelease(adapter);
        wgpu.InstanceRelease(instance);
        return;
    }
    WGPUQueue queue = wgpu.DeviceGetQueue(device);

    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = View(kShader);
    WGPUShaderModuleDescriptor moduleDescriptor = {};
    moduleDescriptor.nextInChain = &source.chain;
    WGPUShaderModule module = wgpu.DeviceCreateShaderModule(device, &moduleDescriptor);

    // The creations run inside a validation error scope, whose bookkeeping is per thread.
    wgpu.DevicePushErrorScope(device, WGPUErrorFilter_Validation);

    WGPUFuture waitAnyFutures[2] = {};
    for (size_t slot = 0; slot < kModeCount; ++slot) {
        const auto futures = StartCreations(wgpu, device, module, slot, &callbacks);
        if (ModeOfSlot(slot) == WGPUCallbackMode_WaitAnyOnly) {
            waitAnyFutures[0] = futures.first;
            waitAnyFutures[1] = futures.second;
        }
    }
    struct PoppedScope {
        WGPUErrorType type = WGPUErrorType_Unknown;
        std::string message;
    } popped;
    WGPUPopErrorScopeCallbackInfo popCallback = {};
    popCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    popCallback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                              void* userdata1, void*) {
        auto* scope = static_cast<PoppedScope*>(userdata1);
        scope->type = type;
        scope->message = ToText(message);
    };
    popCallback.userdata1 = &popped;
    EXPECT_TRUE(Wait(wgpu, instance, wgpu.DevicePopErrorScope(device, popCallback)));
    EXPECT_EQ(popped.type, WGPUErrorType_NoError) << popped.message;

    // The spontaneous callbacks come by themselves, the others when waited for or processed.
    for (WGPUFuture future : waitAnyFutures) {
        EXPECT_TRUE(Wait(wgpu, instance, future));
    }
    EXPECT_TRUE(ProcessEventsUntil(wgpu, instance, &callbacks, 2 * kModeCount));
    EXPECT_TRUE(callbacks.WaitForCalls(2 * kModeCount)) << callbacks.Calls() << " callbacks";
    {
        std::lock_guard<std::mutex> lock(callbacks.mutex);
        for (size_t mode = 0; mode < kModeCount; ++mode) {
            EXPECT_EQ(callbacks.computeStatus[mode], WGPUCreatePipelineAsyncStatus_Success)
                << "mode " << mode << ": " << callbacks.messages;
            EXPECT_EQ(callbacks.renderStatus[mode], WGPUCreatePipelineAsyncStatus_Success)
                << "mode " << mode << ": " << callbacks.messages;
        }
    }

    // The compute pipeline of WaitAnyOnly (k = 1) overwrites the word written through the queue
    // with 1, the copy brings it to a buffer that is then mapped for reading.
    const uint32_t written = 41;
    WGPUBufferDescriptor storageDescriptor = {};
    storageDescriptor.usage =
        WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    storageDescriptor.size = sizeof(uint32_t);
    WGPUBuffer storage = wgpu.DeviceCreateBuffer(device, &storageDescriptor);
    WGPUBufferDescriptor readbackDescriptor = {};
    readbackDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readbackDescriptor.size = sizeof(uint32_t);
    WGPUBuffer readback = wgpu.DeviceCreateBuffer(device, &readbackDescriptor);
    wgpu.QueueWriteBuffer(queue, storage, 0, &written, sizeof(written));

    WGPUComputePipeline pipeline = callbacks.compute[0];
    WGPUCommandEncoder encoder = wgpu.DeviceCreateCommandEncoder(device, nullptr);
    WGPUBindGroupLayout layout = nullptr;
    WGPUBindGroup bindGroup = nullptr;
    if (pipeline != nullptr) {
        layout = wgpu.ComputePipelineGetBindGroupLayout(pipeline, 0);
        WGPUBindGroupEntry entry = {};
        entry.binding = 0;
        entry.buffer = storage;
        entry.size = sizeof(uint32_t);
        WGPUBindGroupDescriptor bindGroupDescriptor = {};
        bindGroupDescriptor.layout = layout;
        bindGroupDescriptor.entryCount = 1;
        bindGroupDescriptor.entries = &entry;
        bindGroup = wgpu.DeviceCreateBindGroup(device, &bindGroupDescriptor);
        WGPUComputePassEncoder pass = wgpu.CommandEncoderBeginComputePass(encoder, nullptr);
        wgpu.ComputePassEncoderSetPipeline(pass, pipeline);
        wgpu.ComputePassEncoderSetBindGroup(pass, 0, bindGroup, 0, nullptr);
        wgpu.ComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
        wgpu.ComputePassEncoderEnd(pass);
        wgpu.ComputePassEncoderRelease(pass);
    }
    wgpu.CommandEncoderCopyBufferToBuffer(encoder, storage, 0, readback, 0, sizeof(uint32_t));
    WGPUCommandBuffer commands = wgpu.CommandEncoderFinish(encoder, nullptr);
    wgpu.QueueSubmit(queue, 1, &commands);

    WGPUBufferMapCallbackInfo mapCallback = {};
    mapCallback.mode = WGPUCallbackMode_AllowProcessEvents;
    mapCallback.callback = OnResultMapped;
    mapCallback.userdata1 = &callbacks;
    wgpu.BufferMapAsync(readback, WGPUMapMode_Read, 0, sizeof(uint32_t), mapCallback);
    EXPECT_TRUE(ProcessEventsUntil(wgpu, instance, &callbacks, 2 * kModeCount + 1));
    if (callbacks.mapDone && callbacks.mapStatus == WGPUMapAsyncStatus_Success) {
        const void* mapped = wgpu.BufferGetConstMappedRange(readback, 0, sizeof(uint32_t));
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            uint32_t value = 0;
            std::memcpy(&value, mapped, sizeof(value));
            // The null backend records dispatches but runs none.
            const uint32_t expected = backend.type == WGPUBackendType_Null ? written : 1;
            EXPECT_EQ(value, expected);
        }
        wgpu.BufferUnmap(readback);
    } else {
        ADD_FAILURE() << "the readback buffer did not map: " << callbacks.messages;
    }
    EXPECT_EQ(callbacks.uncapturedErrors.load(), 0) << callbacks.uncapturedMessage;

    // Everything goes, the instance last and at once, while the late creations initialise on
    // the library's workers and deliver their callbacks there: when wgpuInstanceRelease returns,
    // every callback has run, and every worker has ended. The late pipelines go last.
    for (size_t slot = kModeCount; slot < kSlotCount; ++slot) {
        StartCreations(wgpu, device, module, slot, &callbacks);
    }
    wgpu.CommandBufferRelease(commands);
    wgpu.CommandEncoderRelease(encoder);
    if (bindGroup != nullptr) {
        wgpu.BindGroupRelease(bindGroup);
        wgpu.BindGroupLayoutRelease(layout);
    }
    for (size_t mode = 0; mode < kModeCount; ++mode) {
        if (callbacks.compute[mode] != nullptr) {
            wgpu.ComputePipelineRelease(callbacks.compute[mode]);
        }
        if (callbacks.render[mode] != nullptr) {
            wgpu.RenderPipelineRelease(callbacks.render[mode]);
        }
    }
    wgpu.BufferRelease(readback);
    wgpu.BufferRelease(storage);
    wgpu.ShaderModuleRelease(module);
    wgpu.QueueRelease(queue);
    wgpu.DeviceRelease(device);
    wgpu.AdapterRelease(adapter);
    wgpu.InstanceRelease(instance);
    EXPECT_EQ(callbacks.Calls(), static_cast<int>(2 * kSlotCount + 1))
        << "callbacks had not run when wgpuInstanceRelease returned";
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    for (size_t slot = kModeCount; slot < kSlotCount; ++slot) {
        if (callbacks.compute[slot] != nullptr) {
            wgpu.ComputePipelineRelease(callbacks.compute[slot]);
        }
        if (callbacks.render[slot] != nullptr) {
            wgpu.RenderPipelineRelease(callbacks.render[slot]);
        }
    }
}

std::vector<LibraryCase> Libraries() {
#if defined(_WIN32)
    return {{"Shared", "webgpu_velt.dll", {}}};
#else
    return {{"Shared", VELT_WEBGPU_VELT_LIBRARY, {}},
            {"StaticInModule", VELT_WEBGPU_VELT_MODULE, {"veltUnloadModuleCreateInstance"}}};
#endif
}

void PrintTo(const LibraryCase& library, std::ostream* stream) {
    *stream << library.name;
}

class UnloadTest : public ::testing::TestWithParam<std::tuple<LibraryCase, BackendCase>> {};

// Every round loads the library anew: the backend's own libraries (the Vulkan loader, and the
// driver it loads) are loaded and unloaded with it.
TEST_P(UnloadTest, RoundsOnAThreadThatEndsBeforeTheUnload) {
    const LibraryCase& libraryCase = std::get<0>(GetParam());
    const BackendCase& backend = std::get<1>(GetParam());
    const char* const kLibraryName = libraryCase.path;
    ASSERT_FALSE(IsLibraryMapped(kLibraryName))
        << kLibraryName << " is mapped before the first round";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        LibraryHandle library = OpenLibrary(kLibraryName);
        ASSERT_NE(library, nullptr) << "cannot load " << kLibraryName;
        Entries wgpu;
        std::string missing;
        ASSERT_TRUE(FindEntries(library, &wgpu, &missing)) << missing << " is not exported";

        RoundOutcome outcome;
        std::thread thread([&] { RunRound(wgpu, backend, &outcome); });
        thread.join();
        if (outcome.adapterUnavailable) {
            ASSERT_TRUE(CloseLibrary(library));
            ASSERT_EQ(round, 0) << "the adapter went away after round 0: "
                                << outcome.adapterMessage;
            GTEST_SKIP() << "no " << backend.name << " adapter here: " << outcome.adapterMessage;
        }

        ASSERT_TRUE(CloseLibrary(library));
        ASSERT_FALSE(IsLibraryMapped(kLibraryName))
            << kLibraryName << " stays mapped after it was closed";
        if (HasFailure()) {
            return;
        }
    }
}

std::vector<BackendCase> Backends() {
    std::vector<BackendCase> backends = {
        {"Null", WGPUBackendType_Null, WGPUFeatureLevel_Core},
        {"Vulkan", WGPUBackendType_Vulkan, WGPUFeatureLevel_Core},
    };
#if defined(_WIN32)
    backends.push_back({"D3D12", WGPUBackendType_D3D12, WGPUFeatureLevel_Core});
    // Asked for at Compatibility, as the sample asks for Direct3D 11 (a Core request gets the
    // adapter as well where the runtime has feature level 11.1, as DXVK has).
    backends.push_back({"D3D11", WGPUBackendType_D3D11, WGPUFeatureLevel_Compatibility});
#endif
    return backends;
}

INSTANTIATE_TEST_SUITE_P(
    ,
    UnloadTest,
    ::testing::Combine(::testing::ValuesIn(Libraries()), ::testing::ValuesIn(Backends())),
    [](const ::testing::TestParamInfo<std::tuple<LibraryCase, BackendCase>>& info) {
        // The shared library's cases are named by their backend alone (the Windows stage picks
        // "*/D3D11" for a run of its own).
        const LibraryCase& library = std::get<0>(info.param);
        const std::string backend = std::get<1>(info.param).name;
        return std::string(library.name) == "Shared" ? backend : backend + "_" + library.name;
    });

#if !defined(_WIN32)
class UnloadExportsTest : public ::testing::TestWithParam<LibraryCase> {};

// A library exports the wgpu* functions and its own symbols, nothing of Velt's C++ code, of the
// C++ runtime's templates or of the archives linked into it, and has no STB_GNU_UNIQUE symbol.
TEST_P(UnloadExportsTest, ExportsOnlyItsOwnAndTheWgpuFunctions) {
    std::string error;
    const std::vector<std::string> foreign =
        ForeignDynamicSymbols(GetParam().path, GetParam().ownSymbols, &error);
    ASSERT_EQ(error, "") << GetParam().path;
    // The STB_GNU_UNIQUE ones first: they keep the library loaded.
    std::vector<std::string> sorted = foreign;
    auto unique = std::stable_partition(sorted.begin(), sorted.end(), [](const std::string& name) {
        return name.find(" (STB_GNU_UNIQUE)") != std::string::npos;
    });
    std::string listed;
    for (size_t i = 0; i < sorted.size() && i < 20; ++i) {
        listed += "\n  " + sorted[i];
    }
    EXPECT_TRUE(foreign.empty()) << GetParam().path << " exports " << foreign.size()
                                 << " other symbols (" << (unique - sorted.begin())
                                 << " of them STB_GNU_UNIQUE), among them:" << listed;
}

INSTANTIATE_TEST_SUITE_P(,
                         UnloadExportsTest,
                         ::testing::ValuesIn(Libraries()),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) {
                             return std::string(info.param.name);
                         });

// ELF's lookup order: a module's calls of wgpu* functions go to the first definition in the
// process's global scope unless its link binds them to its own. The module linked with the static
// package's options (-Bsymbolic-functions) calls its own copy of Velt while another copy is
// loaded with RTLD_GLOBAL before it, the shared library or another such module; both unload.
TEST(UnloadLookupOrderTest, ModuleCallsItsOwnCopyBesideAnotherOpenedGlobally) {
    // A second such module: a copy of the module's file, which the loader takes for another one.
    const std::filesystem::path copyDirectory =
        std::filesystem::temp_directory_path() /
        ("velt_unload_module_" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(copyDirectory);
    const std::filesystem::path copy = copyDirectory / "second_module.so";
    std::filesystem::copy_file(VELT_WEBGPU_VELT_MODULE, copy,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string copyPath = copy.string();
    struct Case {
        const char* name;
        const char* firstPath;
    };
    const Case cases[] = {
        {"the shared library", VELT_WEBGPU_VELT_LIBRARY},
        {"another such module", copyPath.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryHandle first = OpenLibrary(c.firstPath, RTLD_GLOBAL);
        ASSERT_NE(first, nullptr) << dlerror();
        LibraryHandle module = OpenLibrary(VELT_WEBGPU_VELT_MODULE);
        ASSERT_NE(module, nullptr) << dlerror();
        using OwnCreateInstance = WGPUProcCreateInstance (*)();
        auto own = reinterpret_cast<OwnCreateInstance>(
            FindEntry(module, "veltUnloadModuleCreateInstance"));
        ASSERT_NE(own, nullptr);
        void* moduleCopy = FindEntry(module, "wgpuCreateInstance");
        void* firstCopy = FindEntry(first, "wgpuCreateInstance");
        ASSERT_NE(moduleCopy, nullptr);
        ASSERT_NE(firstCopy, nullptr);
        EXPECT_NE(moduleCopy, firstCopy);
        EXPECT_EQ(reinterpret_cast<void*>(own()), moduleCopy)
            << "the module's wgpuCreateInstance calls go to " << c.name;
        EXPECT_TRUE(CloseLibrary(module));
        EXPECT_TRUE(CloseLibrary(first));
        EXPECT_FALSE(IsLibraryMapped(VELT_WEBGPU_VELT_MODULE));
        EXPECT_FALSE(IsLibraryMapped(c.firstPath));
    }
    std::filesystem::remove_all(copyDirectory);
}
#endif

}  // namespace

#if !defined(_WIN32)
// The Vulkan loader unloads its driver when the last Vulkan instance goes, that is every round.
// The blocks the driver still points at from its own data are then reached by nothing the leak
// checker scans, and the frames that allocated them have no name any more: suppressions by library
// name cannot match them. This dlclose, which the loader calls (the program exports it), copies a
// driver's writable data just before the C library's dlclose unmaps it, as a root of the leak
// checker: what the driver still pointed at when it went is not reported, anything else still is.
// The library is really closed: the C library's dlclose does it.
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    using Dlclose = int (*)(void*);
    static const Dlclose next = reinterpret_cast<Dlclose>(dlsym(RTLD_NEXT, "dlclose"));
    KeepDriverDataAsLeakRoot(handle);
    return next(handle);
}
#endif
