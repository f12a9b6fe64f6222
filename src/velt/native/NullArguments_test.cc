// Null objects given to the C interface: every object argument that must not be null is refused
// with a validation error naming it, through the path the method's own errors take; a method
// called on a null object does nothing; and the process goes on.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/ProcForwarders_autogen.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/SharedBufferMemory.h"
#include "velt/native/SharedTextureMemory.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using ::testing::HasSubstr;

// The object handle types of the C interface: the arguments a forwarder may refuse as null.
template <typename T>
struct IsObjectHandle : std::false_type {};
// Handles are plain pointers to the type system, so they are listed by name. A handle type left
// out of the list counts as an ordinary value: ArgumentAt passes zero for it and ObjectPositions
// skips it, which hides its arguments from the coverage test.
#define NULL_ARGUMENTS_HANDLE(Name) \
    template <>                     \
    struct IsObjectHandle<WGPU##Name> : std::true_type {};
NULL_ARGUMENTS_HANDLE(Adapter)
NULL_ARGUMENTS_HANDLE(BindGroup)
NULL_ARGUMENTS_HANDLE(BindGroupLayout)
NULL_ARGUMENTS_HANDLE(Buffer)
NULL_ARGUMENTS_HANDLE(CommandBuffer)
NULL_ARGUMENTS_HANDLE(CommandEncoder)
NULL_ARGUMENTS_HANDLE(ComputePassEncoder)
NULL_ARGUMENTS_HANDLE(ComputePipeline)
NULL_ARGUMENTS_HANDLE(Device)
NULL_ARGUMENTS_HANDLE(ExternalTexture)
NULL_ARGUMENTS_HANDLE(Instance)
NULL_ARGUMENTS_HANDLE(PipelineLayout)
NULL_ARGUMENTS_HANDLE(QuerySet)
NULL_ARGUMENTS_HANDLE(Queue)
NULL_ARGUMENTS_HANDLE(RenderBundle)
NULL_ARGUMENTS_HANDLE(RenderBundleEncoder)
NULL_ARGUMENTS_HANDLE(RenderPassEncoder)
NULL_ARGUMENTS_HANDLE(RenderPipeline)
NULL_ARGUMENTS_HANDLE(Sampler)
NULL_ARGUMENTS_HANDLE(ShaderModule)
NULL_ARGUMENTS_HANDLE(SharedBufferMemory)
NULL_ARGUMENTS_HANDLE(SharedFence)
NULL_ARGUMENTS_HANDLE(SharedTextureMemory)
NULL_ARGUMENTS_HANDLE(Surface)
NULL_ARGUMENTS_HANDLE(Texture)
NULL_ARGUMENTS_HANDLE(TextureView)
#undef NULL_ARGUMENTS_HANDLE
template <typename T>
constexpr bool kIsObjectHandle = IsObjectHandle<T>::value;

// Valid objects for the object arguments that a row does not make null.
struct ArgumentSupply {
    // These four types are the ones a call can receive as valid companions of the refused
    // argument.
    WGPUAdapter adapter = nullptr;
    WGPUBuffer buffer = nullptr;
    WGPUQuerySet querySet = nullptr;
    WGPUTexture texture = nullptr;

    // A handle type without a field here gives null. A method that takes such a type beside the
    // refused argument would then get two nulls, so it needs a new field and a branch.
    template <typename T>
    T Get() const {
        if constexpr (std::is_same_v<T, WGPUAdapter>) {
            return adapter;
        } else if constexpr (std::is_same_v<T, WGPUBuffer>) {
            return buffer;
        } else if constexpr (std::is_same_v<T, WGPUQuerySet>) {
            return querySet;
        } else if constexpr (std::is_same_v<T, WGPUTexture>) {
            return texture;
        } else {
            return nullptr;
        }
    }
};

// `status` means something only when `returnsStatus` is set; for other return types it keeps its
// zero value.
struct CallOutcome {
    bool returnsStatus = false;
    WGPUStatus status = {};
};

// Positions count from 1, because 0 is the object the method is called on. With `nullPosition` 0
// no argument matches, so the handles come from `supply` and only the object is null.
template <typename T>
T ArgumentAt(size_t position, size_t nullPosition, const ArgumentSupply& supply) {
    if constexpr (kIsObjectHandle<T>) {
        return position == nullPosition ? nullptr : supply.Get<T>();
    } else {
        return T{};
    }
}

// Calls an entry (a slot of the table, typed by its signature) on `self`, with null as the
// argument at `nullPosition` (0 is the object itself), valid objects for the other object
// arguments and zero for everything else.
template <typename Fn>
struct EntryCaller;
// Splits the first parameter, the object, from the rest. The primary template has no definition,
// so a table member that is not a function pointer with at least one parameter fails to compile.
template <typename R, typename Self, typename... Rest>
struct EntryCaller<R (*)(Self, Rest...)> {
    static CallOutcome Call(R (*fn)(Self, Rest...),
                            void* self,
                            size_t nullPosition,
                            const ArgumentSupply& supply) {
        return CallWith(fn, self, nullPosition, supply, std::index_sequence_for<Rest...>{});
    }

    // Positions of the object arguments, the object itself not counted.
    static std::vector<size_t> ObjectPositions() {
        // For a method taking the object, an index, a bind group, a count and a pointer to
        // offsets, the result is {2}: the index takes position 1, the group position 2.
        std::vector<size_t> positions;
        // The comma fold runs left to right, and both of its branches advance the counter, so that
        // a plain value still uses up its position.
        size_t position = 1;
        ((kIsObjectHandle<Rest> ? positions.push_back(position++) : void(position++)), ...);
        return positions;
    }

  private:
    template <size_t... kIndex>
    static CallOutcome CallWith(R (*fn)(Self, Rest...),
                                void* self,
                                size_t nullPosition,
                                const ArgumentSupply& supply,
                                std::index_sequence<kIndex...>) {
        CallOutcome outcome;
        // Free functions go through this template as well, and their first parameter may be a
        // structure passed by value. A cast from void* would not compile there, so such a
        // parameter stays zero.
        Self object{};
        if constexpr (std::is_pointer_v<Self>) {
            object = nullPosition == 0 ? nullptr : static_cast<Self>(self);
        }
        // A status is the one kind of result the tests look at; calls with other results, void
        // included, take the second branch.
        if constexpr (std::is_same_v<R, WGPUStatus>) {
            outcome.returnsStatus = true;
            // `Rest` and `kIndex` expand together, so each parameter type meets its own index; the
            // + 1 turns the zero-based index into a position.
            outcome.status = fn(object, ArgumentAt<Rest>(kIndex + 1, nullPosition, supply)...);
        } else {
            fn(object, ArgumentAt<Rest>(kIndex + 1, nullPosition, supply)...);
        }
        return outcome;
    }
};

// One object argument that the interface does not allow to be null.
struct NullArgumentRow {
    // Type name without the "WGPU" prefix. MakeSelf chooses the object to create by it, and the
    // expected message and the test name contain it.
    const char* object;
    const char* method;
    // Counted as in ArgumentAt, so it can be handed to `call` unchanged as `nullPosition`.
    size_t position;
    const char* name;
    // Hides the slot's signature behind one common type, so that entries with different parameters
    // fit in one array.
    CallOutcome (*call)(void* self, size_t nullPosition, const ArgumentSupply& supply);
};

// One row per refused argument, generated from the same description that lists the non-nullable
// arguments. The lambda names the table member at compile time, which gives EntryCaller the exact
// signature, and reads the function from NativeProcTable when it runs.
const NullArgumentRow kNullArgumentRows[] = {
#define NULL_ARGUMENTS_ROW(slot, member, object, method, position, name)                         \
    {#object, #method, position, #name,                                                          \
     [](void* self, size_t nullPosition, const ArgumentSupply& supply) {                         \
         return EntryCaller<decltype(VeltProcTable::member)>::Call(NativeProcTable.member, self, \
                                                                   nullPosition, supply);        \
     }},
    VELT_FOREACH_NON_NULLABLE_OBJECT_ARGUMENT(NULL_ARGUMENTS_ROW)
#undef NULL_ARGUMENTS_ROW
};

// The three parts are identifiers, so joining them gives a valid gtest name. The argument's name
// keeps two rows of one method apart.
std::string RowName(const ::testing::TestParamInfo<NullArgumentRow>& info) {
    return std::string(info.param.object) + info.param.method + info.param.name;
}

// For the object "Queue", the method "Submit" and the argument "commands" this gives "The commands
// argument of Queue.Submit is null."
std::string ExpectedMessage(const NullArgumentRow& row) {
    return std::string("The ") + row.name + " argument of " + row.object + "." + row.method +
           " is null.";
}

// The object a row's method is called on, and what makes its error visible: encoders report the
// error of a recording when it finishes.
struct SelfObject {
    // Passed to the row's `call`, which casts it back to the handle type of the method's first
    // parameter. MakeSelf must therefore store exactly that type.
    void* handle = nullptr;
    // Does nothing by default, for objects that report at once. The closure may also own what the
    // handle points to, so the SelfObject has to live until the call is over.
    std::function<void()> complete = [] {};
};

class NullArgumentTest : public RenderPassTest,
                         public ::testing::WithParamInterface<NullArgumentRow> {
  protected:
    // The surfaces were created from mInstance, so they are released before the base class tears
    // down its own objects.
    void TearDown() override {
        for (WGPUSurface surface : mSurfaces) {
            Procs().surfaceRelease(surface);
        }
        RenderPassTest::TearDown();
    }

    // The buffer carries both copy usages and the query-resolve usage, so the same one fits each
    // of those roles and the null argument remains the reason for the refusal.
    ArgumentSupply Supply() {
        ArgumentSupply supply;
        supply.adapter = mAdapter;
        supply.buffer = ToAPI(MakeBuffer(
            WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst | WGPUBufferUsage_QueryResolve, 256));
        supply.querySet = ToAPI(MakeQuerySet());
        supply.texture = ToAPI(MakeTexture());
        return supply;
    }

    // A valid object of type `object` (an error object for the shared memories, which the null
    // backend cannot import).
    SelfObject MakeSelf(const std::string& object) {
        SelfObject self;
        if (object == "CommandEncoder") {
            WGPUCommandEncoder encoder = MakeEncoder();
            self.handle = encoder;
            // Captures the handle by value, since the local is gone by the time the test runs the
            // closure.
            self.complete = [this, encoder] { Finish(encoder); };
        } else if (object == "RenderPassEncoder") {
            WGPUCommandEncoder encoder = MakeEncoder();
            WGPURenderPassEncoder pass = BeginSimplePass(encoder);
            self.handle = pass;
            // The pass has to end before its encoder finishes: finishing with an open pass is a
            // validation error of its own and would blur the one under test.
            self.complete = [this, encoder, pass] {
                Procs().renderPassEncoderEnd(pass);
                Finish(encoder);
            };
        } else if (object == "ComputePassEncoder") {
            WGPUCommandEncoder encoder = MakeEncoder();
            WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
            self.handle = pass;
            self.complete = [this, encoder, pass] {
                Procs().computePassEncoderEnd(pass);
                Procs().computePassEncoderRelease(pass);
                Finish(encoder);
            };
        } else if (object == "RenderBundleEncoder") {
            // A bundle encoder needs at least one attachment format to be valid; without it the
            // creation itself would raise an error.
            WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
            WGPURenderBundleEncoderDescriptor descriptor = {};
            descriptor.colorFormatCount = 1;
            descriptor.colorFormats = &format;
            descriptor.sampleCount = 1;
            WGPURenderBundleEncoder encoder =
                Procs().deviceCreateRenderBundleEncoder(mDevice, &descriptor);
            self.handle = encoder;
            self.complete = [encoder] {
                // Finish is what reports the recorded error. The bundle it returns is not needed
                // and is released at once.
                Procs().renderBundleRelease(Procs().renderBundleEncoderFinish(encoder, nullptr));
                Procs().renderBundleEncoderRelease(encoder);
            };
        } else if (object == "Queue") {
            self.handle = mQueue;
        } else if (object == "SharedBufferMemory") {
            WGPUSharedBufferMemoryDescriptor descriptor = {};
            Ref<SharedBufferMemoryBase> memory =
                SharedBufferMemoryBase::MakeError(Device(), &descriptor);
            self.handle = ToAPI(memory.Get());
            // The body is empty on purpose: the captured Ref keeps the memory object alive as long
            // as `self`, whose `handle` is a bare pointer.
            self.complete = [memory] {};
        } else if (object == "SharedTextureMemory") {
            WGPUSharedTextureMemoryDescriptor descriptor = {};
            Ref<SharedTextureMemoryBase> memory =
                SharedTextureMemoryBase::MakeError(Device(), &descriptor);
            self.handle = ToAPI(memory.Get());
            // As above, the closure exists to hold the reference.
            self.complete = [memory] {};
        } else if (object == "Surface") {
            // Any non-null address will do as the display here, so no X server is needed. Being
            // static, it stays valid for as long as the surface exists.
            static int sDisplay = 0;
            WGPUSurfaceSourceXlibWindow xlib = {};
            xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
            xlib.display = &sDisplay;
            xlib.window = 7;
            WGPUSurfaceDescriptor descriptor = {};
            descriptor.nextInChain = &xlib.chain;
            WGPUSurface surface = Procs().instanceCreateSurface(mInstance, &descriptor);
            // The list owns the surface from here on, and TearDown releases it even when an
            // assertion ends the test early.
            mSurfaces.push_back(surface);
            self.handle = surface;
        } else {
            // Reached when the description gains a method on a type that has no branch here. The
            // handle stays null, and the test's first assertion then stops before the call.
            ADD_FAILURE() << "no object of type " << object << " to call";
        }
        return self;
    }

    std::vector<WGPUSurface> mSurfaces;
};

// Each refused argument gives one validation error whose first line names it; the call returns an
// error status where it returns a status; encoders keep the error for Finish; and the device takes
// the next call as usual. A surface without a device reports to its instance's log.
TEST_P(NullArgumentTest, RefusedWithAnErrorNamingTheArgument) {
    // The order matters: objects first, then proof that they raised nothing, then the call, then
    // `complete`, and the errors last.
    const NullArgumentRow& row = GetParam();
    ArgumentSupply supply = Supply();
    SelfObject self = MakeSelf(row.object);
    ASSERT_NE(self.handle, nullptr) << "no " << row.object << " to call";
    // An error left over from the setup would be counted as the call's own below.
    ASSERT_TRUE(TakeErrors().empty());

    // The surface made here has no device, so nothing reaches TakeErrors and the message is read
    // from stderr instead.
    const bool toLog = std::string(row.object) == "Surface";
    if (toLog) {
        ::testing::internal::CaptureStderr();
    }
    CallOutcome outcome = row.call(self.handle, row.position, supply);
    // Must come before the errors are read, because an encoder holds its error back until it
    // finishes.
    self.complete();
    std::string message;
    if (toLog) {
        message = ::testing::internal::GetCapturedStderr();
        // With a start position of 0, rfind can match at the beginning only. The prefix "Error: "
        // is seven characters long, which is what substr(7) removes.
        ASSERT_EQ(message.rfind("Error: ", 0), 0u) << message;
        message = message.substr(7);
    } else {
        std::vector<std::string> errors = TakeErrors();
        // Exactly one: the refused call must not go on and fail a second time further in.
        ASSERT_EQ(errors.size(), 1u);
        message = errors[0];
    }
    EXPECT_EQ(FirstLine(message), ExpectedMessage(row));
    // The method is named in the context that is added to the error, such as "calling
    // Queue.Submit().", so the whole text is searched and not just the first line.
    EXPECT_THAT(message, HasSubstr(std::string(".") + row.method + "()."));
    if (outcome.returnsStatus) {
        EXPECT_EQ(outcome.status, WGPUStatus_Error);
    }

    // The process and the device go on.
    WGPUCommandEncoder encoder = MakeEncoder();
    // Uses the supplied buffer again, which also shows that the refused call left it usable; its
    // CopyDst usage is what a clear requires.
    Procs().commandEncoderClearBuffer(encoder, supply.buffer, 0, WGPU_WHOLE_SIZE);
    Finish(encoder);
    EXPECT_TRUE(TakeErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(, NullArgumentTest, ::testing::ValuesIn(kNullArgumentRows), RowName);

// The string view that leaves the entry point to the module's only one.
constexpr WGPUStringView kUndefinedEntryPoint = {nullptr, WGPU_STRLEN};

// Null objects inside descriptors and structures: members that must be objects are refused with
// a validation error (the object check's own, or the rule's where one names the member) and no
// crash; members that may be null keep their meaning.
class NullMemberTest : public RenderPassTest {
  public:
    // gtest constructs the fixture before it calls SetUp, so the features are on the list by then.
    // The pixel local storage and static sampler rows chain structures that belong to these
    // features.
    NullMemberTest() {
        mFeatures.push_back(WGPUFeatureName_PixelLocalStorageCoherent);
        mFeatures.push_back(WGPUFeatureName_StaticSamplers);
    }

    // The row lambdas are not members of the fixture, so the handles they need are offered as
    // public functions.
    WGPUDevice ApiDevice() const { return mDevice; }
    WGPUQueue ApiQueue() const { return mQueue; }

    // The first line of the validation error that `call` raised, "" for none.
    std::string Caught(const std::function<void()>& call) {
        // The scope takes the error before it can count as uncaptured, so TakeErrors stays empty
        // afterwards. `message` is read right after the pop, which means the callback has to have
        // run by the time the pop returns.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        call();
        std::string message;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                           void* userdata1,
                           void*) { *static_cast<std::string*>(userdata1) = ToString(text); };
        info.userdata1 = &message;
        Procs().devicePopErrorScope(mDevice, info);
        return FirstLine(message);
    }

    // Finishes `encoder` and returns the first line of the error it reports, "" for none.
    std::string FinishError(WGPUCommandEncoder encoder) {
        // Encoding errors surface at Finish, so the scope goes around that call and the commands
        // may be recorded outside it.
        return Caught([&] { Finish(encoder); });
    }

    // The fixture keeps the module until TearDown, so a row can create one in the middle of an
    // expression. Rows create it before the scope opens, so a broken shader would show up as an
    // uncaptured error and not as the expected message.
    WGPUShaderModule Module(const char* wgsl) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &descriptor);
        mModules.push_back(module);
        return module;
    }

    // Creates a render pipeline over the two stages; either module may be null.
    std::string RenderPipelineError(WGPUShaderModule vertex, WGPUShaderModule fragment) {
        // Everything but the modules is valid: the single target suits the fragment shader's vec4f
        // at location 0. What the call reports is then due to the null module.
        WGPUColorTargetState target = {};
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragmentState = {};
        fragmentState.module = fragment;
        fragmentState.entryPoint = kUndefinedEntryPoint;
        fragmentState.targetCount = 1;
        fragmentState.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.vertex.module = vertex;
        descriptor.vertex.entryPoint = kUndefinedEntryPoint;
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        // Has to be set, as the zero from the initialiser is not a valid sample count.
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragmentState;
        return Caught([&] {
            // A failed creation still returns an object, an error pipeline, so the result is
            // released in both cases.
            Procs().renderPipelineRelease(Procs().deviceCreateRenderPipeline(mDevice, &descriptor));
        });
    }

    // A null layout is legal and asks for the default layout derived from the shader; a null
    // module is not.
    std::string ComputePipelineError(WGPUShaderModule module, WGPUPipelineLayout layout) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = kUndefinedEntryPoint;
        return Caught([&] {
            Procs().computePipelineRelease(
                Procs().deviceCreateComputePipeline(mDevice, &descriptor));
        });
    }

    // Encodes one copy with the given infos (their objects may be null) and finishes.
    enum class CopyKind { BufferToTexture, TextureToBuffer, TextureToTexture };
    // Each kind reads two of the three objects: the buffer and `target`, the buffer and `source`,
    // or `source` and `target`. Callers pass null for the third, which plays no part in the copy.
    std::string CopyError(CopyKind kind,
                          WGPUBuffer buffer,
                          WGPUTexture source,
                          WGPUTexture target) {
        WGPUTexelCopyBufferInfo bufferInfo = {};
        // WebGPU wants rows in multiples of 256 bytes. The copy is a single texel, so one row of
        // the 256-byte buffer from CopyBuffer is enough.
        bufferInfo.layout.bytesPerRow = 256;
        bufferInfo.layout.rowsPerImage = 1;
        bufferInfo.buffer = buffer;
        WGPUTexelCopyTextureInfo sourceInfo = {};
        sourceInfo.texture = source;
        sourceInfo.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyTextureInfo targetInfo = {};
        targetInfo.texture = target;
        targetInfo.aspect = WGPUTextureAspect_All;
        WGPUExtent3D size = {1, 1, 1};
        WGPUCommandEncoder encoder = MakeEncoder();
        switch (kind) {
            case CopyKind::BufferToTexture:
                Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &targetInfo, &size);
                break;
            case CopyKind::TextureToBuffer:
                Procs().commandEncoderCopyTextureToBuffer(encoder, &sourceInfo, &bufferInfo, &size);
                break;
            case CopyKind::TextureToTexture:
                Procs().commandEncoderCopyTextureToTexture(encoder, &sourceInfo, &targetInfo,
                                                           &size);
                break;
        }
        // The copy calls above only record; a null object becomes visible as the error of this
        // Finish.
        return FinishError(encoder);
    }

    WGPUBuffer CopyBuffer() {
        return ToAPI(MakeBuffer(WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, 256));
    }
    // Has both copy usages, so the same helper provides the source or the destination.
    WGPUTexture CopyTexture() {
        return ToAPI(MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                 WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst));
    }

  protected:
    // Runs after the row is done, so the modules outlive the pipelines made from them.
    void TearDown() override {
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        RenderPassTest::TearDown();
    }

    std::vector<WGPUShaderModule> mModules;
};

// Text of the general object check. Rows whose member is covered by a more specific rule spell out
// that rule's message instead.
constexpr char kNullObjectMessage[] = "A null object was given where an object is required.";
constexpr char kComputeShader[] = "@compute @workgroup_size(1) fn main() {}";
constexpr char kVertexShader[] =
    "@vertex fn main() -> @builtin(position) vec4f { return vec4f(0.0); }";
constexpr char kFragmentShader[] =
    "@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }";

struct NullMemberRow {
    // Becomes the gtest name of the case, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A plain function pointer: the lambdas capture nothing and reach the device through `test`.
    std::string (*run)(NullMemberTest& test);
    // The first line of the error, "" when the null member is allowed.
    const char* expected;
};

// Each row leaves one member null, or a few optional ones, and keeps the rest valid. Rows that
// expect "" are as important as the others: they fail if a check is extended to members that may
// be null.
const NullMemberRow kNullMemberRows[] = {
    {"BindGroupLayout",
     [](NullMemberTest& t) {
         // Zero initialisation is what makes the layout null; no other member is set.
         WGPUBindGroupDescriptor descriptor = {};
         return t.Caught([&] {
             Procs().bindGroupRelease(Procs().deviceCreateBindGroup(t.ApiDevice(), &descriptor));
         });
     },
     kNullObjectMessage},
    {"PipelineLayoutEntry",
     [](NullMemberTest& t) {
         // A null entry is an empty slot in the pipeline layout, not an error. The real layout
         // behind it shows that later slots are still accepted.
         WGPUBindGroupLayout layouts[] = {nullptr,
                                          t.MakeBufferLayout({WGPUBufferBindingType_Uniform})};
         WGPUPipelineLayoutDescriptor descriptor = {};
         descriptor.bindGroupLayoutCount = 2;
         descriptor.bindGroupLayouts = layouts;
         return t.Caught([&] {
             Procs().pipelineLayoutRelease(
                 Procs().deviceCreatePipelineLayout(t.ApiDevice(), &descriptor));
         });
     },
     ""},
    {"ComputeModule", [](NullMemberTest& t) { return t.ComputePipelineError(nullptr, nullptr); },
     "The shader module is null."},
    {"ComputeDefaultLayout",
     [](NullMemberTest& t) { return t.ComputePipelineError(t.Module(kComputeShader), nullptr); },
     ""},
    {"VertexModule",
     [](NullMemberTest& t) { return t.RenderPipelineError(nullptr, t.Module(kFragmentShader)); },
     "The shader module is null."},
    {"FragmentModule",
     [](NullMemberTest& t) { return t.RenderPipelineError(t.Module(kVertexShader), nullptr); },
     "The shader module is null."},
    {"CopyBufferToTextureBuffer",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::BufferToTexture, nullptr, nullptr,
                            t.CopyTexture());
     },
     kNullObjectMessage},
    {"CopyBufferToTextureTexture",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::BufferToTexture, t.CopyBuffer(), nullptr,
                            nullptr);
     },
     kNullObjectMessage},
    {"CopyTextureToBufferTexture",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::TextureToBuffer, t.CopyBuffer(), nullptr,
                            nullptr);
     },
     kNullObjectMessage},
    {"CopyTextureToBufferBuffer",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::TextureToBuffer, nullptr, t.CopyTexture(),
                            nullptr);
     },
     kNullObjectMessage},
    {"CopyTextureToTextureSource",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::TextureToTexture, nullptr, nullptr,
                            t.CopyTexture());
     },
     kNullObjectMessage},
    {"CopyTextureToTextureDestination",
     [](NullMemberTest& t) {
         return t.CopyError(NullMemberTest::CopyKind::TextureToTexture, nullptr, t.CopyTexture(),
                            nullptr);
     },
     kNullObjectMessage},
    {"QueueWriteTextureTexture",
     [](NullMemberTest& t) {
         // `texture` is left null by the initialiser while the aspect, the layout and the four
         // bytes of data suit one texel. The write belongs to the queue, so its error comes at the
         // call and not at a Finish.
         WGPUTexelCopyTextureInfo destination = {};
         destination.aspect = WGPUTextureAspect_All;
         WGPUTexelCopyBufferLayout layout = {};
         layout.bytesPerRow = 256;
         WGPUExtent3D size = {1, 1, 1};
         const uint32_t texel = 0;
         return t.Caught([&] {
             Procs().queueWriteTexture(t.ApiQueue(), &destination, &texel, 4, &layout, &size);
         });
     },
     "The destination texture must not be null."},
    {"RenderPassColorView",
     [](NullMemberTest& t) {
         // A colour attachment with a null view is an unused slot. With no other slot the pass is
         // refused for having no attachments, not for the null view.
         WGPURenderPassColorAttachment color = NullMemberTest::ColorAttachment(nullptr);
         WGPURenderPassDescriptor descriptor = {};
         descriptor.colorAttachmentCount = 1;
         descriptor.colorAttachments = &color;
         return FirstLine(t.EncodePass(&descriptor));
     },
     "Render pass has no attachments."},
    {"RenderPassResolveTargetAndOcclusionQuerySet",
     [](NullMemberTest& t) {
         // Both optional members are set to null explicitly, to show what the row is about; the
         // pass must encode without an error.
         WGPURenderPassColorAttachment color = NullMemberTest::ColorAttachment(t.Target());
         color.resolveTarget = nullptr;
         WGPURenderPassDescriptor descriptor = {};
         descriptor.colorAttachmentCount = 1;
         descriptor.colorAttachments = &color;
         descriptor.occlusionQuerySet = nullptr;
         return FirstLine(t.EncodePass(&descriptor));
     },
     ""},
    {"RenderPassResolveTargetOfAnUnusedSlot",
     [](NullMemberTest& t) {
         // Slot 0 has a resolve target but no view, so it counts as unused and its resolve target
         // is not checked. Slot 1 keeps the pass from being empty, which would be an error of its
         // own.
         WGPURenderPassColorAttachment colors[2] = {NullMemberTest::ColorAttachment(nullptr),
                                                    NullMemberTest::ColorAttachment(t.Target())};
         colors[0].resolveTarget = t.Target();
         WGPURenderPassDescriptor descriptor = {};
         descriptor.colorAttachmentCount = 2;
         descriptor.colorAttachments = colors;
         return FirstLine(t.EncodePass(&descriptor));
     },
     ""},
    {"RenderPassDepthStencilView",
     [](NullMemberTest& t) {
         WGPURenderPassColorAttachment color = NullMemberTest::ColorAttachment(t.Target());
         // Unlike a colour slot, a depth-stencil attachment that is present must have a view;
         // leaving it out is done by a null `depthStencilAttachment`.
         WGPURenderPassDepthStencilAttachment depth = NullMemberTest::DepthAttachment(nullptr);
         WGPURenderPassDescriptor descriptor = {};
         descriptor.colorAttachmentCount = 1;
         descriptor.colorAttachments = &color;
         descriptor.depthStencilAttachment = &depth;
         return FirstLine(t.EncodePass(&descriptor));
     },
     kNullObjectMessage},
    {"RenderPassTimestampQuerySet",
     [](NullMemberTest& t) {
         WGPURenderPassColorAttachment color = NullMemberTest::ColorAttachment(t.Target());
         // The two indices are distinct, as they must be, so the missing query set is what gets
         // refused.
         WGPUPassTimestampWrites writes = {};
         writes.beginningOfPassWriteIndex = 0;
         writes.endOfPassWriteIndex = 1;
         WGPURenderPassDescriptor descriptor = {};
         descriptor.colorAttachmentCount = 1;
         descriptor.colorAttachments = &color;
         descriptor.timestampWrites = &writes;
         return FirstLine(t.EncodePass(&descriptor));
     },
     kNullObjectMessage},
    {"StaticSampler",
     [](NullMemberTest& t) {
         WGPUStaticSamplerBindingLayout staticSampler = {};
         staticSampler.chain.sType = WGPUSType_StaticSamplerBindingLayout;
         // Zero would name binding 0, the entry of the sampler itself; the undefined value says
         // that no texture binding is tied to it.
         staticSampler.sampledTextureBinding = WGPU_LIMIT_U32_UNDEFINED;
         WGPUBindGroupLayoutEntry entry = {};
         entry.nextInChain = &staticSampler.chain;
         entry.binding = 0;
         entry.visibility = WGPUShaderStage_Fragment;
         WGPUBindGroupLayoutDescriptor descriptor = {};
         descriptor.entryCount = 1;
         descriptor.entries = &entry;
         return t.Caught([&] {
             Procs().bindGroupLayoutRelease(
                 Procs().deviceCreateBindGroupLayout(t.ApiDevice(), &descriptor));
         });
     },
     kNullObjectMessage},
    {"BindGroupExternalTexture",
     [](NullMemberTest& t) {
         // The layout expects an external texture at binding 0, so the bind group entry gets past
         // the matching of bindings and fails on its null texture.
         WGPUExternalTextureBindingLayout externalLayout = {};
         externalLayout.chain.sType = WGPUSType_ExternalTextureBindingLayout;
         WGPUBindGroupLayoutEntry layoutEntry = {};
         layoutEntry.nextInChain = &externalLayout.chain;
         layoutEntry.binding = 0;
         layoutEntry.visibility = WGPUShaderStage_Fragment;
         WGPUBindGroupLayoutDescriptor layoutDescriptor = {};
         layoutDescriptor.entryCount = 1;
         layoutDescriptor.entries = &layoutEntry;
         WGPUBindGroupLayout layout =
             Procs().deviceCreateBindGroupLayout(t.ApiDevice(), &layoutDescriptor);
         WGPUExternalTextureBindingEntry external = {};
         external.chain.sType = WGPUSType_ExternalTextureBindingEntry;
         WGPUBindGroupEntry entry = {};
         entry.nextInChain = &external.chain;
         entry.binding = 0;
         WGPUBindGroupDescriptor descriptor = {};
         descriptor.layout = layout;
         descriptor.entryCount = 1;
         descriptor.entries = &entry;
         // The scope covers the bind group alone. The layout is made before it and released after
         // it, so an error from the layout would not pass for the expected one.
         std::string error = t.Caught([&] {
             Procs().bindGroupRelease(Procs().deviceCreateBindGroup(t.ApiDevice(), &descriptor));
         });
         Procs().bindGroupLayoutRelease(layout);
         return error;
     },
     kNullObjectMessage},
    {"ExternalTexturePlane0",
     [](NullMemberTest& t) {
         // One array of nine floats serves all three pointers, so that these are set and `plane0`
         // is the required object that stays null.
         static const float kParameters[9] = {};
         WGPUExternalTextureDescriptor descriptor = {};
         descriptor.cropSize = {1, 1};
         descriptor.apparentSize = {1, 1};
         descriptor.srcTransferFunctionParameters = kParameters;
         descriptor.dstTransferFunctionParameters = kParameters;
         descriptor.gamutConversionMatrix = kParameters;
         descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
         return t.Caught([&] {
             Procs().externalTextureRelease(
                 Procs().deviceCreateExternalTexture(t.ApiDevice(), &descriptor));
         });
     },
     kNullObjectMessage},
    {"RenderPassStorageAttachment",
     [](NullMemberTest& t) {
         // The colour attachment makes the pass valid apart from the storage attachment. That one
         // sits at offset 0 of a four-byte storage and has its view left null.
         WGPURenderPassColorAttachment color = NullMemberTest::ColorAttachment(t.Target());
         WGPURenderPassStorageAttachment attachment = {};
         attachment.loadOp = WGPULoadOp_Clear;
         attachment.storeOp = WGPUStoreOp_Store;
         WGPURenderPassPixelLocalStorage pls = {};
         pls.chain.sType = WGPUSType_RenderPassPixelLocalStorage;
         pls.totalPixelLocalStorageSize = 4;
         pls.storageAttachmentCount = 1;
         pls.storageAttachments = &attachment;
         WGPURenderPassDescriptor descriptor = {};
         descriptor.nextInChain = &pls.chain;
         descriptor.colorAttachmentCount = 1;
         descriptor.colorAttachments = &color;
         return FirstLine(t.EncodePass(&descriptor));
     },
     kNullObjectMessage},
    {"SubmittedCommandBuffer",
     [](NullMemberTest& t) {
         // The array itself is valid and its element is null, so the message gives the element's
         // index. A null array is a different case, tested further down.
         WGPUCommandBuffer commands[] = {nullptr};
         return t.Caught([&] { Procs().queueSubmit(t.ApiQueue(), 1, commands); });
     },
     "Command buffer 0 of the submit is null."},
};

// Adds the row parameter in a class of its own, so that NullMemberTest can still be used with
// TEST_F.
class NullMemberTableTest : public NullMemberTest,
                            public ::testing::WithParamInterface<NullMemberRow> {};

TEST_P(NullMemberTableTest, RefusedOrKeepsItsMeaning) {
    const NullMemberRow& row = GetParam();
    // Compares the first line in full, with "" standing for a call that raised nothing.
    EXPECT_EQ(row.run(*this), row.expected);
    // Catches errors raised outside the scope, for example by a helper that failed to build a
    // valid object for the row.
    EXPECT_TRUE(TakeErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(,
                         NullMemberTableTest,
                         ::testing::ValuesIn(kNullMemberRows),
                         [](const ::testing::TestParamInfo<NullMemberRow>& info) {
                             // The names come from the rows, so inserting a row does not rename
                             // the other cases.
                             return std::string(info.param.name);
                         });

// An array of objects may be null only when its count is zero; a null one that claims objects is
// refused at the entry like a null object argument.
TEST_F(NullMemberTest, NullSubmissionArrayIsRefusedUnlessEmpty) {
    // A count of 1 promises an element to read, so null is refused before the array is touched.
    // With a count of 0 there is nothing to read, and null is the usual way to pass an empty list.
    EXPECT_EQ(Caught([&] { Procs().queueSubmit(mQueue, 1, nullptr); }),
              "The commands argument of Queue.Submit is null.");
    EXPECT_EQ(Caught([&] { Procs().queueSubmit(mQueue, 0, nullptr); }), "");
}

TEST_F(NullMemberTest, NullBundleArrayIsRefusedUnlessEmpty) {
    // The refusal is recorded on the pass encoder, so it comes back as the error text of the whole
    // encoding and not from the call.
    std::string refused = EncodeInPass([](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderExecuteBundles(pass, 1, nullptr);
    });
    EXPECT_EQ(FirstLine(refused),
              "The bundles argument of RenderPassEncoder.ExecuteBundles is null.");
    EXPECT_EQ(EncodeInPass([](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderExecuteBundles(pass, 0, nullptr);
              }),
              "");
}

// The object arguments that may be null, as WebGPU defines them: unsetting a bind group or a
// vertex buffer, and a multi-draw without a count buffer.
const std::set<std::pair<std::string, size_t>> kNullableObjectArguments = {
    {"wgpuComputePassEncoderSetBindGroup", 2},
    {"wgpuRenderBundleEncoderSetBindGroup", 2},
    {"wgpuRenderPassEncoderSetBindGroup", 2},
    {"wgpuRenderBundleEncoderSetVertexBuffer", 2},
    {"wgpuRenderPassEncoderSetVertexBuffer", 2},
    {"wgpuRenderPassEncoderMultiDrawIndexedIndirect", 4},
    {"wgpuRenderPassEncoderMultiDrawIndirect", 4},
};

// Every object argument of every method, found from the entries' signatures, is either refused
// when null or one that WebGPU allows to be null: the description misses none.
TEST(NullArgumentCoverageTest, EveryObjectArgumentIsCheckedOrNullable) {
    // Collected from the C signatures alone, independently of the description that generates the
    // refusals. A new method with an object argument therefore fails this test until it is refused
    // or listed as nullable.
    std::set<std::pair<std::string, size_t>> found;
// Free functions carry "None" as their object and are skipped. The name is "wgpu" followed by the
// id, and has to equal the object and method joined below for the two sets to match.
#define NULL_ARGUMENTS_ENTRY(slot, id, member, object)                                          \
    if (std::string_view(#object) != "None") {                                                  \
        for (size_t position : EntryCaller<decltype(VeltProcTable::member)>::ObjectPositions()) \
            found.insert({"wgpu" #id, position});                                               \
    }
    VELT_FOREACH_PROC(NULL_ARGUMENTS_ENTRY)
#undef NULL_ARGUMENTS_ENTRY

    std::set<std::pair<std::string, size_t>> refused;
    for (const NullArgumentRow& row : kNullArgumentRows) {
        refused.insert({std::string("wgpu") + row.object + row.method, row.position});
    }
    std::set<std::pair<std::string, size_t>> expected = refused;
    for (const auto& nullable : kNullableObjectArguments) {
        // Without this check an argument found in both lists would go unnoticed, because inserting
        // it twice into a set changes nothing.
        EXPECT_EQ(refused.count(nullable), 0u) << nullable.first << " refuses a nullable argument";
        expected.insert(nullable);
    }
    // Equality works both ways: it reports an argument that nobody checks as well as an entry that
    // no longer matches a signature.
    EXPECT_EQ(found, expected);
    // Pins the number of refusals. Moving an argument from the refused to the nullable list would
    // keep the sets above equal, but not this count, so it has to be changed deliberately.
    EXPECT_EQ(refused.size(), 27u);
}

// A method called on a null object has no device to report to: it logs one line, does nothing
// and returns null, zero or an error status. Every method of the table, with zero arguments.
TEST(NullObjectTest, EveryMethodOnANullObjectLogsAndDoesNothing) {
    // Local to the test, as the calls need neither an object nor supplies.
    struct Row {
        const char* name;
        CallOutcome (*call)();
    };
    // The rows follow the order of VELT_FOREACH_PROC and are indexed by slot below, so that list
    // must be in slot order. Free functions have rows too, which keeps the indices aligned
    // although those rows are not called.
    const Row rows[] = {
#define NULL_OBJECT_ROW(slot, id, member, object)                                          \
    {"wgpu" #id, [] {                                                                      \
         return EntryCaller<decltype(VeltProcTable::member)>::Call(NativeProcTable.member, \
                                                                   nullptr, 0, {});        \
     }},
        VELT_FOREACH_PROC(NULL_OBJECT_ROW)
#undef NULL_OBJECT_ROW
    };
    // The free functions take no object.
    for (size_t slot = kProcFunctionCount; slot < kProcCount; ++slot) {
        // The loop starts at kProcFunctionCount, the first slot after the free functions.
        const Row& row = rows[slot];
        ::testing::internal::CaptureStderr();
        // Position 0 makes the object null, and the empty supply makes the other object arguments
        // null as well. The check of the object has to come first, or the log would hold a
        // different message.
        CallOutcome outcome = row.call();
        std::string log = ::testing::internal::GetCapturedStderr();
        const std::string ignored = std::string("Error: ") + row.name +
                                    " was called on a null object; the call does nothing.\n";
        // An entry without an implementation logs this line instead, and that is accepted too.
        // Both texts are compared in full, so a second line or a wrong method name fails.
        const std::string unserved = std::string("Error: ") + row.name +
                                     " is not implemented yet; it returns a null or zero result.\n";
        EXPECT_TRUE(log == ignored || log == unserved) << log;
        // The status is checked for calls that reached the null-object path; an unimplemented
        // entry returns zero, as its message says.
        if (outcome.returnsStatus && log == ignored) {
            EXPECT_EQ(outcome.status, WGPUStatus_Error) << row.name;
        }
    }
}

}  // namespace
}  // namespace velt::native
