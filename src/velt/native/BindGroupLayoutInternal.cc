// Building an internal bind group layout: external-texture expansion, the
// binding order, counts, the binding-data block, content hash and equality.
#include "velt/native/BindGroupLayoutInternal.h"

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "velt/native/Device.h"
#include "velt/native/Formatter.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Sampler.h"

namespace velt::native {

namespace {

// Looks at the raw buffer type only. Undefined also counts as a buffer, because only
// BindingNotUsed means that the member is unset. MakeBindingInfo uses the same test first, so the
// two agree on which entries are buffers.
bool IsBufferEntry(const BindGroupLayoutEntry& entry) {
    return ReadEnumBits<wgpu::BufferBindingType>(entry.buffer.type) !=
           wgpu::BufferBindingType::BindingNotUsed;
}

// One entry of the working list with its binding info, made once so that
// sorting compares records instead of rebuilding them.
struct WorkingEntry {
    // Refers to an entry of the descriptor or of Build's expansion list, so a record must not
    // outlive the call to Build.
    Unpacked<BindGroupLayoutEntry> entry;
    // Moved into mBindingInfo at the end of Build, once the sort no longer needs it.
    BindingInfo info;
};

// Whether `a` goes before `b`: dynamic-offset buffers by binding number, the
// other buffers, then every other kind, each kind by visibility, its own
// keys and finally the binding number.
bool CompareLayoutEntries(const WorkingEntry& a, const WorkingEntry& b) {
    // A strict ordering must never put an element before itself. The keys below would also find a
    // tie, so this only saves the work.
    if (&a == &b) {
        return false;
    }
    const bool aIsBuffer = IsBufferEntry(*a.entry.GetRoot());
    const bool bIsBuffer = IsBufferEntry(*b.entry.GetRoot());
    // Buffers take the lowest indices. The block's bufferData part has elements for buffers only,
    // so a buffer's index can serve as its element number there too.
    if (aIsBuffer != bIsBuffer) {
        return aIsBuffer;
    }
    if (aIsBuffer) {
        const bool aDynamic = a.entry->buffer.hasDynamicOffset != 0;
        const bool bDynamic = b.entry->buffer.hasDynamicOffset != 0;
        // Among buffers the dynamic ones come first, which gives them indices 0 to
        // GetDynamicBufferCount() - 1.
        if (aDynamic != bDynamic) {
            return aDynamic;
        }
        // WebGPU hands over dynamic offsets in increasing binding number, so visibility and size
        // must not affect this order. With dynamic buffers at bindings 7 and 2 and a plain one at
        // 0, the sorted order is 2, 7, 0, and the dynamic buffers get indices 0 and 1.
        if (aDynamic) {
            return a.entry->binding < b.entry->binding;
        }
    }
    const BindingInfoType aType = GetBindingInfoType(a.info);
    const BindingInfoType bType = GetBindingInfoType(b.info);
    // The kinds follow the numeric order of BindingInfoType, so reordering that enum changes the
    // binding indices.
    if (aType != bType) {
        return aType < bType;
    }
    if (a.info.visibility != b.info.visibility) {
        // The stage mask is compared as a plain number: Vertex | Fragment is 3 and goes before
        // Compute, which is 4.
        return static_cast<uint64_t>(a.info.visibility) < static_cast<uint64_t>(b.info.visibility);
    }
    switch (aType) {
        case BindingInfoType::Buffer: {
            const auto& x = std::get<BufferBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<BufferBindingInfo>(b.info.bindingLayout);
            // The buffer type is no key here: a uniform and a storage buffer with the same
            // visibility and minimum size are ordered by binding number alone.
            if (x.minBindingSize != y.minBindingSize) {
                return x.minBindingSize < y.minBindingSize;
            }
            break;
        }
        case BindingInfoType::Sampler: {
            const auto& x = std::get<SamplerBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<SamplerBindingInfo>(b.info.bindingLayout);
            if (x.type != y.type) {
                return x.type < y.type;
            }
            break;
        }
        case BindingInfoType::Texture: {
            const auto& x = std::get<TextureBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<TextureBindingInfo>(b.info.bindingLayout);
            if (x.multisampled != y.multisampled) {
                // The two flags differ at this point, so this puts the single-sampled texture
                // first.
                return !x.multisampled;
            }
            if (x.viewDimension != y.viewDimension) {
                return x.viewDimension < y.viewDimension;
            }
            if (x.sampleType != y.sampleType) {
                return x.sampleType < y.sampleType;
            }
            break;
        }
        case BindingInfoType::StorageTexture: {
            const auto& x = std::get<StorageTextureBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<StorageTextureBindingInfo>(b.info.bindingLayout);
            if (x.access != y.access) {
                return x.access < y.access;
            }
            if (x.viewDimension != y.viewDimension) {
                return x.viewDimension < y.viewDimension;
            }
            if (x.format != y.format) {
                return x.format < y.format;
            }
            break;
        }
        case BindingInfoType::StaticSampler: {
            const auto& x = std::get<StaticSamplerBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<StaticSamplerBindingInfo>(b.info.bindingLayout);
            if (x.sampler.Get() != y.sampler.Get()) {
                // The built-in < gives no guaranteed order for pointers to unrelated objects,
                // while std::less does, and std::sort needs a consistent one. The order follows
                // addresses, so it can vary from one run to the next.
                return std::less<const SamplerBase*>()(x.sampler.Get(), y.sampler.Get());
            }
            break;
        }
        case BindingInfoType::InputAttachment: {
            const auto& x = std::get<InputAttachmentBindingInfo>(a.info.bindingLayout);
            const auto& y = std::get<InputAttachmentBindingInfo>(b.info.bindingLayout);
            if (x.sampleType != y.sampleType) {
                return x.sampleType < y.sampleType;
            }
            break;
        }
        case BindingInfoType::ExternalTexture:
            // Expanded before sorting; never in the working list.
            break;
    }
    // Binding numbers are unique in a validated descriptor, and the generated ones lie above them,
    // so no two records tie. That matters because std::sort is not stable: the result depends on
    // the records alone and not on their order in the working list.
    return a.info.binding < b.info.binding;
}

// Every 8 bytes of a block hold either a reference or a 64-bit value.
constexpr size_t kBufferBindingDataSize = sizeof(BufferBindingData);
// A multiple of 8 keeps the references that follow the buffer data aligned for every buffer count.
static_assert(kBufferBindingDataSize == 16);
// Keeps the 64-bit sizes after the references aligned: three references of 4 bytes would end at
// byte 12, three of 8 bytes end at 24.
static_assert(sizeof(Ref<ObjectBase>) == 8);

}  // namespace

// The first member in use decides the kind, tested in the order buffer, sampler, texture, storage
// texture, static sampler. Validation lets exactly one member through, so the order only matters
// when validation is off. With none of them set, bindingLayout keeps its default value. External
// textures are not handled here, since Build replaces them first.
BindingInfo MakeBindingInfo(const Unpacked<BindGroupLayoutEntry>& entry) {
    BindingInfo info;
    info.binding = entry->binding;
    info.visibility = static_cast<wgpu::ShaderStage>(entry->visibility);
    const auto bufferType = ReadEnumBits<wgpu::BufferBindingType>(entry->buffer.type);
    const auto samplerType = ReadEnumBits<wgpu::SamplerBindingType>(entry->sampler.type);
    const auto sampleType = ReadEnumBits<wgpu::TextureSampleType>(entry->texture.sampleType);
    const auto access = ReadEnumBits<wgpu::StorageTextureAccess>(entry->storageTexture.access);
    if (bufferType != wgpu::BufferBindingType::BindingNotUsed) {
        BufferBindingInfo buffer;
        // Undefined means a member that is in use with its type left open, unlike BindingNotUsed.
        // Resolving it here makes a layout written with Undefined hash and compare equal to one
        // that spells out Uniform.
        buffer.type = bufferType == wgpu::BufferBindingType::Undefined
                          ? wgpu::BufferBindingType::Uniform
                          : bufferType;
        buffer.minBindingSize = entry->buffer.minBindingSize;
        buffer.hasDynamicOffset = entry->buffer.hasDynamicOffset != 0;
        info.bindingLayout = buffer;
    } else if (samplerType != wgpu::SamplerBindingType::BindingNotUsed) {
        SamplerBindingInfo sampler;
        sampler.type = samplerType == wgpu::SamplerBindingType::Undefined
                           ? wgpu::SamplerBindingType::Filtering
                           : samplerType;
        info.bindingLayout = sampler;
    } else if (sampleType != wgpu::TextureSampleType::BindingNotUsed) {
        const wgpu::TextureSampleType defaultedSampleType =
            sampleType == wgpu::TextureSampleType::Undefined ? wgpu::TextureSampleType::Float
                                                             : sampleType;
        const auto viewDimension =
            ReadEnumBits<wgpu::TextureViewDimension>(entry->texture.viewDimension);
        // The internal view dimension is only a marker that selects the input attachment kind. It
        // is not stored, and the multisampled flag is dropped with it.
        if (viewDimension == kInternalInputAttachmentViewDimension) {
            info.bindingLayout = InputAttachmentBindingInfo{defaultedSampleType};
        } else {
            TextureBindingInfo texture;
            texture.sampleType = defaultedSampleType;
            texture.viewDimension = viewDimension == wgpu::TextureViewDimension::Undefined
                                        ? wgpu::TextureViewDimension::e2D
                                        : viewDimension;
            texture.multisampled = entry->texture.multisampled != 0;
            info.bindingLayout = texture;
        }
    } else if (access != wgpu::StorageTextureAccess::BindingNotUsed) {
        StorageTextureBindingInfo storage;
        // The format is copied as it is; unlike the view dimension and the access it gets no
        // default.
        storage.format = ReadEnumBits<wgpu::TextureFormat>(entry->storageTexture.format);
        const auto viewDimension =
            ReadEnumBits<wgpu::TextureViewDimension>(entry->storageTexture.viewDimension);
        storage.viewDimension = viewDimension == wgpu::TextureViewDimension::Undefined
                                    ? wgpu::TextureViewDimension::e2D
                                    : viewDimension;
        storage.access = access == wgpu::StorageTextureAccess::Undefined
                             ? wgpu::StorageTextureAccess::WriteOnly
                             : access;
        info.bindingLayout = storage;
    } else if (const StaticSamplerBindingLayout* staticSampler =
                   entry.Get<StaticSamplerBindingLayout>()) {
        // The sampler is kept in a Ref, so it lives as long as the binding info, and the pointer
        // that sorting and IsLayoutEqual compare stays valid.
        info.bindingLayout =
            StaticSamplerBindingInfo(Ref<SamplerBase>(FromAPI(staticSampler->sampler)),
                                     staticSampler->sampledTextureBinding);
    }
    return info;
}

BindGroupLayoutInternalBase::BindGroupLayoutInternalBase(
    DeviceBase* device,
    const BindGroupLayoutDescriptor* descriptor)
    : ApiObjectBase(device, descriptor->label) {
    Build(descriptor);
    // Comes after Build, so that the device's list never holds a layout whose bindings are not
    // filled in yet.
    TrackInDevice();
}

BindGroupLayoutInternalBase::BindGroupLayoutInternalBase(
    DeviceBase* device,
    const BindGroupLayoutDescriptor* descriptor,
    UntrackedTag)
    : ApiObjectBase(device, descriptor->label) {
    // The same Build as for a tracked layout, so the blueprint gets the hash and the bindings of
    // the layout it is looked up for.
    Build(descriptor);
}

BindGroupLayoutInternalBase::~BindGroupLayoutInternalBase() = default;

// Runs once, from a constructor, while the members are still empty. It turns the entries into
// working records, sorts them, and then stores them so that the sorted position becomes the
// BindingIndex. The hash, the equality and the layout of the data block all build on that order.
void BindGroupLayoutInternalBase::Build(const BindGroupLayoutDescriptor* descriptor) {
    // An external texture counts once here but three times in GetBindingCount(): with one external
    // texture and one sampler this is 2 and the binding count is 4.
    mUnexpandedBindingCount = static_cast<uint32_t>(descriptor->entryCount);

    // The entries that replace external textures live in a list so that
    // their addresses stay put while the working list grows.
    std::list<BindGroupLayoutEntry> expansionStorage;
    std::vector<WorkingEntry> working;
    // Only a starting size, as each external texture adds three records for one entry. The vector
    // may still grow, which moves the records but not the entries they refer to.
    working.reserve(descriptor->entryCount);
    // Validated binding numbers are below this limit, so numbers handed out from here upward
    // cannot collide with the application's own.
    BindingNumber nextBinding = kMaxBindingsPerBindGroup;

    // `entry` must stay in place until Build ends, which holds for the descriptor's array and for
    // nodes of the list but not for a local variable.
    auto appendEntry = [&](const BindGroupLayoutEntry& entry) {
        Unpacked<BindGroupLayoutEntry> unpacked = Unpack(&entry);
        BindingInfo info = MakeBindingInfo(unpacked);
        working.push_back({unpacked, std::move(info)});
    };
    auto makeExpansionEntry = [&](BindingNumber binding, WGPUShaderStage visibility) {
        // Zeroed, so that no binding kind is in use yet. The caller then sets either the texture
        // sample type or the buffer type, and that one field decides the kind in MakeBindingInfo.
        BindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        return entry;
    };

    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        const BindGroupLayoutEntry& entry = descriptor->entries[i];
        Unpacked<BindGroupLayoutEntry> unpacked = Unpack(&entry);
        if (unpacked.Get<ExternalTextureBindingLayout>() != nullptr) {
            // An external texture takes its full share of the per-stage
            // limits: four sampled textures and a sampler per visible stage,
            // of which the replacement bindings count two textures below.
            const auto visibility = static_cast<wgpu::ShaderStage>(entry.visibility);
            constexpr wgpu::ShaderStage kStages[kNumStages] = {
                wgpu::ShaderStage::Vertex, wgpu::ShaderStage::Fragment, wgpu::ShaderStage::Compute};
            for (uint32_t stage = 0; stage < kNumStages; ++stage) {
                // Only visible stages are charged. An external texture visible to Vertex and
                // Fragment gives each of them two textures here and two more from its planes, four
                // in all, plus one sampler; Compute stays unchanged.
                if ((visibility & kStages[stage]) != wgpu::ShaderStage::None) {
                    mBindingCounts.perStage[stage].sampledTextureCount += 2;
                    mBindingCounts.perStage[stage].samplerCount += 1;
                }
            }

            // The first plane keeps the application's binding number, so looking that number up in
            // the binding map still finds a binding.
            BindGroupLayoutEntry& plane0 =
                expansionStorage.emplace_back(makeExpansionEntry(entry.binding, entry.visibility));
            plane0.texture.sampleType = WGPUTextureSampleType_Float;
            BindGroupLayoutEntry& plane1 =
                expansionStorage.emplace_back(makeExpansionEntry(nextBinding, entry.visibility));
            plane1.texture.sampleType = WGPUTextureSampleType_Float;
            BindGroupLayoutEntry& params = expansionStorage.emplace_back(
                makeExpansionEntry(nextBinding + 1, entry.visibility));
            params.buffer.type = WGPUBufferBindingType_Uniform;
            // The records are appended only once the type fields are set, because appendEntry
            // builds the BindingInfo at once.
            appendEntry(plane0);
            appendEntry(plane1);
            appendEntry(params);

            // Keyed by the application's number, which leads to all three replacements.
            mExternalTextureBindingExpansionMap.try_emplace(
                entry.binding,
                ExternalTextureBindingExpansion{entry.binding, nextBinding, nextBinding + 1});
            // Two new numbers are used per external texture, as the first plane reuses the old
            // one. With a limit of N, the first external texture gets N and N + 1, the second N +
            // 2 and N + 3.
            nextBinding += 2;
            // The external entry itself is not appended, so the comparator and MakeBindingInfo
            // never meet one.
            continue;
        }
        const StaticSamplerBindingLayout* staticSampler =
            unpacked.Get<StaticSamplerBindingLayout>();
        if (staticSampler != nullptr &&
            staticSampler->sampledTextureBinding != kNoSampledTextureBinding) {
            // One such sampler is enough to set the flag for the whole layout. Samplers without a
            // texture binding leave it alone.
            mNeedsCrossBindingValidation = true;
        }
        appendEntry(entry);
    }

    // Must come before the loop below, which takes each record's position as its final index.
    std::sort(working.begin(), working.end(), CompareLayoutEntries);

    mBindingInfo.reserve(working.size());
    for (size_t i = 0; i < working.size(); ++i) {
        // Adds to the per-stage counts that the external textures have already raised above, so
        // mBindingCounts must not be reset in between.
        IncrementBindingCounts(&mBindingCounts, working[i].entry);
        // Reads the binding number before the info is moved out of the record. With a sampler at
        // binding 1 and a buffer at binding 5, the buffer sorts first, so the map holds 1 -> 1 and
        // 5 -> 0.
        mBindingMap.try_emplace(working[i].info.binding, static_cast<BindingIndex>(i));
        mBindingInfo.push_back(std::move(working[i].info));
    }
}

ObjectType BindGroupLayoutInternalBase::GetType() const {
    return ObjectType::BindGroupLayoutInternal;
}

DeviceBase* BindGroupLayoutInternalBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

BindingIndex BindGroupLayoutInternalBase::GetBindingIndex(BindingNumber binding) const {
    // For a number that is not in the map, at() throws, or ends the program where exceptions are
    // off; it never adds an entry.
    return mBindingMap.at(binding);
}

// As these buffers are sorted to the front, the sum is also the index of the first binding without
// a dynamic offset.
uint32_t BindGroupLayoutInternalBase::GetDynamicBufferCount() const {
    return mBindingCounts.dynamicUniformBufferCount + mBindingCounts.dynamicStorageBufferCount;
}

bool BindGroupLayoutInternalBase::IsStorageBufferBinding(BindingIndex index) const {
    // Everything but Uniform counts as storage, including the read-only and internal types.
    // Undefined does not turn up, as MakeBindingInfo has replaced it. std::get throws if the
    // binding is not a buffer.
    return std::get<BufferBindingInfo>(mBindingInfo[index].bindingLayout).type !=
           wgpu::BufferBindingType::Uniform;
}

// Must match the walk in ComputeBindingDataPointers. Two buffers, one of them unverified, with a
// sampler and a texture take 16 * 2 + 8 * 4 + 8 * 1 = 72 bytes.
size_t BindGroupLayoutInternalBase::GetBindingDataSize() const {
    return kBufferBindingDataSize * mBindingCounts.bufferCount +
           sizeof(Ref<ObjectBase>) * GetBindingCount() +
           sizeof(uint64_t) * mBindingCounts.unverifiedBufferCount;
}

// Only works out addresses: nothing is constructed or cleared, so the caller has to create the
// references before using them. For two buffers among four bindings, the references start at byte
// 32 and the sizes at byte 64. In an empty layout all three pointers equal `start` and the counts
// are 0.
BindingDataPointers BindGroupLayoutInternalBase::ComputeBindingDataPointers(void* start) const {
    auto* bytes = static_cast<char*>(start);
    BindingDataPointers pointers;
    pointers.bufferData = reinterpret_cast<BufferBindingData*>(bytes);
    pointers.bufferDataCount = mBindingCounts.bufferCount;
    char* bindings = bytes + kBufferBindingDataSize * mBindingCounts.bufferCount;
    pointers.bindings = reinterpret_cast<Ref<ObjectBase>*>(bindings);
    pointers.bindingCount = GetBindingCount();
    // References are 8 bytes, so the sizes already start 8-byte aligned.
    char* sizes = bindings + sizeof(Ref<ObjectBase>) * GetBindingCount();
    pointers.unverifiedBufferSizes = reinterpret_cast<uint64_t*>(sizes);
    pointers.unverifiedBufferSizeCount = mBindingCounts.unverifiedBufferCount;
    return pointers;
}

// Layouts that IsLayoutEqual calls equal must hash the same, so a field may be hashed only if it
// is compared there too. A field added to a binding kind needs a look at both methods.
uint64_t BindGroupLayoutInternalBase::ComputeContentHash() const {
    uint64_t hash = 0;
    // The map runs in increasing binding number, which gives the combining steps a fixed order.
    for (const auto& [binding, index] : mBindingMap) {
        const BindingInfo& info = mBindingInfo[index];
        HashCombine(&hash, binding, index, static_cast<uint64_t>(info.visibility));
        HashCombine(&hash, static_cast<uint32_t>(GetBindingInfoType(info)));
        std::visit(
            [&](const auto& layout) {
                using T = std::decay_t<decltype(layout)>;
                if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                    HashCombine(&hash, layout.hasDynamicOffset, layout.type, layout.minBindingSize);
                } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                    HashCombine(&hash, layout.type);
                } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                    HashCombine(&hash, layout.sampleType, layout.viewDimension,
                                layout.multisampled);
                } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                    HashCombine(&hash, layout.access, layout.format, layout.viewDimension);
                } else if constexpr (std::is_same_v<T, StaticSamplerBindingInfo>) {
                    // Takes the sampler's content hash where IsLayoutEqual compares pointers. The
                    // two fit together because the same sampler object gives the same hash.
                    HashCombine(&hash, layout.sampler->GetContentHash());
                } else {
                    // Left for input attachments. Another kind that lands here compiles only if it
                    // has a sampleType.
                    HashCombine(&hash, layout.sampleType);
                }
            },
            info.bindingLayout);
    }
    return hash;
}

bool BindGroupLayoutInternalBase::IsLayoutEqual(const BindGroupLayoutInternalBase* other) const {
    // Also keeps the index into the other layout's bindings in range below.
    if (GetBindingCount() != other->GetBindingCount()) {
        return false;
    }
    // Both layouts were sorted by the same rules, so bindings can be compared position by position
    // without a search.
    for (BindingIndex i = 0; i < GetBindingCount(); ++i) {
        const BindingInfo& a = mBindingInfo[i];
        const BindingInfo& b = other->mBindingInfo[i];
        // The kinds must match before the visit, since std::get on the other binding would throw
        // for a different kind.
        if (a.visibility != b.visibility || a.bindingLayout.index() != b.bindingLayout.index()) {
            return false;
        }
        const bool sameLayout = std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                const T& y = std::get<T>(b.bindingLayout);
                if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                    return x.type == y.type && x.hasDynamicOffset == y.hasDynamicOffset &&
                           x.minBindingSize == y.minBindingSize;
                } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                    return x.type == y.type;
                } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                    return x.sampleType == y.sampleType && x.viewDimension == y.viewDimension &&
                           x.multisampled == y.multisampled;
                } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                    return x.access == y.access && x.viewDimension == y.viewDimension &&
                           x.format == y.format;
                } else if constexpr (std::is_same_v<T, StaticSamplerBindingInfo>) {
                    // The sampled texture binding is not compared, matching
                    // the hash; the sampler cache makes equal samplers one.
                    return x.sampler.Get() == y.sampler.Get();
                } else {
                    return x.sampleType == y.sampleType;
                }
            },
            a.bindingLayout);
        if (!sameLayout) {
            return false;
        }
    }
    // The loop does not look at binding numbers, so this has to. A uniform buffer at binding 0 and
    // the same one at binding 3 both have index 0 and pass the loop, but the maps 0 -> 0 and 3 ->
    // 0 differ.
    return mBindingMap == other->mBindingMap;
}

std::string BindGroupLayoutInternalBase::EntriesToString() const {
    std::string text = "[";
    bool first = true;
    // Goes through the map because mBindingInfo is in sorted order, not in binding order. An empty
    // layout prints as "[]".
    for (const auto& [binding, index] : mBindingMap) {
        if (!first) {
            text += ", ";
        }
        first = false;
        absl::StrAppendFormat(&text, "%s", &mBindingInfo[index]);
    }
    text += "]";
    return text;
}

void BindGroupLayoutInternalBase::ReduceMemoryUsage() {}

void BindGroupLayoutInternalBase::DestroyImpl() {
    // A layout that is in no cache gets null here and has nothing to erase.
    if (ContentLessObjectCache<BindGroupLayoutInternalBase>* cache = GetCache()) {
        cache->Erase(this);
    }
}

}  // namespace velt::native
