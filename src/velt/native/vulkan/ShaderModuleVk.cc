/*
 * Turns one WGSL entry point, as a pipeline uses it, into a VkShaderModule and the SPIR-V words
 * behind it. GetHandleAndSpirv first looks in the module's own in-memory cache, keyed by the raw
 * pipeline inputs. On a miss it builds a request that carries every input of the compilation, and
 * that request either finds its words in the device's blob cache or runs Lumo. The words are then
 * validated, given to the driver, stored as a blob if newly compiled, and moved into the in-memory
 * cache, which owns both handle and words from then on. Threads share that cache under its mutex,
 * while compilation itself runs outside the lock.
 */
#include "velt/native/vulkan/ShaderModuleVk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "velt/native/Adapter.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/CacheRequest.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/OverrideIdValueMap.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/SpirvValidation.h"
#include "velt/native/Toggles.h"
#include "velt/native/WorkgroupSize.h"
#include "velt/native/stream/BlobSource.h"
#include "velt/native/stream/Stream.h"
#include "velt/native/vulkan/BindGroupLayoutVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/platform/TraceEventScope.h"
#include "velt/platform/Tracing.h"

namespace velt::native::vulkan {

namespace {

using lumo::spirv::writer::BindingMap;
using WriterBindingInfo = lumo::spirv::writer::BindingInfo;
using WgslBindingPoint = lumo::spirv::writer::BindingPoint;

// -0.0 and +0.0 are the same constant to a shader.
uint64_t ConstantBits(double value) {
    // The comparison holds for both zeros, so -0.0 (bits 0x8000000000000000) gives 0 just as +0.0
    // does. Other values keep their bits, so a NaN matches a NaN with the same bits; with == on
    // doubles such a key would never be found again.
    return std::bit_cast<uint64_t>(value == 0.0 ? 0.0 : value);
}

// What makes one use of a module differ from another. The layout is held,
// so its address cannot be reused by another layout while the entry lives.
struct SpirvModuleKey {
    // Compared and hashed by address: two layout objects with equal contents make two entries.
    Ref<PipelineLayoutBase> layout;
    // The stage is not part of the key, because in WGSL an entry point's name is unique in its
    // module and its declaration fixes the stage.
    std::string entryPoint;
    // The ordered map matters: hashing and equality both walk it in name order, so equal sets of
    // constants give equal sequences. The values are those the pipeline passed, so naming a
    // constant with its default value makes a different key from leaving it out.
    std::map<std::string, double> constants;
    bool emitPointSize = false;
    // Compared whole, though the compilation takes from it just the number of low bits set and
    // whether bit 16 or 17 is set. Masks 0x10001 and 0x10002 therefore get an entry each, with the
    // same offsets in both.
    uint32_t immediateSlotMask = 0;

    template <typename H>
    friend H AbslHashValue(H hash, const SpirvModuleKey& key) {
        // Has to cover no more than operator== compares, and in the same normal form; otherwise
        // two equal keys could hash apart and the lookup would miss.
        hash = H::combine(std::move(hash), key.layout.Get(), key.entryPoint, key.emitPointSize,
                          key.immediateSlotMask, key.constants.size());
        for (const auto& [name, value] : key.constants) {
            hash = H::combine(std::move(hash), name, ConstantBits(value));
        }
        return hash;
    }
    bool operator==(const SpirvModuleKey& other) const {
        // The size check must come before std::equal, whose three-iterator form reads as many
        // elements from the second range as the first one has.
        if (layout.Get() != other.layout.Get() || entryPoint != other.entryPoint ||
            emitPointSize != other.emitPointSize || immediateSlotMask != other.immediateSlotMask ||
            constants.size() != other.constants.size()) {
            return false;
        }
        return std::equal(constants.begin(), constants.end(), other.constants.begin(),
                          [](const auto& a, const auto& b) {
                              return a.first == b.first &&
                                     ConstantBits(a.second) == ConstantBits(b.second);
                          });
    }
};

// Plain data with no destructor of its own: dropping an entry frees the words but not the Vulkan
// handle, which SpirvModuleCache has to destroy.
struct SpirvModuleEntry {
    VkShaderModule module = VK_NULL_HANDLE;
    // Its buffer never moves while the entry lives: pipelines borrow it.
    std::vector<uint32_t> spirv;
    // Kept here because a cache hit builds no request from which it could be worked out again.
    bool hasInputAttachment = false;
};

// The result borrows the entry's words, so it must be made from an entry stored in the map, not
// from a temporary copy.
ShaderStageModule ToStageModule(const SpirvModuleEntry& entry) {
    return {entry.module, entry.spirv.data(), entry.spirv.size(), entry.hasInputAttachment};
}

std::string LumoFailureText(const lumo::Failure& failure) {
    std::ostringstream text;
    text << failure;
    return text.str();
}

// Maps and sets are written sorted by WGSL point, so that the key does not
// depend on hash-map iteration order.
template <typename Map>
std::vector<typename Map::const_iterator> SortedByPoint(const Map& map) {
    // Holds iterators to avoid copying the values, so the map must outlive the result and stay
    // unchanged while it is used.
    std::vector<typename Map::const_iterator> sorted;
    for (auto it = map.begin(); it != map.end(); ++it) {
        sorted.push_back(it);
    }
    // Orders by group, then by binding: (0, 5) comes before (1, 0). Map keys are unique, so there
    // are no ties whose order could vary.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::pair(a->first.group, a->first.binding) <
               std::pair(b->first.group, b->first.binding);
    });
    return sorted;
}

// The leading count keeps neighbouring maps apart: one uniform entry followed by no storage
// entries writes 1, entry, 0, while the reverse writes 0, 1, entry.
void StreamInBindingMap(CacheKey* key, const BindingMap& map) {
    key->WriteU64(map.size());
    for (const auto& it : SortedByPoint(map)) {
        key->WriteU32(it->first.group);
        key->WriteU32(it->first.binding);
        key->WriteU32(it->second.group);
        key->WriteU32(it->second.binding);
    }
}

void StreamInByte(CacheKey* key, bool value) {
    *static_cast<uint8_t*>(key->GetSpace(1)) = value ? 1 : 0;
}

// The entry point's bindings moved to (group, binding index in the group's
// layout): the descriptor-set layout binding of each.
MaybeError AddBindingRemapping(const EntryPointMetadata& metadata,
                               const PipelineLayoutBase* layout,
                               lumo::spirv::writer::Options* options) {
    lumo::spirv::writer::Bindings& bindings = options->bindings;
    const BindGroupMask& mask = layout->GetBindGroupLayoutsMask();
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (!mask[group]) {
            continue;
        }
        const auto* groupLayout =
            static_cast<const BindGroupLayout*>(layout->GetBindGroupLayout(group));
        const auto& bindingMap = groupLayout->GetBindingMap();
        // WGSL binding numbers may be sparse; the layout's map turns them into the indexes that
        // the descriptor-set layout uses.
        auto indexOf = [&](BindingNumber number) -> std::optional<BindingIndex> {
            auto it = bindingMap.find(number);
            if (it == bindingMap.end()) {
                return std::nullopt;
            }
            return it->second;
        };
        for (const auto& entry : metadata.bindings[group]) {
            const BindingNumber number = entry.first;
            const ShaderBindingInfo& shaderBinding = entry.second;
            const WgslBindingPoint wgsl{group, number};
            std::optional<BindingIndex> index = indexOf(number);
            // Tables filled so far stay in options, but BuildSpirvCompilationRequest passes the
            // error on and drops the whole request.
            if (!index) {
                return VELT_VALIDATION_ERROR(
                    "Binding %u of group %u used by the entry point is not in the pipeline "
                    "layout.",
                    number, group);
            }
            // The group number becomes the descriptor set. If the layout gives binding 7 of group
            // 1 the index 1, then @group(1) @binding(7) is written as set 1, binding 1.
            const WriterBindingInfo spirv{group, *index};
            // The writer has one table per kind of resource, so the variant's type picks the table
            // at compile time.
            std::visit(
                [&](const auto& info) {
                    using T = std::decay_t<decltype(info)>;
                    if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                        // Both internal storage types share the storage table with the public
                        // ones; a buffer of any other type gets no entry.
                        if (info.type == wgpu::BufferBindingType::Uniform) {
                            bindings.uniform.try_emplace(wgsl, spirv);
                        } else if (info.type == wgpu::BufferBindingType::Storage ||
                                   info.type == wgpu::BufferBindingType::ReadOnlyStorage ||
                                   info.type == kInternalStorageBufferType ||
                                   info.type == kInternalReadOnlyStorageBufferType) {
                            bindings.storage.try_emplace(wgsl, spirv);
                        }
                    } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                        bindings.sampler.try_emplace(wgsl, spirv);
                    } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                        WriterBindingInfo target = spirv;
                        // A texture paired with a static sampler takes the sampler's slot: with
                        // the texture at index 2 and the sampler at 3, both WGSL points end up at
                        // binding 3 of the set. The point is recorded in shared_spirv_bindings to
                        // mark that overlap as intended.
                        if (std::optional<BindingIndex> sampler =
                                groupLayout->GetStaticSamplerIndexForTexture(*index)) {
                            target.binding = *sampler;
                            options->shared_spirv_bindings.insert(wgsl);
                        }
                        bindings.texture.try_emplace(wgsl, target);
                    } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                        bindings.storage_texture.try_emplace(wgsl, spirv);
                    } else if constexpr (std::is_same_v<T, ExternalTextureBindingInfo>) {
                        // Validation made sure the layout expands this binding.
                        const auto& expansions =
                            groupLayout->GetExternalTextureBindingExpansionMap();
                        auto expansion = expansions.find(number);
                        // This return leaves the visitor and not the function: the binding gets no
                        // entry and the loop goes on with the next one.
                        if (expansion == expansions.end()) {
                            return;
                        }
                        lumo::spirv::writer::ExternalTextureBinding external;
                        // One external texture becomes three bindings. The expansion holds binding
                        // numbers, not indexes, so each goes through indexOf, and the dereferences
                        // rely on the layout's map holding all three.
                        external.metadata = {group, *indexOf(expansion->second.params)};
                        external.plane0 = {group, *indexOf(expansion->second.plane0)};
                        external.plane1 = {group, *indexOf(expansion->second.plane1)};
                        bindings.external_texture.try_emplace(wgsl, external);
                    } else if constexpr (std::is_same_v<T, InputAttachmentBindingInfo>) {
                        bindings.input_attachment.try_emplace(wgsl, spirv);
                    }
                },
                shaderBinding.bindingInfo);
        }
    }
    return {};
}

}  // namespace

// The per-module cache of created VkShaderModules.
class SpirvModuleCache {
  public:
    explicit SpirvModuleCache(Device* device) : mDevice(device) {}

    // Every module goes to the deferred deleter: work in flight may use it.
    ~SpirvModuleCache() {
        std::lock_guard<std::mutex> lock(mMutex);
        DeferredDeleter* deleter = mDevice->GetDeferredDeleter();
        if (deleter == nullptr) {
            return;
        }
        // Taken while mMutex is held, so the order is cache mutex first, deleter mutex second.
        // Code that took them the other way round could deadlock.
        std::lock_guard<std::mutex> deleterLock(mDevice->GetDeferredDeleterMutex());
        for (const auto& [key, entry] : mEntries) {
            deleter->DeferDestruction(entry.module);
        }
    }

    // The returned view is used after the lock is released. That works because entries are not
    // erased or replaced before the cache is destroyed.
    std::optional<ShaderStageModule> Find(const SpirvModuleKey& key) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mEntries.find(key);
        if (it == mEntries.end()) {
            return std::nullopt;
        }
        return ToStageModule(it->second);
    }

    // Keeps the first entry of a key: another thread's module for the same
    // key, made meanwhile, was never used and is destroyed at once.
    ShaderStageModule InsertOrGet(SpirvModuleKey key,
                                  VkShaderModule module,
                                  std::vector<uint32_t> spirv,
                                  bool hasInputAttachment) {
        std::lock_guard<std::mutex> lock(mMutex);
        // When the key is already there, the temporary entry dies with the second copy of the
        // words, and the caller gets the stored handle and words. All threads asking for one key
        // thus end up with the same module.
        auto [it, inserted] = mEntries.try_emplace(
            std::move(key), SpirvModuleEntry{module, std::move(spirv), hasInputAttachment});
        if (!inserted) {
            mDevice->GetFunctions().DestroyShaderModule(mDevice->GetVkDevice(), module, nullptr);
        }
        return ToStageModule(it->second);
    }

    size_t Size() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries.size();
    }

  private:
    // Not owned, and used by the destructor, so the cache has to go before the device does.
    Device* mDevice;
    // Guards mEntries only. It is not held during compilation, so two threads that miss on the
    // same key may both compile it, and InsertOrGet settles which result stays.
    std::mutex mMutex;
    // Growth may move the entries within the table, but a moved vector keeps its heap buffer, so
    // word pointers already given out stay valid.
    absl::flat_hash_map<SpirvModuleKey, SpirvModuleEntry> mEntries;
};

SpirvCompilationRequest::SpirvCompilationRequest() = default;
// Declaring the moves removes the copy operations, so a request can only be handed on, as
// GetHandleAndSpirv does when it gives it up for loading or compiling.
SpirvCompilationRequest::SpirvCompilationRequest(SpirvCompilationRequest&&) = default;
SpirvCompilationRequest& SpirvCompilationRequest::operator=(SpirvCompilationRequest&&) = default;
SpirvCompilationRequest::~SpirvCompilationRequest() = default;

// Writes each variable-length part after its count or presence byte, so that different requests do
// not run together into the same bytes. Any new field or writer option that changes the SPIR-V
// must be added here; otherwise a blob compiled under one setting would be returned for another.
CacheKey SpirvCompilationRequest::CreateCacheKey(const DeviceBase* device) const {
    CacheKey key;
    stream::StreamIn(&key, device->GetCacheKey());
    constexpr char kTypeName[] = "SpirvCompilationRequest";
    std::memcpy(key.GetSpace(sizeof(kTypeName)), kTypeName, sizeof(kTypeName));
    key.WriteU32(static_cast<uint32_t>(stage));
    std::memcpy(key.GetSpace(moduleHash.size()), moduleHash.data(), moduleHash.size());
    // The std::map yields ids in ascending order. Values go in with their raw bits, so -0.0 and
    // +0.0 make two blob keys here, although SpirvModuleKey treats them as one.
    key.WriteU64(overrideValues.size());
    for (const auto& [id, value] : overrideValues) {
        std::memcpy(key.GetSpace(sizeof(id)), &id, sizeof(id));
        std::memcpy(key.GetSpace(sizeof(value)), &value, sizeof(value));
    }
    // The limits do not shape the words, but CompileToSpirv checks the workgroup size against
    // them, and a blob hit skips that check. With the limits, the subgroup size and the
    // subgroup-matrix flag in the key, a hit means the check passed under the same values.
    StreamIn(&key, workgroupLimits);
    key.WriteU32(maxSubgroupSize);
    key.WriteString(entryPointName);
    StreamInByte(&key, usesSubgroupMatrix);

    const lumo::spirv::writer::Options& options = writerOptions;
    key.WriteString(options.entry_point_name);
    StreamInBindingMap(&key, options.bindings.uniform);
    StreamInBindingMap(&key, options.bindings.storage);
    StreamInBindingMap(&key, options.bindings.texture);
    StreamInBindingMap(&key, options.bindings.storage_texture);
    StreamInBindingMap(&key, options.bindings.sampler);
    key.WriteU64(options.bindings.external_texture.size());
    // Each entry gives eight words: the WGSL point, then the group and binding of the metadata,
    // plane 0 and plane 1.
    for (const auto& it : SortedByPoint(options.bindings.external_texture)) {
        const lumo::spirv::writer::ExternalTextureBinding& external = it->second;
        for (uint32_t word :
             {it->first.group, it->first.binding, external.metadata.group,
              external.metadata.binding, external.plane0.group, external.plane0.binding,
              external.plane1.group, external.plane1.binding}) {
            key.WriteU32(word);
        }
    }
    StreamInBindingMap(&key, options.bindings.input_attachment);
    // Copied out and sorted so that the key does not depend on the order in which the set yields
    // its points.
    std::vector<WgslBindingPoint> shared(options.shared_spirv_bindings.begin(),
                                         options.shared_spirv_bindings.end());
    std::sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
        return std::pair(a.group, a.binding) < std::pair(b.group, b.binding);
    });
    key.WriteU64(shared.size());
    for (const WgslBindingPoint& point : shared) {
        key.WriteU32(point.group);
        key.WriteU32(point.binding);
    }

    // A flag is known only by its position in this list, so reordering the list changes the keys
    // and turns blobs already stored into misses.
    for (bool value :
         {options.omit_debug_names, options.disable_robustness, options.disable_image_robustness,
          options.disable_runtime_sized_array_index_clamping, options.disable_workgroup_init,
          options.use_demote_to_helper_invocation_extension,
          options.use_zero_initialize_workgroup_memory_extension,
          options.use_storage_input_output_16, options.emit_vertex_point_size,
          options.pass_matrix_by_pointer, options.polyfill_packed_4x8_dot_product,
          options.polyfill_pack_unpack_4x8_norm, options.disable_polyfills_on_integer_div_and_mod,
          options.use_vulkan_memory_model}) {
        StreamInByte(&key, value);
    }
    // The presence byte tells a request without offsets from one whose offsets happen to be zero.
    StreamInByte(&key, options.depth_range_offsets.has_value());
    if (options.depth_range_offsets) {
        key.WriteU32(options.depth_range_offsets->min);
        key.WriteU32(options.depth_range_offsets->max);
    }
    return key;
}

ResultOrError<SpirvCompilationRequest> BuildSpirvCompilationRequest(
    Device* device,
    SingleShaderStage stage,
    const ProgrammableStage& programmableStage,
    const PipelineLayoutBase* layout,
    bool emitPointSize,
    uint32_t immediateSlotMask) {
    ShaderModuleBase* module = programmableStage.module.Get();
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, module->GetEntryPoint(programmableStage.entryPoint));

    SpirvCompilationRequest request;
    request.stage = stage;
    request.moduleHash = module->GetContentDigest();
    request.program = module->UseLumoProgram();
    // A plain pointer that takes no reference; the module has to be kept alive elsewhere until the
    // request is done with.
    request.module = module;
    request.entryPointName = programmableStage.entryPoint;
    request.usesSubgroupMatrix = metadata->usesSubgroupMatrix;
    request.platform = device->GetPlatform();

    lumo::spirv::writer::Options& options = request.writerOptions;
    VELT_TRY(AddBindingRemapping(*metadata, layout, &options));

    // BuildOverrideIdValueMap needs both the metadata and the constants in one ProgrammableStage,
    // so a temporary one is filled with just those two. It turns constants keyed by string into
    // values keyed by numeric id, which is the form the substitution takes.
    if (!metadata->overrides.empty()) {
        ProgrammableStage withMetadata;
        withMetadata.metadata = metadata;
        withMetadata.constants = programmableStage.constants;
        for (const auto& [id, value] : BuildOverrideIdValueMap(withMetadata)) {
            request.overrideValues[id] = value;
        }
    }
    request.workgroupLimits = WorkgroupLimits::FromLimits(device->GetLimits());
    request.adapterWorkgroupLimits = WorkgroupLimits::FromLimits(device->GetAdapter()->GetLimits());
    request.maxSubgroupSize = device->GetPhysicalDevice()->GetSubgroupMaxSize();

    options.entry_point_name = kVulkanEntryPointName;
    // Inverted on purpose: debug names stay in the SPIR-V only when symbol renaming is disabled.
    options.omit_debug_names = !device->IsToggleEnabled(Toggle::DisableSymbolRenaming);
    options.disable_robustness = device->IsToggleEnabled(Toggle::DisableRobustness);
    options.disable_image_robustness = device->IsToggleEnabled(Toggle::VulkanUseImageRobustAccess2);
    options.disable_runtime_sized_array_index_clamping =
        device->IsToggleEnabled(Toggle::VulkanUseBufferRobustAccess2);
    options.disable_workgroup_init = device->IsToggleEnabled(Toggle::DisableWorkgroupInit);
    options.use_demote_to_helper_invocation_extension =
        device->IsToggleEnabled(Toggle::VulkanUseDemoteToHelperInvocationExtension);
    options.use_zero_initialize_workgroup_memory_extension =
        device->IsToggleEnabled(Toggle::UseVulkanZeroInitializeWorkgroupMemoryExtension);
    options.use_storage_input_output_16 =
        device->IsToggleEnabled(Toggle::VulkanUseStorageInputOutput16);
    options.emit_vertex_point_size = emitPointSize;
    options.polyfill_packed_4x8_dot_product =
        device->IsToggleEnabled(Toggle::PolyfillPacked4x8DotProduct);
    options.polyfill_pack_unpack_4x8_norm =
        device->IsToggleEnabled(Toggle::PolyfillPackUnpack4x8Norm);
    options.disable_polyfills_on_integer_div_and_mod =
        device->IsToggleEnabled(Toggle::DisablePolyfillsOnIntegerDivAndMod);
    options.use_vulkan_memory_model = device->IsToggleEnabled(Toggle::UseVulkanMemoryModel);
    constexpr uint32_t kDepthRangeBits = (1u << 16) | (1u << 17);
    // Either bit alone turns on both offsets. Immediate words are packed, so set bits are counted
    // rather than the highest one taken: mask 0x30005 has two application words, which gives min =
    // 4 * 2 = 8 and max = 12.
    if (immediateSlotMask & kDepthRangeBits) {
        // The two clamp values follow the application's immediate words.
        const uint32_t min = 4 * static_cast<uint32_t>(std::popcount(immediateSlotMask & 0xFFFFu));
        options.depth_range_offsets = lumo::spirv::writer::DepthRangeOffsets{min, min + 4};
    }
    return request;
}

Blob SerializeSpirvCompilationResult(const SpirvCompilationResult& result) {
    const uint64_t count = result.spirv.size();
    // Three words make a blob of 8 + 3 * 4 = 20 bytes, in the byte order of the host.
    Blob blob = CreateBlob(sizeof(count) + count * sizeof(uint32_t));
    std::memcpy(blob.Data(), &count, sizeof(count));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) {
        std::memcpy(blob.Data() + sizeof(count), result.spirv.data(), count * sizeof(uint32_t));
    }
    return blob;
}

ResultOrError<SpirvCompilationResult> DecodeSpirvCompilationResult(Blob blob) {
    // Read before the blob is moved into the source on the next line.
    const size_t size = blob.Size();
    stream::BlobSource source(std::move(blob));
    uint64_t count = 0;
    // Has to succeed before the size is used below: once the eight count bytes have been read,
    // size - 8 cannot wrap round.
    VELT_TRY(stream::StreamOut(&source, &count));
    // Keeps count * 4 within 64 bits; a count of 2^62 would wrap to 0 bytes. The following check
    // divides instead of multiplying, so it cannot overflow either.
    if (count >= 0x3FFFFFFFFFFFFFFFull) {
        return VELT_VALIDATION_ERROR("Trying to reserve a vector of size larger than max_size");
    }
    // A corrupt count must not reserve memory the blob cannot fill.
    if (count > (size - sizeof(count)) / sizeof(uint32_t)) {
        // A 20-byte blob has room for (20 - 8) / 4 = 3 words, so a stated count of 4 ends here.
        return VELT_VALIDATION_ERROR("Out of bounds.");
    }
    SpirvCompilationResult result;
    result.spirv.resize(count);
    if (count != 0) {
        std::span<const uint8_t> words;
        VELT_TRY_ASSIGN(words, source.Read(count * sizeof(uint32_t)));
        // Copied as bytes, so the words need no particular alignment inside the blob.
        std::memcpy(result.spirv.data(), words.data(), words.size());
    }
    return result;
}

namespace {

// Lumo's lowering (once per program, copied per entry point), the two transforms and the
// writer, each timed, then the workgroup check of compute stages (after override substitution,
// which may set the workgroup size).
ResultOrError<SpirvCompilationResult> CompileToSpirv(SpirvCompilationRequest request) {
    platform::Platform* platform = request.platform;
    VELT_TRACE_SCOPE(platform, General, "lumo::spirv::writer::Generate()");

    Ref<LumoProgram> program;
    // The reference is held to the end of the function, so the program stays alive while the
    // module lowered from it is transformed.
    VELT_TRY_ASSIGN(program, request.module->GetLumoProgram());

    platform::ScopedTimer timer(platform);
    // The program is lowered once for all the module's pipelines; each takes a copy of what its
    // entry point reaches.
    auto lowered = program->LoweredModuleForEntryPoint(request.entryPointName);
    timer.Record("ShaderModuleProgramToIR");
    VELT_INVALID_IF(lowered != lumo::Success, "An error occurred while generating Lumo IR\n%s",
                    lowered.Failure());
    // The module is used where it lies: moving it would walk every type, constant and name.
    lumo::core::ir::Module& ir = lowered.Get();

    // Restarted before each step, so that a recorded time leaves out the error checks and set-up
    // between steps. Recording comes before the check, so failed steps are timed too.
    timer.Restart();
    // Comes before the substitution because overrideValues was built from this one entry point's
    // metadata; overrides used only by other entry points have no values there.
    auto single = lumo::core::ir::transform::SingleEntryPoint(ir, request.entryPointName);
    timer.Record("ShaderModuleSingleEntryPoint");
    VELT_INVALID_IF(single != lumo::Success, "Pipeline single entry point (IR) failed:\n%s",
                    LumoFailureText(single.Failure()));

    lumo::core::ir::transform::SubstituteOverridesConfig config;
    config.map.insert(request.overrideValues.begin(), request.overrideValues.end());
    timer.Restart();
    auto substituted = lumo::core::ir::transform::SubstituteOverrides(ir, config);
    timer.Record("ShaderModuleSubstituteOverrides");
    VELT_INVALID_IF(substituted != lumo::Success, "Pipeline override substitution (IR) failed:\n%s",
                    LumoFailureText(substituted.Failure()));

    timer.Restart();
    // The entry point's copy is not used again: a large one is freed before its words are encoded.
    auto generated = lumo::spirv::writer::Generate(std::move(ir), request.writerOptions);
    timer.Record("ShaderModuleGenerateSPIRV");
    VELT_INVALID_IF(generated != lumo::Success, "An error occurred while generating SPIR-V\n%s",
                    LumoFailureText(generated.Failure()));
    lumo::spirv::writer::Output output = generated.Move();

    if (request.stage == SingleShaderStage::Compute) {
        const auto& workgroup = output.workgroup_info;
        WorkgroupSize checked;
        // The call is made for its error; the size it returns is not used. An error leaves the
        // function before there is a result, so words that failed the check never reach the blob
        // cache.
        VELT_TRY_ASSIGN(checked, ValidateComputeStageWorkgroupSize(
                                     workgroup.x, workgroup.y, workgroup.z, workgroup.storage_size,
                                     request.usesSubgroupMatrix, request.maxSubgroupSize,
                                     request.workgroupLimits, request.adapterWorkgroupLimits));
    }
    // Only the words are kept. The workgroup information is dropped, so a result read back from a
    // blob and a fresh one hold the same data.
    return SpirvCompilationResult{std::move(output.spirv)};
}

}  // namespace

ResultOrError<Ref<ShaderModule>> ShaderModule::Create(
    Device* device,
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    // Construction is split in two because a constructor cannot return an error. The reference is
    // taken first, so a failing InitializeBase releases the half-built module on return.
    Ref<ShaderModule> module = AcquireRef(new ShaderModule(device, descriptor, internalExtensions));
    VELT_TRY(module->InitializeBase(std::move(program), compilationMessages));
    return module;
}

ShaderModule::ShaderModule(Device* device,
                           const Unpacked<ShaderModuleDescriptor>& descriptor,
                           InternalExtensions internalExtensions)
    : ShaderModuleBase(device, descriptor, std::move(internalExtensions)),
      mSpirvModuleCache(std::make_unique<SpirvModuleCache>(device)) {}

// Defined here because the header only declares SpirvModuleCache, and unique_ptr needs the
// complete type to delete it.
ShaderModule::~ShaderModule() = default;

Device* ShaderModule::ToBackend() const {
    // The cast holds because the constructor accepts only a Vulkan Device.
    return static_cast<Device*>(GetDevice());
}

void ShaderModule::DestroyImpl() {
    ShaderModuleBase::DestroyImpl();
    // Runs the cache's destructor, which hands the handles to the deferred deleter and frees the
    // words, so every ShaderStageModule given out loses its spirv pointer here. Later calls see
    // the null pointer: GetHandleAndSpirv fails and the count is 0.
    mSpirvModuleCache = nullptr;
}

size_t ShaderModule::GetCachedModuleCountForTesting() const {
    return mSpirvModuleCache != nullptr ? mSpirvModuleCache->Size() : 0;
}

ResultOrError<ShaderStageModule> ShaderModule::GetHandleAndSpirv(
    SingleShaderStage stage,
    const ProgrammableStage& programmableStage,
    PipelineLayoutBase* layout,
    bool emitPointSize,
    uint32_t immediateSlotMask) {
    Device* device = ToBackend();
    platform::Platform* platform = device->GetPlatform();
    VELT_TRACE_SCOPE(platform, General, "ShaderModuleVk::GetHandleAndSpirv");
    VELT_INVALID_IF(mSpirvModuleCache == nullptr, "The shader module is destroyed.");

    // Built from the raw arguments, so that a hit costs neither a metadata lookup nor a request.
    SpirvModuleKey key{layout, programmableStage.entryPoint, programmableStage.constants,
                       emitPointSize, immediateSlotMask};
    if (std::optional<ShaderStageModule> found = mSpirvModuleCache->Find(key)) {
        return *found;
    }

    SpirvCompilationRequest request;
    VELT_TRY_ASSIGN(request, BuildSpirvCompilationRequest(device, stage, programmableStage, layout,
                                                          emitPointSize, immediateSlotMask));
    // Must be read now, since the request is moved away in the call below.
    const bool hasInputAttachment = !request.writerOptions.bindings.input_attachment.empty();

    CachedResult<SpirvCompilationResult> compiled;
    // Gives back the words, the blob key and whether they came from the cache. The decoder runs on
    // a blob that was found, CompileToSpirv when there is none to use.
    VELT_TRY_ASSIGN(compiled, LoadCachedOrRun<SpirvCompilationResult>(
                                  device, std::move(request), DecodeSpirvCompilationResult,
                                  CompileToSpirv, "Vulkan.CompileShaderToSPIRV"));
    // Refers to the vector inside compiled, which the last statement moves into the cache; nothing
    // after that move may use it.
    const std::vector<uint32_t>& words = compiled.value.spirv;
    // Cached words are checked as well: a blob cache may hand back anything.
    VELT_TRY(ValidateSpirv(device, words.data(), words.size(),
                           device->IsToggleEnabled(Toggle::DumpShaders)));

    VkShaderModuleCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan wants the size in bytes, not words.
    createInfo.codeSize = words.size() * sizeof(uint32_t);
    createInfo.pCode = words.data();
    VkShaderModule handle = VK_NULL_HANDLE;
    VkResult result;
    {
        platform::ScopedTimer timer(platform);
        VELT_TRACE_SCOPE(platform, General, "vkCreateShaderModule");
        result = device->GetFunctions().CreateShaderModule(device->GetVkDevice(), &createInfo,
                                                           nullptr, &handle);
        timer.Record("Vulkan.CreateShaderModule");
    }
    VELT_TRY(CheckVkSuccessImpl(result, "CreateShaderModule"));
    // A null handle despite a success code gives an empty stage, and neither cache keeps anything
    // for it.
    if (handle == VK_NULL_HANDLE) {
        return ShaderStageModule{};
    }

    // Only SPIR-V that validated and that the driver took is stored.
    if (!compiled.fromCache) {
        // Words that came from the blob cache are not written back. This has to happen before
        // InsertOrGet, which takes the words out of compiled.
        device->GetBlobCache()->Store(compiled.key,
                                      SerializeSpirvCompilationResult(compiled.value));
    }
    // Named before it is inserted: if another thread's module for the key is already stored,
    // InsertOrGet destroys this handle, and naming it afterwards would touch a dead object.
    device->NameObject(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(handle),
                       "Velt_ShaderModule", GetLabel());
    return mSpirvModuleCache->InsertOrGet(std::move(key), handle, std::move(compiled.value.spirv),
                                          hasInputAttachment);
}

}  // namespace velt::native::vulkan
