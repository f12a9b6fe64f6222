// Collecting the usages of each synchronization scope while commands are
// encoded.
#include "velt/native/PassResourceUsageTracker.h"

#include <utility>
#include <variant>

#include "velt/native/BindGroup.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Buffer.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

// Gathers which buffers, textures, external textures and queries a synchronization scope uses and
// turns them into usage records. While commands are encoded, usage bits are merged into hash maps
// keyed by raw object pointers, with texture state kept per subresource. An Acquire call moves the
// result out and leaves the tracker empty for further use. Two small ring caches skip repeated
// buffer uses and bind groups, and they have to be reset whenever the maps are emptied. The
// compute tracker instead takes one finished scope per dispatch and collects the resources the
// pass refers to.
static_assert(kInternalStorageBufferUsage == kInternalStorageUsage);
// Each pair of constants names one bit under two names. If they differed, a usage recorded by
// AddBindGroup would not be recognized where the other name is tested, so a mismatch stops the
// build.
static_assert(kReadOnlyStorageBufferUsage == kInternalReadOnlyStorageUsage);

// Records.

SyncScopeResourceUsage::SyncScopeResourceUsage() = default;
// Moves go member by member, so element i of an object vector still pairs with element i of its
// state vector in the target. Declaring the move operations removes the implicit copies: these
// records can only be moved.
SyncScopeResourceUsage::SyncScopeResourceUsage(SyncScopeResourceUsage&&) = default;
SyncScopeResourceUsage& SyncScopeResourceUsage::operator=(SyncScopeResourceUsage&&) = default;
SyncScopeResourceUsage::~SyncScopeResourceUsage() = default;
RenderPassResourceUsage::RenderPassResourceUsage() = default;
RenderPassResourceUsage::RenderPassResourceUsage(RenderPassResourceUsage&&) = default;
RenderPassResourceUsage& RenderPassResourceUsage::operator=(RenderPassResourceUsage&&) = default;
RenderPassResourceUsage::~RenderPassResourceUsage() = default;
ComputePassResourceUsage::ComputePassResourceUsage() = default;
ComputePassResourceUsage::ComputePassResourceUsage(ComputePassResourceUsage&&) = default;
ComputePassResourceUsage& ComputePassResourceUsage::operator=(ComputePassResourceUsage&&) = default;
ComputePassResourceUsage::~ComputePassResourceUsage() = default;
CommandBufferResourceUsage::CommandBufferResourceUsage() = default;
CommandBufferResourceUsage::CommandBufferResourceUsage(CommandBufferResourceUsage&&) = default;
CommandBufferResourceUsage& CommandBufferResourceUsage::operator=(CommandBufferResourceUsage&&) =
    default;
CommandBufferResourceUsage::~CommandBufferResourceUsage() = default;

namespace {

// Moving out of a hash container leaves it in a valid but unspecified
// state; the trackers promise an empty one.
template <typename Container>
void ClearAfterMove(Container* container) {
    container->clear();
}

}  // namespace

// SyncScopeUsageTracker.

SyncScopeUsageTracker::SyncScopeUsageTracker() = default;
// Leaves the source empty and ready for reuse. Its caches must go too: if it still remembered a
// buffer whose state has moved away, the next identical BufferUsedAs would return early and record
// nothing. The new tracker does not take the caches over, which costs it at most a repeated merge.
SyncScopeUsageTracker::SyncScopeUsageTracker(SyncScopeUsageTracker&& other)
    : mBufferSyncStates(std::move(other.mBufferSyncStates)),
      mTextureSyncStates(std::move(other.mTextureSyncStates)),
      mExternalTextureUsages(std::move(other.mExternalTextureUsages)) {
    ClearAfterMove(&other.mBufferSyncStates);
    ClearAfterMove(&other.mTextureSyncStates);
    ClearAfterMove(&other.mExternalTextureUsages);
    other.ClearRecentUses();
}
SyncScopeUsageTracker& SyncScopeUsageTracker::operator=(SyncScopeUsageTracker&& other) {
    // Without this check a self-assignment would clear the maps it had just assigned.
    if (this != &other) {
        mBufferSyncStates = std::move(other.mBufferSyncStates);
        mTextureSyncStates = std::move(other.mTextureSyncStates);
        mExternalTextureUsages = std::move(other.mExternalTextureUsages);
        ClearAfterMove(&other.mBufferSyncStates);
        ClearAfterMove(&other.mTextureSyncStates);
        ClearAfterMove(&other.mExternalTextureUsages);
        // The target's own caches describe the maps that were just replaced, so they are stale as
        // well.
        ClearRecentUses();
        other.ClearRecentUses();
    }
    return *this;
}
SyncScopeUsageTracker::~SyncScopeUsageTracker() = default;

// Has to accompany every emptying or replacement of the maps, because a cache hit is taken as
// proof that the maps already hold that use.
void SyncScopeUsageTracker::ClearRecentUses() {
    mRecentBufferUses.fill({});
    mRecentBindGroups.fill(nullptr);
    mNextRecentBufferUse = 0;
    mNextRecentBindGroup = 0;
}

// Merges one use into the buffer's state. Uniform in the vertex stage followed by Storage in the
// fragment stage leaves both usages and both stages set; which stage had which usage is not kept.
void SyncScopeUsageTracker::BufferUsedAs(BufferBase* buffer,
                                         wgpu::BufferUsage usage,
                                         wgpu::ShaderStage shaderStages) {
    // All three fields have to match, since the same buffer with another usage or stage can bring
    // new bits. An exact repeat would only OR in bits that are already there.
    for (const RecentBufferUse& recent : mRecentBufferUses) {
        if (recent.buffer == buffer && recent.usage == usage &&
            recent.shaderStages == shaderStages) {
            return;
        }
    }
    // A first use creates an entry with no usage and no stages, to which the bits are then added.
    BufferSyncState& state = mBufferSyncStates[buffer];
    state.usage |= usage;
    state.shaderStages |= shaderStages;
    mRecentBufferUses[mNextRecentBufferUse] = {buffer, usage, shaderStages};
    // The write position wraps from kRecentUseCount - 1 to 0, so the oldest entry is overwritten.
    // Losing an entry only means one more lookup and merge.
    mNextRecentBufferUse = (mNextRecentBufferUse + 1) % kRecentUseCount;
}

// Finds the texture's state or creates it, shaped by the format's aspects, the array layers and
// the mip levels. Use the reference at once and do not hold it across another insertion, which may
// move the entries of a hash map.
TextureSyncStateStorage& SyncScopeUsageTracker::TextureStorage(TextureBase* texture) {
    auto it = mTextureSyncStates.find(texture);
    if (it == mTextureSyncStates.end()) {
        it = mTextureSyncStates
                 .try_emplace(texture, texture->GetFormat().aspects, texture->GetArrayLayers(),
                              texture->GetNumMipLevels())
                 .first;
    }
    return it->second;
}

// Views are resolved to their texture, so two views of one texture share a storage and their
// overlapping subresources collect the bits of both.
void SyncScopeUsageTracker::TextureViewUsedAs(TextureViewBase* view,
                                              wgpu::TextureUsage usage,
                                              wgpu::ShaderStage shaderStages) {
    TextureRangeUsedAs(view->GetTexture(), view->GetSubresourceRange(), usage, shaderStages);
}

void SyncScopeUsageTracker::TextureRangeUsedAs(TextureBase* texture,
                                               const SubresourceRange& range,
                                               wgpu::TextureUsage usage,
                                               wgpu::ShaderStage shaderStages) {
    // Bits are only added, so the order of uses does not matter: a mip level that is sampled and
    // also attached ends up with both usages, while levels outside the range are untouched.
    TextureStorage(texture).Update(range, [&](const SubresourceRange&, TextureSyncState* state) {
        state->usage |= usage;
        state->shaderStages |= shaderStages;
    });
}

// Adds an existing record to this scope subresource by subresource. The record must belong to the
// same texture, so that both storages have the same aspects, layers and levels.
void SyncScopeUsageTracker::MergeTextureUsage(TextureBase* texture,
                                              const TextureSyncStateStorage& textureUsage) {
    TextureStorage(texture).Merge(textureUsage, [](const SubresourceRange&, TextureSyncState* state,
                                                   const TextureSyncState& other) {
        state->usage |= other.usage;
        state->shaderStages |= other.shaderStages;
    });
}

void SyncScopeUsageTracker::ExternalTextureUsed(ExternalTextureBase* externalTexture) {
    mExternalTextureUsages.insert(externalTexture);
}

// Walks layout and group with the same index: the layout tells how a binding is used, the group
// which resource is bound there.
void SyncScopeUsageTracker::AddBindGroup(BindGroupBase* group) {
    for (const BindGroupBase* recent : mRecentBindGroups) {
        // Compared by address. A bind group's bindings are fixed once it is created, so a second
        // walk would add the same bits again.
        if (recent == group) {
            return;
        }
    }
    mRecentBindGroups[mNextRecentBindGroup] = group;
    mNextRecentBindGroup = (mNextRecentBindGroup + 1) % kRecentUseCount;
    const BindGroupLayoutInternalBase* layout = group->GetLayout();
    for (BindingIndex index = 0; index < layout->GetBindingCount(); ++index) {
        const BindingInfo& info = layout->GetBindingInfo(index);
        // The stages are the layout's visibility, so a stage listed there counts whether or not
        // its shader reads the binding.
        const wgpu::ShaderStage stages = info.visibility;
        if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingLayout)) {
            BufferBase* bound = group->GetBindingAsBufferBinding(index).buffer;
            // The API has one Storage bit for both kinds of access, so read-only bindings record a
            // bit of their own. A buffer bound only as read-only storage carries 0x40000000
            // without Storage and stays distinct from one that shaders may write.
            if (buffer->type == wgpu::BufferBindingType::Uniform) {
                BufferUsedAs(bound, wgpu::BufferUsage::Uniform, stages);
            } else if (buffer->type == wgpu::BufferBindingType::Storage) {
                BufferUsedAs(bound, wgpu::BufferUsage::Storage, stages);
            } else if (buffer->type == wgpu::BufferBindingType::ReadOnlyStorage ||
                       buffer->type == kInternalReadOnlyStorageBufferType) {
                BufferUsedAs(bound, kReadOnlyStorageBufferUsage, stages);
            } else if (buffer->type == kInternalStorageBufferType) {
                BufferUsedAs(bound, kInternalStorageBufferUsage, stages);
            }
        } else if (const auto* texture = std::get_if<TextureBindingInfo>(&info.bindingLayout)) {
            TextureViewBase* view = group->GetBindingAsTextureView(index);
            // The separate bit lets a read of the pass's own resolve target be told from ordinary
            // sampling: that texture records RenderAttachment together with
            // kResolveAttachmentLoadUsage and not with TextureBinding.
            TextureViewUsedAs(view,
                              texture->sampleType == kInternalResolveSampleType
                                  ? kResolveAttachmentLoadUsage
                                  : wgpu::TextureUsage::TextureBinding,
                              stages);
        } else if (const auto* storage =
                       std::get_if<StorageTextureBindingInfo>(&info.bindingLayout)) {
            TextureViewBase* view = group->GetBindingAsTextureView(index);
            switch (storage->access) {
                case wgpu::StorageTextureAccess::WriteOnly:
                    TextureViewUsedAs(view, kWriteOnlyStorageTextureUsage, stages);
                    break;
                case wgpu::StorageTextureAccess::ReadOnly:
                    TextureViewUsedAs(view, kReadOnlyStorageTextureUsage, stages);
                    break;
                case wgpu::StorageTextureAccess::ReadWrite:
                    TextureViewUsedAs(view, wgpu::TextureUsage::StorageBinding, stages);
                    break;
                // These two values describe no access, so the scope records nothing for them.
                case wgpu::StorageTextureAccess::BindingNotUsed:
                case wgpu::StorageTextureAccess::Undefined:
                    break;
            }
        }
        // Samplers and static samplers use nothing a scope tracks. Input
        // attachments are read in place by the pass that attaches them, so
        // recording them here would only conflict with that attachment.
    }
    // External textures come from a list of the group's own and not from a binding index. Only the
    // bare pointer is stored, so the tracker does not keep the object alive.
    for (const Ref<ExternalTextureBase>& externalTexture : group->GetBoundExternalTextures()) {
        mExternalTextureUsages.insert(externalTexture.Get());
    }
}

// Turns the maps into parallel vectors. Object and state are pushed in the same loop step, which
// is what keeps equal indices paired.
SyncScopeResourceUsage SyncScopeUsageTracker::AcquireSyncScopeUsage() {
    SyncScopeResourceUsage result;
    result.buffers.reserve(mBufferSyncStates.size());
    result.bufferSyncStates.reserve(mBufferSyncStates.size());
    result.textures.reserve(mTextureSyncStates.size());
    result.textureSyncStates.reserve(mTextureSyncStates.size());
    result.externalTextures.reserve(mExternalTextureUsages.size());
    for (const auto& [buffer, state] : mBufferSyncStates) {
        result.buffers.push_back(buffer);
        result.bufferSyncStates.push_back(state);
    }
    // Not const, because the per-subresource storage is moved out; the buffer states above are two
    // small fields and are copied.
    for (auto& [texture, storage] : mTextureSyncStates) {
        result.textures.push_back(texture);
        result.textureSyncStates.push_back(std::move(storage));
    }
    for (ExternalTextureBase* externalTexture : mExternalTextureUsages) {
        result.externalTextures.push_back(externalTexture);
    }
    // Entries whose storage was moved out must not remain, or TextureStorage would find them and
    // merge into them.
    mBufferSyncStates.clear();
    mTextureSyncStates.clear();
    mExternalTextureUsages.clear();
    // If buffer A stayed cached as Uniform in the vertex stage, the same use in the next scope
    // would return early and that scope's record would lack A.
    ClearRecentUses();
    return result;
}

// RenderPassResourceUsageTracker.

RenderPassResourceUsageTracker::RenderPassResourceUsageTracker() = default;
RenderPassResourceUsageTracker::RenderPassResourceUsageTracker(
    RenderPassResourceUsageTracker&& other)
    : SyncScopeUsageTracker(std::move(other)),
      mQueryAvailabilities(std::move(other.mQueryAvailabilities)) {
    ClearAfterMove(&other.mQueryAvailabilities);
}
RenderPassResourceUsageTracker& RenderPassResourceUsageTracker::operator=(
    RenderPassResourceUsageTracker&& other) {
    // The base operator has its own self check, but the query map needs this one, as it is cleared
    // after the move.
    if (this != &other) {
        SyncScopeUsageTracker::operator=(std::move(other));
        mQueryAvailabilities = std::move(other.mQueryAvailabilities);
        ClearAfterMove(&other.mQueryAvailabilities);
    }
    return *this;
}
RenderPassResourceUsageTracker::~RenderPassResourceUsageTracker() = default;

// Marks one query as written, creating the set's bits on first use. The index must be below the
// set's query count, because the vector access does not check it. Index 2 in a set of 4 gives
// false, false, true, false.
void RenderPassResourceUsageTracker::TrackQueryAvailability(QuerySetBase* querySet,
                                                            uint32_t queryIndex) {
    auto it = mQueryAvailabilities.find(querySet);
    if (it == mQueryAvailabilities.end()) {
        it = mQueryAvailabilities
                 .try_emplace(querySet, std::vector<bool>(querySet->GetQueryCount(), false))
                 .first;
    }
    it->second[queryIndex] = true;
}

RenderPassResourceUsage RenderPassResourceUsageTracker::AcquireResourceUsage() {
    RenderPassResourceUsage result;
    // Assigns the scope part of the result through its base type; the two query vectors are filled
    // separately below.
    static_cast<SyncScopeResourceUsage&>(result) = AcquireSyncScopeUsage();
    result.querySets.reserve(mQueryAvailabilities.size());
    result.queryAvailabilities.reserve(mQueryAvailabilities.size());
    for (auto& [querySet, availability] : mQueryAvailabilities) {
        result.querySets.push_back(querySet);
        result.queryAvailabilities.push_back(std::move(availability));
    }
    // A moved-out bit vector left in the map would be found by the next TrackQueryAvailability,
    // which would then index it without sizing it again.
    mQueryAvailabilities.clear();
    return result;
}

// ComputePassResourceUsageTracker.

ComputePassResourceUsageTracker::ComputePassResourceUsageTracker() = default;
ComputePassResourceUsageTracker::~ComputePassResourceUsageTracker() = default;

// Appends in call order, so the calls must follow the order of the dispatches. Taking the argument
// by value lets the caller move its record in.
void ComputePassResourceUsageTracker::AddDispatch(SyncScopeResourceUsage dispatchUsage) {
    mUsage.dispatchUsages.push_back(std::move(dispatchUsage));
}

void ComputePassResourceUsageTracker::AddReferencedBuffer(BufferBase* buffer) {
    mUsage.referencedBuffers.insert(buffer);
}

// Similar to the walk in AddBindGroup, but it notes only that a resource is referred to, without
// usage or stages. Views are reduced to their texture, so two views of one texture give one entry.
void ComputePassResourceUsageTracker::AddReferencedBindGroupResources(BindGroupBase* group) {
    const BindGroupLayoutInternalBase* layout = group->GetLayout();
    for (BindingIndex index = 0; index < layout->GetBindingCount(); ++index) {
        const BindingLayout& binding = layout->GetBindingInfo(index).bindingLayout;
        if (std::holds_alternative<BufferBindingInfo>(binding)) {
            mUsage.referencedBuffers.insert(group->GetBindingAsBufferBinding(index).buffer);
        } else if (std::holds_alternative<TextureBindingInfo>(binding) ||
                   std::holds_alternative<StorageTextureBindingInfo>(binding)) {
            mUsage.referencedTextures.insert(group->GetBindingAsTextureView(index)->GetTexture());
        }
    }
    for (const Ref<ExternalTextureBase>& externalTexture : group->GetBoundExternalTextures()) {
        mUsage.referencedExternalTextures.insert(externalTexture.Get());
    }
}

ComputePassResourceUsage ComputePassResourceUsageTracker::AcquireResourceUsage() {
    ComputePassResourceUsage result = std::move(mUsage);
    // The moved-from members are cleared one by one so that the tracker starts its next collection
    // empty.
    mUsage.dispatchUsages.clear();
    mUsage.referencedBuffers.clear();
    mUsage.referencedTextures.clear();
    mUsage.referencedExternalTextures.clear();
    return result;
}

}  // namespace velt::native
