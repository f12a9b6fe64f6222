// The device's creation of shader modules: descriptor checks, the shader-module cache, parsing
// without the device lock, error modules, the compilation log, and the shader-module entries.
#include <memory>
#include <utility>
#include <vector>

#include "velt/native/CompilationMessages.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/ShaderModule.h"
#include "velt/platform/TraceEventScope.h"
#include "velt/platform/Tracing.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// How many modules of one device may have their compilation log logged.
constexpr uint32_t kMaxCompilationLogs = 20;

}  // namespace

// Looks the descriptor up in the device's shader-module cache through a blueprint, and parses it
// and builds a module only on a miss. The descriptor checks come first because the blueprint's
// constructor needs a descriptor that carries a source. When parsing fails, the messages stay in
// `*compilationMessages`, where APICreateShaderModule finds them for the error module. A null
// `compilationMessages` is allowed.
ResultOrError<Ref<ShaderModuleBase>> DeviceBase::CreateShaderModule(
    const ShaderModuleDescriptor* descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    VELT_TRY(ValidateIsAlive());
    VELT_INVALID_IF(descriptor == nullptr, "The shader module descriptor is null.");

    // Without validation the chain is only unpacked; its combination of chained structs is then
    // not checked, but the source, SPIR-V and feature checks below still run.
    Unpacked<ShaderModuleDescriptor> unpacked;
    if (IsValidationEnabled()) {
        ResultOrError<Unpacked<ShaderModuleDescriptor>> unpackResult =
            ValidateAndUnpack(descriptor);
        if (unpackResult.IsError()) {
            std::unique_ptr<ErrorData> error = unpackResult.AcquireError();
            error->AppendContext("validating and unpacking %s", descriptor);
            return error;
        }
        unpacked = unpackResult.AcquireSuccess();
        // The compilation options may come with either source; the SPIR-V reader's options only
        // with SPIR-V.
        VELT_TRY_CONTEXT(
            (ValidateBranches<Branch<ShaderSourceSPIRV, VeltShaderModuleSPIRVOptionsDescriptor,
                                     ShaderModuleCompilationOptions>,
                              Branch<ShaderSourceWGSL, ShaderModuleCompilationOptions>>(unpacked)),
            "validating and unpacking %s", descriptor);
    } else {
        unpacked = Unpack(descriptor);
    }
    const bool isSpirv = unpacked.Get<ShaderSourceSPIRV>() != nullptr;
    // Even unvalidated, a descriptor without a source has nothing to build a module from.
    VELT_INVALID_IF(!isSpirv && unpacked.Get<ShaderSourceWGSL>() == nullptr,
                    "%s has no shader source.", descriptor);
    VELT_INVALID_IF(isSpirv && IsToggleEnabled(Toggle::DisallowSpirv), "SPIR-V is disallowed.");
    VELT_INVALID_IF(!isSpirv && unpacked.Get<ShaderModuleCompilationOptions>() != nullptr &&
                        !HasFeature(Feature::ShaderModuleCompilationOptions),
                    "Shader module compilation options used without %s enabled.",
                    wgpu::FeatureName::ShaderModuleCompilationOptions);

    // The blueprint only serves the lookup: it is never linked.
    Ref<ShaderModuleBase> blueprint = AcquireRef(
        new ShaderModuleBase(this, unpacked, internalExtensions, ShaderModuleBase::kUntracked));
    blueprint->SetContentHash(blueprint->ComputeContentHash());
    ContentLessObjectCache<ShaderModuleBase>* cache = GetShaderModuleCache();
    // A hit skips parsing altogether, so `*compilationMessages` is left as the caller passed it;
    // the messages of the first creation are those the cached module holds.
    if (Ref<ShaderModuleBase> cached = cache->Find(blueprint.Get())) {
        return cached;
    }

    std::unique_ptr<OwnedCompilationMessages> localMessages;
    // From here on `*compilationMessages` is a real object, whether the caller passed null, an
    // empty pointer or its own messages. The parser needs somewhere to write, and InitializeBase
    // takes the object over from the same pointer.
    if (compilationMessages == nullptr) {
        compilationMessages = &localMessages;
    }
    if (*compilationMessages == nullptr) {
        *compilationMessages = std::make_unique<OwnedCompilationMessages>();
    }

    platform::ScopedTimer timer(GetPlatform());
    // VELT_TRY leaves the function it stands in. Inside the lambda it leaves only the lambda, so
    // the timer and the success histogram below are also recorded for a failed creation.
    ResultOrError<Ref<ShaderModuleBase>> created = [&]() -> ResultOrError<Ref<ShaderModuleBase>> {
        Ref<LumoProgram> program;
        VELT_TRY(ParseShaderModule(this, unpacked, internalExtensions, &program,
                                   compilationMessages->get()));
        return CreateShaderModuleImpl(unpacked, internalExtensions, std::move(program),
                                      compilationMessages);
    }();
    timer.Record("CreateShaderModuleUS");
    GetPlatform()->RecordBooleanHistogram("CreateShaderModuleSuccess", !created.IsError());

    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, std::move(created));
    // The module was built from the same descriptor and extensions as the blueprint, so the
    // blueprint's hash holds for it and the source need not be hashed twice.
    module->SetContentHash(blueprint->GetContentHash());
    // The cache's result is returned rather than `module`: parsing may run without the device
    // lock, so another thread can have inserted an equal module since the lookup.
    return cache->Insert(module.Get()).first;
}

ResultOrError<Ref<ShaderModuleBase>> DeviceBase::CreateShaderModuleImpl(
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    Ref<ShaderModuleBase> module =
        AcquireRef(new ShaderModuleBase(this, descriptor, internalExtensions));
    // On a reflection error the new module is released with the local reference, while the
    // messages stay with the caller.
    VELT_TRY(module->InitializeBase(std::move(program), compilationMessages));
    return module;
}

// Returns a module on failure too: the second callback builds an error module with the
// descriptor's label and the messages gathered so far. `messages` is handed to CreateShaderModule
// by pointer so that it still owns them when creation fails.
ShaderModuleBase* DeviceBase::APICreateShaderModule(const ShaderModuleDescriptor* descriptor) {
    VELT_TRACE_SCOPE(GetPlatform(), General, "DeviceBase::APICreateShaderModule");
    // Parsing runs without the device lock; CreateForApi takes it only around the error.
    auto messages = std::make_unique<OwnedCompilationMessages>();
    bool created = false;
    ShaderModuleBase* module = CreateForApi<ShaderModuleBase>(
        this, CreationLock::TakenAroundError, InternalErrorType::Internal,
        "calling %s.CreateShaderModule(%s).", descriptor,
        [&]() -> ResultOrError<Ref<ShaderModuleBase>> {
            ResultOrError<Ref<ShaderModuleBase>> result =
                CreateShaderModule(descriptor, {}, &messages);
            // Remembers the outcome, because the module returned below may be an error module,
            // whose messages must not go to the compilation log a second time after the error was
            // reported.
            created = !result.IsError();
            return result;
        },
        [&] {
            return ShaderModuleBase::MakeError(
                this, descriptor != nullptr ? descriptor->label : kNullStringView,
                std::move(messages));
        });
    if (created) {
        EmitCompilationLog(module);
    }
    // The application's reference.
    module->IncrementExternalRefCount();
    return module;
}

// Makes an error module from the application's own text. A null descriptor is accepted and gives a
// module without a label.
ShaderModuleBase* DeviceBase::APICreateErrorShaderModule(const ShaderModuleDescriptor* descriptor,
                                                         WGPUStringView errorMessage) {
    auto messages = std::make_unique<OwnedCompilationMessages>();
    messages->AddMessage(errorMessage, WGPUCompilationMessageType_Error);
    Ref<ShaderModuleBase> module = ShaderModuleBase::MakeError(
        this, descriptor != nullptr ? descriptor->label : kNullStringView, std::move(messages));
    // The log is read back from the module because the messages were moved into it above.
    ConsumeError(VELT_VALIDATION_ERROR("Error in calling %s.CreateShaderModule(%s).\n%s",
                                       static_cast<const DeviceBase*>(this), descriptor,
                                       module->GetCompilationLog()),
                 InternalErrorType::None);
    module->IncrementExternalRefCount();
    // Detach gives the local reference to the caller instead of releasing it at the end of the
    // function.
    return module.Detach();
}

// Logs the module's messages as one warning, for at most kMaxCompilationLogs modules of the
// device. Modules without warnings or errors return early and do not use up the allowance.
void DeviceBase::EmitCompilationLog(const ShaderModuleBase* module) {
    if (!module->GetCompilationMessages()->HasWarningsOrErrors()) {
        return;
    }
    // Counts up to the limit only, so that the counter never wraps around into logging again.
    uint32_t emitted = mEmittedCompilationLogCount.load();
    // A failed exchange reloads `emitted`, so the limit is tested again with the current count.
    // After the loop `emitted` is the value before this call's increment, which no other thread
    // can share.
    do {
        if (emitted >= kMaxCompilationLogs) {
            return;
        }
    } while (!mEmittedCompilationLogCount.compare_exchange_weak(emitted, emitted + 1));
    // With the limit of 20, the call that moves the counter from 19 to 20 prints this notice and
    // then still its own log; later calls return in the loop.
    if (emitted == kMaxCompilationLogs - 1) {
        EmitLog(wgpu::LoggingType::Warning,
                "Reached the WGSL compilation log warning limit. To see all the compilation logs, "
                "query them directly on the ShaderModule objects.");
    }
    const std::string log = module->GetCompilationLog();
    if (!log.empty()) {
        EmitLog(wgpu::LoggingType::Warning, log);
    }
}

// The device lock the shader module's locking entries take in their forwarder.

DeviceLockGuard LockShaderModuleDeviceForEntry(WGPUShaderModule shaderModule) {
    // A null handle has no device to lock, so it gets an empty guard.
    return shaderModule != nullptr ? FromAPI(shaderModule)->GetDevice()->GetScopedLock()
                                   : DeviceLockGuard();
}

}  // namespace velt::native
