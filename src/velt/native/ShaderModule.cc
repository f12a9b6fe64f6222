// The frontend shader module: its source and content digest, parsing through Lumo, the compiled
// program's lifetime, entry-point lookup, the compilation log and the compilation-info future.
#include "velt/native/ShaderModule.h"

#include <cstring>
#include <utility>

#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/Backends_autogen.h"
#if VELT_SPIRV_READER
#include "lumo/lang/spirv/reader/reader.h"
#endif
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CompilationMessages.h"
#include "velt/native/Device.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/EventManager.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ShaderModuleReflection.h"
#include "velt/native/SpirvValidation.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// The device's allowed WGSL extensions and language features, plus `internalExtensions`.
lumo::wgsl::AllowedFeatures AllowedFeaturesOf(const DeviceBase* device,
                                              const InternalExtensions& internalExtensions) {
    // The set starts empty and gathers three lists. Both readers receive it, and a later parse of
    // the same module must pass the same internal extensions, or source accepted the first time
    // could be refused.
    lumo::wgsl::AllowedFeatures allowed;
    for (lumo::wgsl::Extension extension : device->GetWGSLAllowedExtensions()) {
        allowed.extensions.Add(extension);
    }
    for (lumo::wgsl::Extension extension : internalExtensions) {
        allowed.extensions.Add(extension);
    }
    for (lumo::wgsl::LanguageFeature feature : device->GetWGSLAllowedLanguageFeatures()) {
        allowed.features.Add(feature);
    }
    return allowed;
}

// `messages` may be null when the caller does not want the diagnostics. `file` is only borrowed;
// the caller keeps it with the program, whose source positions refer to it.
ResultOrError<lumo::Program> ParseWGSL(const lumo::Source::File* file,
                                       const lumo::wgsl::AllowedFeatures& allowedFeatures,
                                       OwnedCompilationMessages* messages) {
    lumo::wgsl::reader::Options options;
    options.allowed_features = allowedFeatures;
    lumo::Program program = lumo::wgsl::reader::Parse(file, options);
    // Diagnostics are copied before the validity test, so a failed parse still leaves its errors
    // in `messages`, and a successful one leaves its warnings.
    if (messages != nullptr) {
        VELT_TRY(messages->AddMessages(program.Diagnostics()));
    }
    VELT_INVALID_IF(!program.IsValid(), "Error while parsing WGSL: %s\n",
                    program.Diagnostics().Str());
    return program;
}

// Reads validated SPIR-V into a program. The options structure, when chained, decides whether
// derivatives in non-uniform control flow are accepted (the reader turns the WGSL
// derivative_uniformity diagnostic off).
ResultOrError<lumo::Program> ParseSPIRV(const std::vector<uint32_t>& words,
                                        const lumo::wgsl::AllowedFeatures& allowedFeatures,
                                        OwnedCompilationMessages* messages,
                                        const VeltShaderModuleSPIRVOptionsDescriptor* options) {
#if VELT_SPIRV_READER
    lumo::spirv::reader::Options readerOptions;
    // Without the options structure the value is false, so the uniformity check stays on unless it
    // was switched off explicitly.
    readerOptions.suppress_derivative_uniformity =
        options != nullptr && options->allowNonUniformDerivatives != 0;
    readerOptions.wgsl_features = allowedFeatures;
    lumo::Program program = lumo::spirv::reader::Read(words, readerOptions);
    // The order is the same as for WGSL: record the diagnostics first, then fail, so the caller
    // has them in both cases.
    if (messages != nullptr) {
        VELT_TRY(messages->AddMessages(program.Diagnostics()));
    }
    VELT_INVALID_IF(!program.IsValid(), "Error while parsing SPIR-V: %s\n",
                    program.Diagnostics().Str());
    return program;
#else
    // A build without SPIRV-Tools refuses SPIR-V before this point (ValidateSpirv).
    return VELT_VALIDATION_ERROR("Error while parsing SPIR-V: %s\n",
                                 "this build has no SPIR-V reader; give the shader as WGSL.");
#endif
}

// Feeds the low `byteCount` bytes of `value` to the hasher, lowest first, whatever the byte order
// of the host. For example, 0x0102 with a count of 4 gives 02 01 00 00. The count must not exceed
// 8, the size of the buffer and of the value.
void AppendLittleEndian(Sha3Hasher* hasher, uint64_t value, size_t byteCount) {
    uint8_t bytes[8];
    for (size_t i = 0; i < byteCount; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    hasher->Update(bytes, byteCount);
}

// The future of wgpuShaderModuleGetCompilationInfo: ready from birth, it holds the module so
// that the messages outlive the callback.
class CompilationInfoEvent final : public EventManager::TrackedEvent {
  public:
    // The base is told that the event is already complete, since the messages exist before anyone
    // can ask for them; the callback mode still governs how it is delivered.
    CompilationInfoEvent(const WGPUCompilationInfoCallbackInfo& callbackInfo,
                         Ref<ShaderModuleBase> module)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mModule(std::move(module)) {}

  private:
    // An event destroyed before completion still answers its callback, with the cancelled status.
    // The call has to be made in this destructor: in the base destructor the members would be gone
    // and the virtual call would no longer reach this class's Complete.
    ~CompilationInfoEvent() override { CompleteOnce(CompletionKind::Cancelled); }

    // The user data and the module are moved out first, so the event keeps no hold on them once it
    // has completed, whether or not there is a callback to run.
    void Complete(CompletionKind kind) override {
        void* userdata1 = std::exchange(mUserdata1, nullptr);
        void* userdata2 = std::exchange(mUserdata2, nullptr);
        Ref<ShaderModuleBase> module = std::move(mModule);
        // Without a callback there is nothing to deliver; the local reference to the module is
        // dropped on return.
        if (mCallback == nullptr) {
            return;
        }
        WGPUCompilationInfoRequestStatus status = WGPUCompilationInfoRequestStatus_Success;
        if (kind == CompletionKind::Cancelled) {
            status = WGPUCompilationInfoRequestStatus_CallbackCancelled;
        }
        // The delivered callback holds the module: the info points into its messages.
        DeliverCallback(
            [callback = mCallback, status, module = std::move(module), userdata1, userdata2]() {
                // Stays null for a cancelled request, so a callback must look at the status before
                // it reads the info.
                const WGPUCompilationInfo* info = nullptr;
                if (status == WGPUCompilationInfoRequestStatus_Success) {
                    info = module->GetCompilationMessages()->GetCompilationInfo();
                }
                callback(status, info, userdata1, userdata2);
            });
    }

    WGPUCompilationInfoCallback mCallback;
    void* mUserdata1;
    void* mUserdata2;
    // Set until Complete moves it into the delivered callback. It is a plain reference, not an
    // external one, so it keeps the messages alive without keeping the parsed program in the
    // module.
    Ref<ShaderModuleBase> mModule;
};

}  // namespace

// Turns the chained source into a program, for a new module and again when a released program is
// needed. SPIR-V is looked for first, then WGSL. `*program` is assigned only on success;
// `messages` may be null and may already hold diagnostics when an error is returned.
MaybeError ParseShaderModule(DeviceBase* device,
                             const Unpacked<ShaderModuleDescriptor>& descriptor,
                             const InternalExtensions& internalExtensions,
                             Ref<LumoProgram>* program,
                             OwnedCompilationMessages* messages) {
    const lumo::wgsl::AllowedFeatures allowedFeatures =
        AllowedFeaturesOf(device, internalExtensions);
    const bool dumpShaders = device->IsToggleEnabled(Toggle::DumpShaders);
    if (const ShaderSourceSPIRV* spirv = descriptor.Get<ShaderSourceSPIRV>()) {
        std::vector<uint32_t> words;
        // codeSize counts 32-bit words, not bytes. A null pointer leaves the vector empty, so the
        // validator sees zero words and the pointer is not read.
        if (spirv->code != nullptr) {
            words.assign(spirv->code, spirv->code + spirv->codeSize);
        }
        // Validation must come before reading, because ParseSPIRV expects words that have already
        // passed it.
        VELT_TRY(ValidateSpirv(device, words.data(), words.size(), dumpShaders));
        lumo::Program parsed;
        VELT_TRY_ASSIGN(parsed,
                        ParseSPIRV(words, allowedFeatures, messages,
                                   descriptor.Get<VeltShaderModuleSPIRVOptionsDescriptor>()));
        *program = AcquireRef(new LumoProgram(std::move(parsed), nullptr));
        return {};
    }

    const ShaderSourceWGSL* wgsl = descriptor.Get<ShaderSourceWGSL>();
    // A descriptor with neither kind of source ends here, before the WGSL structure is read below.
    VELT_INVALID_IF(wgsl == nullptr, "%s has no shader source.", descriptor.GetRoot());
    const std::string_view code = StringViewFromApiUnbounded(wgsl->code);
    // The file lives on the heap so that its address does not change when ownership moves into the
    // LumoProgram. The parsed program points to it, so the two must be kept together; the SPIR-V
    // path has no such file and passes null.
    auto file = std::make_unique<lumo::Source::File>("", code);
    // The text is logged before parsing, so a shader that fails to parse is dumped as well.
    if (dumpShaders) {
        device->EmitLog(wgpu::LoggingType::Info, "// Dumped WGSL:\n" + std::string(code) + "\n");
    }
    lumo::Program parsed;
    VELT_TRY_ASSIGN(parsed, ParseWGSL(file.get(), allowedFeatures, messages));
    *program = AcquireRef(new LumoProgram(std::move(parsed), std::move(file)));
    return {};
}

// Tells an omitted name from a given one. Null data together with WGPU_STRLEN means omitted, and
// the stage's default is used with the first field true. {"main", WGPU_STRLEN} gives {false,
// "main"}, and null data with a length of 0 still counts as given. The default suits only a stage
// with exactly one entry point, so callers need GetEntryPointCount to detect none or several.
ShaderModuleEntryPoint GetShaderModuleEntryPoint(const ShaderModuleBase* module,
                                                 SingleShaderStage stage,
                                                 StringView entryPointName) {
    if (entryPointName.data != nullptr || entryPointName.length != WGPU_STRLEN) {
        return {false, std::string(StringViewFromApiUnbounded(entryPointName))};
    }
    return {true, module->GetDefaultEntryPointName(stage)};
}

// ShaderModuleBase

bool ShaderModuleBase::EqualityFunc::operator()(const ShaderModuleBase* a,
                                                const ShaderModuleBase* b) const {
    // The SPIR-V reader's option changes the program read, so it is compared too although the
    // content digest leaves it out.
    return a->mSourceType == b->mSourceType && a->mSpirv == b->mSpirv && a->mWgsl == b->mWgsl &&
           a->mInternalExtensions == b->mInternalExtensions &&
           a->mCompilationOptionsFlag == b->mCompilationOptionsFlag &&
           a->mSpirvAllowNonUniformDerivatives == b->mSpirvAllowNonUniformDerivatives;
}

// Adds tracking in the device to what the untracked constructor does. Tracking comes last, when
// the source and digest are already filled in.
ShaderModuleBase::ShaderModuleBase(DeviceBase* device,
                                   const Unpacked<ShaderModuleDescriptor>& descriptor,
                                   InternalExtensions internalExtensions)
    : ShaderModuleBase(device, descriptor, std::move(internalExtensions), kUntracked) {
    TrackInDevice();
}

// Copies the source and options and computes the digest, without parsing anything. The module has
// no program or entry points until InitializeBase runs.
ShaderModuleBase::ShaderModuleBase(DeviceBase* device,
                                   const Unpacked<ShaderModuleDescriptor>& descriptor,
                                   InternalExtensions internalExtensions,
                                   UntrackedTag)
    : RefCountedWithExternalCount<ApiObjectBase>(device, descriptor->label),
      mCompilationMessages(std::make_unique<OwnedCompilationMessages>()),
      mInternalExtensions(std::move(internalExtensions)) {
    // These point into the member copies rather than the descriptor, so mSpirv and mWgsl must not
    // change before the digest is finished.
    const uint8_t* sourceBytes = nullptr;
    uint64_t sourceSize = 0;
    if (const ShaderSourceSPIRV* spirv = descriptor.Get<ShaderSourceSPIRV>()) {
        mSourceType = ShaderModuleSourceType::SPIRV;
        if (spirv->code != nullptr) {
            mSpirv.assign(spirv->code, spirv->code + spirv->codeSize);
        }
        sourceBytes = reinterpret_cast<const uint8_t*>(mSpirv.data());
        sourceSize = mSpirv.size() * sizeof(uint32_t);
    } else if (const ShaderSourceWGSL* wgsl = descriptor.Get<ShaderSourceWGSL>()) {
        mSourceType = ShaderModuleSourceType::WGSL;
        mWgsl = std::string(StringViewFromApiUnbounded(wgsl->code));
        sourceBytes = reinterpret_cast<const uint8_t*>(mWgsl.data());
        sourceSize = mWgsl.size();
    }
    // The optional keeps "not given" apart from "given as false". The digest and the equality test
    // both treat these as different modules.
    if (const auto* options = descriptor.Get<ShaderModuleCompilationOptions>()) {
        mCompilationOptionsFlag = options->strictMath != 0;
    }
    if (const auto* options = descriptor.Get<VeltShaderModuleSPIRVOptionsDescriptor>()) {
        mSpirvAllowNonUniformDerivatives = options->allowNonUniformDerivatives != 0;
    }

    // Fixed-width fields come first, and each variable-length part is preceded by its length.
    // Without the lengths, bytes at the end of the extensions could pass for the start of the
    // source, and two different modules could hash the same input.
    Sha3Hasher hasher;
    AppendLittleEndian(&hasher, static_cast<uint32_t>(mSourceType), 4);
    // Two bytes cover the three states: not given is 0,0, given as false is 1,0 and given as true
    // is 1,1.
    const uint8_t flagBytes[2] = {uint8_t(mCompilationOptionsFlag.has_value() ? 1 : 0),
                                  uint8_t(mCompilationOptionsFlag.value_or(false) ? 1 : 0)};
    hasher.Update(flagBytes, sizeof(flagBytes));
    AppendLittleEndian(&hasher, mInternalExtensions.size(), 8);
    if (!mInternalExtensions.empty()) {
        hasher.Update(mInternalExtensions.data(), mInternalExtensions.size());
    }
    AppendLittleEndian(&hasher, sourceSize, 8);
    if (sourceSize != 0) {
        hasher.Update(sourceBytes, sourceSize);
    }
    mContentDigest = hasher.Finalize();
}

// Builds an error module, which has no source and no program. Null messages are replaced by an
// empty set, because the compilation log and the compilation-info callback use
// mCompilationMessages without a null check.
ShaderModuleBase::ShaderModuleBase(DeviceBase* device,
                                   ErrorTag tag,
                                   StringView label,
                                   std::unique_ptr<OwnedCompilationMessages> messages)
    : RefCountedWithExternalCount<ApiObjectBase>(device, tag, label),
      mCompilationMessages(messages != nullptr ? std::move(messages)
                                               : std::make_unique<OwnedCompilationMessages>()) {
    TrackInDevice();
}

ShaderModuleBase::~ShaderModuleBase() = default;

Ref<ShaderModuleBase> ShaderModuleBase::MakeError(
    DeviceBase* device,
    StringView label,
    std::unique_ptr<OwnedCompilationMessages> messages) {
    return AcquireRef(new ShaderModuleBase(device, kError, label, std::move(messages)));
}

ObjectType ShaderModuleBase::GetType() const {
    return ObjectType::ShaderModule;
}

DeviceBase* ShaderModuleBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// Shortens the digest to 64 bits. Each byte is spread by an xor and a multiplication, then mixed
// with shifted copies of the running hash, so the order of the bytes counts. Unsigned arithmetic
// wraps by definition. Equal hashes do not prove equal modules; EqualityFunc decides that.
uint64_t ShaderModuleBase::ComputeContentHash() const {
    uint64_t hash = 0;
    for (uint8_t byte : mContentDigest) {
        const uint64_t folded = (0xcbf29ce484222325ull ^ byte) * 0x100000001b3ull;
        hash ^= (hash << 6) + 0x9e3779b97f4a7c16ull + (hash >> 2) + folded;
    }
    return hash;
}

// Stores the program, reflects its entry points and takes over the messages. If reflection fails,
// the function returns before the last step, so `*messages` still belongs to the caller and can be
// used to report the failure.
MaybeError ShaderModuleBase::InitializeBase(Ref<LumoProgram> program,
                                            std::unique_ptr<OwnedCompilationMessages>* messages) {
    {
        // The lock covers reflection too, so no other thread can release or replace the program
        // while it is being read.
        std::lock_guard<std::mutex> lock(mProgramMutex);
        mLumoProgram = std::move(program);
        if (mLumoProgram != nullptr) {
            VELT_TRY(ReflectShaderUsingLumo(GetDevice(), mLumoProgram->program, &mEntryPoints));
        }
    }
    // The counts are rebuilt from zero, which also makes the test below pick the first entry point
    // of each stage as its default. With two compute entry points the count becomes 2 and the
    // default is the first one in the map's order.
    mEntryPointCounts = {};
    for (const auto& [name, metadata] : mEntryPoints) {
        const size_t stage = static_cast<size_t>(metadata->stage);
        if (mEntryPointCounts[stage] == 0) {
            mDefaultEntryPointNames[stage] = name;
        }
        ++mEntryPointCounts[stage];
    }
    // The messages are replaced only when some were handed over, so mCompilationMessages never
    // becomes null here.
    if (messages != nullptr && *messages != nullptr) {
        mCompilationMessages = std::move(*messages);
    }
    return {};
}

bool ShaderModuleBase::HasEntryPoint(std::string_view name) const {
    return mEntryPoints.contains(std::string(name));
}

// The returned pointer belongs to this module's map and is valid as long as the entry stays there.
// Releasing the Lumo program does not affect it, since the metadata is stored apart from the
// program.
ResultOrError<const EntryPointMetadata*> ShaderModuleBase::GetEntryPoint(
    std::string_view name) const {
    auto it = mEntryPoints.find(std::string(name));
    VELT_INVALID_IF(it == mEntryPoints.end(), "Entry point \"%s\" doesn't exist in %s.",
                    std::string(name), static_cast<const ApiObjectBase*>(this));
    return it->second.get();
}

uint64_t ShaderModuleBase::GetEntryPointCount(SingleShaderStage stage) const {
    return mEntryPointCounts[static_cast<size_t>(stage)];
}

// Meaningful only when GetEntryPointCount for the stage is not zero, since InitializeBase writes a
// name only for stages it finds.
const std::string& ShaderModuleBase::GetDefaultEntryPointName(SingleShaderStage stage) const {
    return mDefaultEntryPointNames[static_cast<size_t>(stage)];
}

// Returns an empty string unless there is a warning or an error, so notes alone produce no log.
// Otherwise it is one heading, a blank line and the formatted messages.
std::string ShaderModuleBase::GetCompilationLog() const {
    if (!mCompilationMessages->HasWarningsOrErrors()) {
        return {};
    }
    std::string log =
        absl::StrFormat("Compilation log for %s:\n", static_cast<const ApiObjectBase*>(this));
    for (const std::string& formatted : mCompilationMessages->GetFormattedLumoMessages()) {
        log += "\n";
        log += formatted;
    }
    return log;
}

// Returns the kept program, or parses the stored source again after a release. The lock is held
// during the whole parse, so a second caller waits and then finds the finished program instead of
// parsing it too.
ResultOrError<Ref<LumoProgram>> ShaderModuleBase::GetLumoProgram() {
    std::lock_guard<std::mutex> lock(mProgramMutex);
    if (mLumoProgram != nullptr) {
        // The caller gets its own reference, so the program stays alive for it even if the module
        // lets go of its own in the meantime.
        return Ref<LumoProgram>(mLumoProgram);
    }
    // An error module has no source to parse, so it must be refused here.
    VELT_INVALID_IF(IsError(), "%s is invalid.", static_cast<const ApiObjectBase*>(this));

    // The kept source with the options it was created with; the SPIR-V options change what is
    // read, so they are given again.
    ShaderModuleDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    // The chain built below links these local structures and the member source by pointer. It is
    // valid only during this call, which is enough because parsing finishes before the return.
    ShaderSourceWGSL wgsl = {};
    ShaderSourceSPIRV spirv = {};
    ShaderModuleCompilationOptions compilationOptions = {};
    VeltShaderModuleSPIRVOptionsDescriptor spirvOptions = {};
    // Points at the slot where the next structure is to be hooked in. For WGSL with a strict-math
    // option the chain becomes descriptor, wgsl, compilationOptions.
    WGPUChainedStruct** next = &descriptor.nextInChain;
    if (mSourceType == ShaderModuleSourceType::SPIRV) {
        spirv.chain.sType = WGPUSType_ShaderSourceSPIRV;
        spirv.codeSize = static_cast<uint32_t>(mSpirv.size());
        spirv.code = mSpirv.data();
        *next = &spirv.chain;
        next = &spirv.chain.next;
    } else {
        wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
        // An explicit length keeps a text with NULs whole.
        wgsl.code = {mWgsl.data(), mWgsl.size()};
        *next = &wgsl.chain;
        next = &wgsl.chain.next;
    }
    // Chained only if the option was given at creation, so the rebuilt descriptor also keeps "not
    // given" apart from "false".
    if (mCompilationOptionsFlag.has_value()) {
        compilationOptions.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
        compilationOptions.strictMath = *mCompilationOptionsFlag ? 1 : 0;
        *next = &compilationOptions.chain;
        next = &compilationOptions.chain.next;
    }
    // The last link of the chain, so `next` is not advanced. A structure added after this one
    // would first have to move it on.
    if (mSpirvAllowNonUniformDerivatives.has_value()) {
        spirvOptions.chain.sType = WGPUSType_VeltShaderModuleSPIRVOptionsDescriptor;
        spirvOptions.allowNonUniformDerivatives = *mSpirvAllowNonUniformDerivatives ? 1 : 0;
        *next = &spirvOptions.chain;
    }
    Ref<LumoProgram> program;
    // Null messages keep the diagnostics of the first parse as they are; info pointers already
    // handed to callbacks refer to them. Reflection is not repeated either, as mEntryPoints
    // outlives the program.
    VELT_TRY_CONTEXT(
        ParseShaderModule(GetDevice(), Unpack(&descriptor), mInternalExtensions, &program, nullptr),
        "parsing the source of %s again.", static_cast<const ApiObjectBase*>(this));
    // Stored only after a successful parse, so a failure leaves the module without a program and
    // the next call tries again.
    mLumoProgram = program;
    return program;
}

// Looks at the pointer without GetLumoProgram's parsing, so the question does not change the
// answer.
bool ShaderModuleBase::HasLumoProgramForTesting() {
    std::lock_guard<std::mutex> lock(mProgramMutex);
    return mLumoProgram != nullptr;
}

// Once the application and the scoped handles have let go, the module drops its parsed program but
// keeps source and metadata; GetLumoProgram can rebuild it. `released` is declared outside the
// locked block, so if this was the last reference the program is destroyed after the mutex is
// free.
void ShaderModuleBase::WillDropLastExternalRef() {
    Ref<LumoProgram> released;
    {
        std::lock_guard<std::mutex> lock(mProgramMutex);
        released = std::move(mLumoProgram);
    }
}

void ShaderModuleBase::DestroyImpl() {
    // A module that was not put in a cache has none to leave. One that was must be erased, or a
    // later lookup could find an object that is being destroyed.
    if (ContentLessObjectCache<ShaderModuleBase>* cache = GetCache()) {
        cache->Erase(this);
    }
}

// The handle counts as an external reference, so the program is not released between uses while it
// exists. It does not parse anything itself; GetLumoProgram still has to be called.
ShaderModuleBase::ScopedUseLumoProgram ShaderModuleBase::UseLumoProgram() {
    return ScopedUseLumoProgram(Ref<ShaderModuleBase>(this));
}

ShaderModuleBase::ScopedUseLumoProgram::ScopedUseLumoProgram(Ref<ShaderModuleBase> module)
    : mModule(std::move(module)) {
    // A null module makes an empty handle, for which Reset has nothing to give back.
    if (mModule != nullptr) {
        // The handle's own reference came with `module`; only the external count is added.
        mModule->IncrementExternalRefCount();
    }
}

// Takes over the reference and the external count that goes with it, so nothing is incremented.
// `other` is left empty, and its destructor then releases nothing.
ShaderModuleBase::ScopedUseLumoProgram::ScopedUseLumoProgram(ScopedUseLumoProgram&& other)
    : mModule(std::move(other.mModule)) {}

ShaderModuleBase::ScopedUseLumoProgram& ShaderModuleBase::ScopedUseLumoProgram::operator=(
    ScopedUseLumoProgram&& other) {
    // Without this test, assigning a handle to itself would release its module in Reset and leave
    // the handle empty.
    if (this != &other) {
        Reset();
        mModule = std::move(other.mModule);
    }
    return *this;
}

ShaderModuleBase::ScopedUseLumoProgram::~ScopedUseLumoProgram() {
    Reset();
}

// Gives back both counts the handle holds. Detach empties mModule without dropping the reference,
// so the release below is the only one and a second Reset returns early.
void ShaderModuleBase::ScopedUseLumoProgram::Reset() {
    if (mModule == nullptr) {
        return;
    }
    // Drops the external count (running the program release at the last one) and then the
    // handle's reference, as the application's release does.
    ShaderModuleBase* module = mModule.Detach();
    module->APIRelease();
}

WGPUFuture ShaderModuleBase::APIGetCompilationInfo(
    const WGPUCompilationInfoCallbackInfo& callbackInfo) {
    // The event gets its own reference to the module, so the application may release the module
    // before the callback runs.
    Ref<CompilationInfoEvent> event =
        AcquireRef(new CompilationInfoEvent(callbackInfo, Ref<ShaderModuleBase>(this)));
    const FutureID id = GetDevice()->GetInstance()->GetEventManager()->TrackEvent(std::move(event));
    return WGPUFuture{id};
}

}  // namespace velt::native
