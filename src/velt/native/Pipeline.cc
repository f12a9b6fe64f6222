// The pipeline base and the validation of programmable stages.
#include "velt/native/Pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Device.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/ShaderCompatibility.h"

namespace velt::native {

namespace {

// Validates one shader stage of a pipeline descriptor, and builds, initialises, hashes and
// compares the pipelines made from such stages. Validation changes nothing in the pipeline: it
// resolves the entry point and returns it, or returns the first error met. StageAndDescriptor then
// carries borrowed pointers to the constructor, which copies names and constants into one record
// per stage and merges the buffer sizes. Initialize comes after construction, because it reads the
// layout and the stage modules before it calls the backend hook. The stage mask ties the rest
// together: HasStage, the content hash and the comparison use it to decide which records count.
const char* OverrideTypeName(OverrideInfo::Type type) {
    switch (type) {
        case OverrideInfo::Type::Float32:
            return "f32";
        case OverrideInfo::Type::Uint32:
            return "u32";
        case OverrideInfo::Type::Int32:
            return "i32";
        case OverrideInfo::Type::Float16:
            return "f16";
        case OverrideInfo::Type::Boolean:
            return "bool";
    }
    return "";
}

// Inclusive bounds; no integral test.
bool IsRepresentable(OverrideInfo::Type type, double value) {
    switch (type) {
        case OverrideInfo::Type::Boolean:
            // A bool takes any number here, so the caller's finiteness test is what keeps NaN and
            // infinities out for this type.
            return true;
        case OverrideInfo::Type::Float32:
            // The bounds are the largest finite f32 and its negative, so 3.5e38 is refused
            // although it is finite as a double. NaN would fail both comparisons.
            return value >= -3.4028234663852886e38 && value <= 3.4028234663852886e38;
        case OverrideInfo::Type::Uint32:
            // 4294967295 passes while 4294967296 and -1 fail; 0.5 passes, as only the range
            // counts.
            return value >= 0.0 && value <= 4294967295.0;
        case OverrideInfo::Type::Int32:
            return value >= -2147483648.0 && value <= 2147483647.0;
        case OverrideInfo::Type::Float16:
            // 65504 is the largest finite f16. 65505 is refused even though rounding to f16 would
            // bring it back to 65504.
            return value >= -65504.0 && value <= 65504.0;
    }
    return false;
}

}  // namespace

// The initialisers read the parameters, which hide the members of the same name. A null module
// gives an empty entry point name instead of a lookup. The module and the constants array are only
// borrowed, so both must outlive this object's use by the pipeline constructor.
StageAndDescriptor::StageAndDescriptor(SingleShaderStage stage,
                                       ShaderModuleBase* module,
                                       StringView entryPoint,
                                       size_t constantCount,
                                       const WGPUConstantEntry* constants)
    : stage(stage),
      module(module),
      entryPoint(module != nullptr ? GetShaderModuleEntryPoint(module, stage, entryPoint).name
                                   : std::string()),
      constantCount(constantCount),
      constants(constants) {}

ResultOrError<ShaderModuleEntryPoint> ValidateProgrammableStage(DeviceBase* device,
                                                                ShaderModuleBase* module,
                                                                StringView entryPoint,
                                                                uint32_t constantCount,
                                                                const WGPUConstantEntry* constants,
                                                                const PipelineLayoutBase* layout,
                                                                SingleShaderStage stage) {
    VELT_INVALID_IF(module == nullptr, "The shader module is null.");
    VELT_TRY(device->ValidateObject(module));

    // Only a null pointer together with WGPU_STRLEN means "use the default". A null pointer with
    // length 0 is the empty string, which counts as a name and is looked up like one.
    const bool named = entryPoint.data != nullptr || entryPoint.length != WGPU_STRLEN;
    if (named) {
        const std::string name = StringFromApi(entryPoint);
        VELT_INVALID_IF(!module->HasEntryPoint(name),
                        "Entry point \"%s\" doesn't exist in the shader module %s.", name,
                        AsObject(module));
    } else {
        // A default exists only if the module has exactly one entry point for this stage. With two
        // fragment entry points and one vertex entry point, the vertex stage may omit the name and
        // the fragment stage may not.
        const uint64_t count = module->GetEntryPointCount(stage);
        VELT_INVALID_IF(count == 0,
                        "Compatible entry point for stage (%s) doesn't exist in the shader module "
                        "%s.",
                        stage, AsObject(module));
        VELT_INVALID_IF(count > 1,
                        "The entry-point is defaulted but multiple entry points for stage (%s) "
                        "exist in the shader module %s.",
                        stage, AsObject(module));
    }

    // Resolved after the checks above, so the name exists in the module, or the stage has a single
    // candidate.
    ShaderModuleEntryPoint entry = GetShaderModuleEntryPoint(module, stage, entryPoint);
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, module->GetEntryPoint(entry.name));

    // All recorded limit errors go into one message, one line each, so the caller sees them
    // together and not one per attempt.
    if (!metadata->infringedLimitErrors.empty()) {
        std::string errors;
        for (const std::string& text : metadata->infringedLimitErrors) {
            errors += " - " + text + "\n";
        }
        return VELT_VALIDATION_ERROR("%s infringes limits:\n%s", &entry, errors);
    }
    // Needed for named entry points: the lookup by name above takes no stage, so naming a vertex
    // function for the fragment stage gets as far as this test.
    VELT_INVALID_IF(metadata->stage != stage,
                    "The stage (%s) of the entry point \"%s\" isn't the expected one (%s).",
                    metadata->stage, entry.name, stage);

    if (layout != nullptr) {
        VELT_TRY(ValidateCompatibilityWithPipelineLayout(device, *metadata, layout));
    }

    if (device->IsCompatibilityMode()) {
        VELT_INVALID_IF(metadata->usesTextureLoadWithDepthTexture,
                        "textureLoad can not be used with depth textures in compatibility mode in "
                        "stage (%s), entry point \"%s\"",
                        metadata->stage, entry.name);
        VELT_INVALID_IF(metadata->usesDepthTextureWithNonComparisonSampler,
                        "texture_depth_xx can not be used with non-comparison samplers in "
                        "compatibility mode in stage (%s), entry point \"%s\"",
                        metadata->stage, entry.name);
        // The smaller of the two limits applies, since one combination takes both a texture and a
        // sampler. With limits of 16 textures and 12 samplers, 12 combinations pass and 13 fail.
        const uint32_t limit =
            std::min(device->GetLimits().standard.maxSampledTexturesPerShaderStage,
                     device->GetLimits().standard.maxSamplersPerShaderStage);
        VELT_INVALID_IF(metadata->numTextureSamplerCombinations > limit,
                        "Entry-point uses %u texture+sampler combinations which is more than the "
                        "maximum of %u combinations in compatibility mode",
                        metadata->numTextureSamplerCombinations, limit);
    }

    // Counts the overrides without a default that the descriptor has yet to set. The loop lowers
    // it once per such key, and anything left above zero is an error.
    size_t missing = metadata->uninitializedOverrides.size();
    std::set<std::string> seen;
    for (uint32_t i = 0; i < constantCount; ++i) {
        const std::string key = StringFromApi(constants[i].key);
        const double value = constants[i].value;
        const auto found = metadata->overrides.find(key);
        VELT_INVALID_IF(found == metadata->overrides.end(),
                        "Pipeline overridable constant \"%s\" not found in %s.", key,
                        AsObject(module));
        // A NaN's payload and sign are in its bits, which "nan" does not show.
        VELT_INVALID_IF(!std::isfinite(value),
                        "Pipeline overridable constant \"%s\" with value (%f, bits 0x%016x) is not "
                        "finite in %s",
                        key, value, std::bit_cast<uint64_t>(value), AsObject(module));
        VELT_INVALID_IF(!IsRepresentable(found->second.type, value),
                        "Pipeline overridable constant \"%s\" with value (%f) is not representable "
                        "in type (%s)",
                        key, value, OverrideTypeName(found->second.type));
        // Besides refusing the duplicate, this keeps the count right: if "a" and "b" both need
        // values, setting "a" twice would otherwise bring `missing` to 0 with "b" still unset.
        VELT_INVALID_IF(seen.contains(key),
                        "Pipeline overridable constants \"%s\" is set more than once", key);
        seen.insert(key);
        // An override that has a default in the shader may be set too, but it was never counted as
        // missing.
        if (metadata->uninitializedOverrides.contains(key)) {
            --missing;
        }
    }
    if (missing > 0) {
        std::string identifiers;
        // Lists just the keys still unset: if "a", "b" and "c" need values and only "b" was given,
        // the message names the other two, separated by a comma.
        for (const std::string& key : metadata->uninitializedOverrides) {
            if (seen.contains(key)) {
                continue;
            }
            if (!identifiers.empty()) {
                identifiers += ", ";
            }
            identifiers += key;
        }
        return VELT_VALIDATION_ERROR(
            "There are uninitialized pipeline overridable constants, their identifiers:[%s]",
            identifiers);
    }
    return entry;
}

PipelineBase::PipelineBase(DeviceBase* device,
                           PipelineLayoutBase* layout,
                           StringView label,
                           std::vector<StageAndDescriptor> stages)
    : ApiObjectBase(device, label), mLayout(layout) {
    for (const StageAndDescriptor& descriptor : stages) {
        const EntryPointMetadata* metadata = nullptr;
        if (descriptor.module != nullptr) {
            ResultOrError<const EntryPointMetadata*> found =
                descriptor.module->GetEntryPoint(descriptor.entryPoint);
            // Validation made sure the entry point exists; with validation
            // switched off a missing one leaves the record without metadata.
            if (!found.IsError()) {
                metadata = found.AcquireSuccess();
            }
        }
        // Read before this stage's bit is added, so it is true for the first descriptor only. It
        // decides below whether sizes are moved in or merged.
        const bool first = mStageMask == wgpu::ShaderStage::None;
        mStageMask = mStageMask | StageBit(descriptor.stage);

        ProgrammableStage& stage = mStages[static_cast<uint32_t>(descriptor.stage)];
        stage = ProgrammableStage{};
        stage.module = descriptor.module;
        stage.entryPoint = descriptor.entryPoint;
        stage.metadata = metadata;
        for (size_t i = 0; i < descriptor.constantCount; ++i) {
            // Key and value are copied into the record, so the pipeline does not depend on the
            // descriptor's arrays after construction.
            stage.constants.emplace(StringFromApi(descriptor.constants[i].key),
                                    descriptor.constants[i].value);
        }

        // Without reflection there are no sizes to compute. If this was the first stage, the next
        // one merges into empty vectors, which gives the same result as moving.
        if (metadata == nullptr) {
            continue;
        }
        std::array<std::vector<uint64_t>, kMaxBindGroups> sizes =
            ComputeRequiredBufferSizes(*metadata, layout);
        for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
            if (first) {
                mMinimumBufferSizes[group] = std::move(sizes[group]);
                continue;
            }
            // Merges by position, keeping the larger need. If one stage needs {16, 0} and the next
            // {8, 32, 4}, the vector grows to three entries and ends as {16, 32, 4}.
            std::vector<uint64_t>& current = mMinimumBufferSizes[group];
            if (current.size() < sizes[group].size()) {
                current.resize(sizes[group].size(), 0);
            }
            for (size_t j = 0; j < sizes[group].size(); ++j) {
                current[j] = std::max(current[j], sizes[group][j]);
            }
        }
    }
    stages.clear();
}

// The stage mask stays None and the layout null, so HasStage is false for every stage of an error
// pipeline.
PipelineBase::PipelineBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {}

PipelineBase::~PipelineBase() = default;

DeviceBase* PipelineBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// With vertex and fragment present the mask is 0x3; testing compute (0x4) leaves no bit, so the
// result is false.
bool PipelineBase::HasStage(SingleShaderStage stage) const {
    return (mStageMask & StageBit(stage)) != wgpu::ShaderStage::None;
}

MaybeError PipelineBase::ValidateGetBindGroupLayout(uint32_t groupIndex) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    // The pipeline is checked before its layout because an error pipeline has no layout.
    VELT_TRY(device->ValidateObject(this));
    VELT_TRY(device->ValidateObject(mLayout.Get()));
    VELT_INVALID_IF(groupIndex >= kMaxBindGroups,
                    "Bind group layout index (%u) exceeds the maximum number of bind groups (%u).",
                    groupIndex, kMaxBindGroups);
    return {};
}

ResultOrError<Ref<BindGroupLayoutBase>> PipelineBase::GetBindGroupLayout(uint32_t groupIndex) {
    VELT_TRY(ValidateGetBindGroupLayout(groupIndex));
    return Ref<BindGroupLayoutBase>(mLayout->GetFrontendBindGroupLayout(groupIndex));
}

// ConsumedError either fills `layout` or reports the error and returns true, in which case an
// error layout takes its place. Detach then passes the reference to the caller, who must release
// it.
BindGroupLayoutBase* PipelineBase::APIGetBindGroupLayout(uint32_t groupIndex) {
    DeviceBase* device = GetDevice();
    Ref<BindGroupLayoutBase> layout;
    if (device->ConsumedError(GetBindGroupLayout(groupIndex), &layout, InternalErrorType::None,
                              "Validating GetBindGroupLayout (%u) on %s", groupIndex,
                              AsObject(this))) {
        layout = BindGroupLayoutBase::MakeError(device);
    }
    return layout.Detach();
}

// Goes by the module pointer rather than the stage mask, so a stage without a module keeps an
// empty handle.
StageProgramUses PipelineBase::HoldStagePrograms() const {
    StageProgramUses uses;
    for (uint32_t stage = 0; stage < kNumStages; ++stage) {
        if (mStages[stage].module != nullptr) {
            uses[stage] = mStages[stage].module->UseLumoProgram();
        }
    }
    return uses;
}

MaybeError PipelineBase::Initialize(std::optional<StageProgramUses> uses) {
    // A caller that already holds the programs passes them in; otherwise they are taken here,
    // before the backend runs.
    if (!uses.has_value()) {
        uses = HoldStagePrograms();
    }
    if (mLayout != nullptr) {
        const uint32_t words = mLayout->GetImmediateDataRangeByteSize() / 4;
        // Sets one low bit per four-byte word: 12 bytes give 3 words and the mask 0b111, and 0
        // bytes give an empty mask. From 32 words on all bits are set without shifting, as a shift
        // by 64 or more would be undefined. This precedes InitializeImpl, which may add further
        // words.
        mImmediateMask |= std::bitset<32>(words >= 32 ? ~0ull : (1ull << words) - 1);
    }
    MaybeError result = InitializeImpl();
    if (result.IsError()) {
        std::unique_ptr<ErrorData> error = result.AcquireError();
        error->AppendContext("initializing %s", AsObject(this));
        return error;
    }
    // `uses` goes here, releasing the programs the pipeline no longer needs.
    return {};
}

// Must agree with ContentEquals: pipelines that compare equal need equal hashes. Anything added
// here must therefore also be compared there. The reverse does not hold, as different pipelines
// may share a hash.
uint64_t PipelineBase::ComputeContentHash() const {
    uint64_t hash = 0;
    HashCombine(&hash, mLayout != nullptr ? mLayout->GetContentHash() : uint64_t{0});
    HashCombine(&hash, static_cast<uint64_t>(mStageMask));
    for (uint32_t index = 0; index < kNumStages; ++index) {
        if (!HasStage(static_cast<SingleShaderStage>(index))) {
            continue;
        }
        const ProgrammableStage& stage = mStages[index];
        HashCombine(&hash, stage.module->GetContentHash());
        for (char c : stage.entryPoint) {
            HashCombine(&hash, c);
        }
        // The map is sorted by key, so the order in which the descriptor listed the constants does
        // not affect the hash.
        for (const auto& [key, value] : stage.constants) {
            for (char c : key) {
                HashCombine(&hash, c);
            }
            // -0.0 and +0.0 compare equal, so they hash alike.
            const double folded = value == 0.0 ? 0.0 : value;
            uint64_t bits = 0;
            std::memcpy(&bits, &folded, sizeof(bits));
            HashCombine(&hash, bits);
        }
    }
    return hash;
}

bool PipelineBase::ContentEquals(const PipelineBase* a, const PipelineBase* b) {
    if (a->mLayout.Get() != b->mLayout.Get() || a->mStageMask != b->mStageMask) {
        return false;
    }
    for (uint32_t index = 0; index < kNumStages; ++index) {
        // Testing `a` alone is enough, since the masks were found equal above.
        if (!a->HasStage(static_cast<SingleShaderStage>(index))) {
            continue;
        }
        const ProgrammableStage& sa = a->mStages[index];
        const ProgrammableStage& sb = b->mStages[index];
        // The sizes must match before the constants are compared: std::equal is given no end for
        // the second range and would read past it if `sb` had fewer entries.
        if (sa.module.Get() != sb.module.Get() || sa.entryPoint != sb.entryPoint ||
            sa.constants.size() != sb.constants.size()) {
            return false;
        }
        // Values compare as doubles: -0.0 equals +0.0.
        if (!std::equal(sa.constants.begin(), sa.constants.end(), sb.constants.begin(),
                        [](const auto& x, const auto& y) {
                            // Both maps are in key order, so entries pair up by position: {b=2,
                            // a=1} and {a=1, b=2} compare equal.
                            return x.first == y.first && x.second == y.second;
                        })) {
            return false;
        }
    }
    return true;
}

}  // namespace velt::native
