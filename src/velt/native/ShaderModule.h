// The frontend half of every shader module: the object behind WGPUShaderModule. It keeps the
// source as the application gave it (WGSL text or SPIR-V words), its compiled Lumo program, the
// reflection record of each entry point and the compilation messages. Equal modules are shared
// through the device's shader-module cache.
#ifndef VELT_NATIVE_SHADERMODULE_H_
#define VELT_NATIVE_SHADERMODULE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/foundation/Sha3.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectCache.h"
#include "velt/native/ShaderModuleEntryPoint.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::wgsl {
enum class Extension : uint8_t;
}  // namespace lumo::wgsl

namespace velt::native {

class DeviceBase;
class LumoProgram;
class OwnedCompilationMessages;
struct EntryPointMetadata;

enum class ShaderModuleSourceType : uint32_t { Undefined = 0, SPIRV = 1, WGSL = 2 };

// The WGSL extensions that Velt's own helper shaders may enable although the application could
// not; modules the application creates have none.
using InternalExtensions = std::vector<lumo::wgsl::Extension>;

// Parses the descriptor's source (WGSL, or SPIR-V after ValidateSpirv) with the device's allowed
// WGSL extensions and language features plus `internalExtensions`, and stores the program in
// `*program`, replacing any program there. Parse diagnostics go to `messages` when it is not null.
// A failed parse is the validation error "Error while parsing WGSL: %s\n" (or "SPIR-V"); a failed
// UTF-16 position count while recording the messages is its internal error. `descriptor` carries
// a source.
MaybeError ParseShaderModule(DeviceBase* device,
                             const Unpacked<ShaderModuleDescriptor>& descriptor,
                             const InternalExtensions& internalExtensions,
                             Ref<LumoProgram>* program,
                             OwnedCompilationMessages* messages);

// The entry point a pipeline stage names: {false, name} for a given name (an empty one included),
// {true, the module's default name of `stage`} for the undefined view {null, WGPU_STRLEN}.
ShaderModuleEntryPoint GetShaderModuleEntryPoint(const class ShaderModuleBase* module,
                                                 SingleShaderStage stage,
                                                 StringView entryPointName);

class ShaderModuleBase : public RefCountedWithExternalCount<ApiObjectBase>,
                         public CachedObject,
                         public ContentLessObjectCacheable<ShaderModuleBase> {
  public:
    struct UntrackedTag {};
    static constexpr UntrackedTag kUntracked = {};

    // The cache's equality: the same source type, source, internal extensions and compilation
    // options flag (both absent, or both present and equal).
    struct EqualityFunc {
        bool operator()(const ShaderModuleBase* a, const ShaderModuleBase* b) const;
    };

    // Keeps the descriptor's source and options, computes the content digest and links the module
    // into the device's list. `descriptor` carries a source.
    ShaderModuleBase(DeviceBase* device,
                     const Unpacked<ShaderModuleDescriptor>& descriptor,
                     InternalExtensions internalExtensions);
    // The same without linking: the blueprint the device hashes to look up its cache.
    ShaderModuleBase(DeviceBase* device,
                     const Unpacked<ShaderModuleDescriptor>& descriptor,
                     InternalExtensions internalExtensions,
                     UntrackedTag tag);

    // An error module with `label` and `messages` (empty messages when null).
    static Ref<ShaderModuleBase> MakeError(DeviceBase* device,
                                           StringView label,
                                           std::unique_ptr<OwnedCompilationMessages> messages);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Run once by the backend after construction: stores `program`, reflects every entry point
    // (under the program mutex), counts the entry points of each stage and takes `*messages`
    // (made empty when null). A reflection error is returned; the program then stays stored and
    // the messages stay with the caller.
    MaybeError InitializeBase(Ref<LumoProgram> program,
                              std::unique_ptr<OwnedCompilationMessages>* messages);

    bool HasEntryPoint(std::string_view name) const;
    // The record of entry point `name`, or the validation error "Entry point \"%s\" doesn't exist
    // in %s." for a name the module does not have.
    ResultOrError<const EntryPointMetadata*> GetEntryPoint(std::string_view name) const;
    // The number of entry points of `stage` and the name of the first one.
    uint64_t GetEntryPointCount(SingleShaderStage stage) const;
    const std::string& GetDefaultEntryPointName(SingleShaderStage stage) const;

    // The chained ShaderModuleCompilationOptions' strictMath, when the descriptor had one.
    std::optional<bool> GetCompilationOptionsFlag() const { return mCompilationOptionsFlag; }
    // Never null.
    OwnedCompilationMessages* GetCompilationMessages() const { return mCompilationMessages.get(); }
    // Empty when the messages hold no warning or error; otherwise "Compilation log for %s:\n"
    // (this module) and each summary of the messages, each after "\n".
    std::string GetCompilationLog() const;

    ShaderModuleSourceType GetSourceType() const { return mSourceType; }
    const std::string& GetWGSL() const { return mWgsl; }
    const std::vector<uint32_t>& GetSPIRV() const { return mSpirv; }
    const Sha3Hasher::Digest& GetContentDigest() const { return mContentDigest; }
    const InternalExtensions& GetInternalExtensions() const { return mInternalExtensions; }

    // The compiled program. After the application's last reference went, the kept source is
    // parsed again (with the module's compilation and SPIR-V options, without messages); a
    // failure of that parse is returned. Callers on one module are serialised by its program
    // mutex. Takes no device lock.
    ResultOrError<Ref<LumoProgram>> GetLumoProgram();
    // Whether a compiled program is stored (for tests).
    bool HasLumoProgramForTesting();

    // Keeps the compiled program while the handle lives: it counts as one application reference.
    class ScopedUseLumoProgram {
      public:
        ScopedUseLumoProgram() = default;
        explicit ScopedUseLumoProgram(Ref<ShaderModuleBase> module);
        ScopedUseLumoProgram(ScopedUseLumoProgram&& other);
        ScopedUseLumoProgram& operator=(ScopedUseLumoProgram&& other);
        ScopedUseLumoProgram(const ScopedUseLumoProgram&) = delete;
        ScopedUseLumoProgram& operator=(const ScopedUseLumoProgram&) = delete;
        ~ScopedUseLumoProgram();

      private:
        void Reset();

        Ref<ShaderModuleBase> mModule;
    };
    ScopedUseLumoProgram UseLumoProgram();

    // wgpuShaderModuleGetCompilationInfo: a future whose callback receives the messages (status
    // Success), or, when it is cancelled, a null info (status CallbackCancelled).
    WGPUFuture APIGetCompilationInfo(const WGPUCompilationInfoCallbackInfo& callbackInfo);

    // One SHA3-512 digest folded into 64 bits.
    uint64_t ComputeContentHash() const;

  protected:
    ShaderModuleBase(DeviceBase* device,
                     ErrorTag tag,
                     StringView label,
                     std::unique_ptr<OwnedCompilationMessages> messages);
    ~ShaderModuleBase() override;

    // Removes the module from the device's cache when it is cached.
    void DestroyImpl() override;
    // Releases the compiled program.
    void WillDropLastExternalRef() override;

  private:
    ShaderModuleSourceType mSourceType = ShaderModuleSourceType::Undefined;
    std::vector<uint32_t> mSpirv;
    std::string mWgsl;
    Sha3Hasher::Digest mContentDigest = {};
    std::optional<bool> mCompilationOptionsFlag;
    // The SPIR-V reader's option, kept for re-parsing.
    std::optional<bool> mSpirvAllowNonUniformDerivatives;
    absl::flat_hash_map<std::string, std::unique_ptr<EntryPointMetadata>> mEntryPoints;
    std::array<std::string, kNumStages> mDefaultEntryPointNames;
    std::array<uint64_t, kNumStages> mEntryPointCounts = {};
    std::mutex mProgramMutex;
    Ref<LumoProgram> mLumoProgram;
    std::unique_ptr<OwnedCompilationMessages> mCompilationMessages;
    InternalExtensions mInternalExtensions;
};

inline WGPUShaderModule ToAPI(ShaderModuleBase* module) {
    return reinterpret_cast<WGPUShaderModule>(module);
}
inline ShaderModuleBase* FromAPI(WGPUShaderModule module) {
    return reinterpret_cast<ShaderModuleBase*>(module);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SHADERMODULE_H_
