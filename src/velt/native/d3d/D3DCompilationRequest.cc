// The Direct3D compilation request's key bytes and the compiled shader's
// cached blob form.
#include "velt/native/d3d/D3DCompilationRequest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/Device.h"
#include "velt/native/OverrideIdValueMap.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/Toggles.h"
#include "velt/native/stream/BlobSource.h"
#include "velt/native/stream/Stream.h"

namespace velt::native::d3d {
namespace {

using lumo::hlsl::writer::BindingPoint;

// Group decides first and binding breaks ties, so {0, 5} sorts before {1, 0}. SortedByBindingPoint
// and SortIgnoredByRobustness share this order, which keeps maps and lists in the key consistent.
bool PointLess(const BindingPoint& a, const BindingPoint& b) {
    return std::pair(a.group, a.binding) < std::pair(b.group, b.binding);
}

// The entries of a map keyed by binding point, by group, then binding: the
// key must not depend on the hash map's iteration order.
template <typename Map>
std::vector<typename Map::const_iterator> SortedByBindingPoint(const Map& map) {
    // Holds iterators, not copies of the entries, so the map must outlive the result and stay
    // unmodified while it is in use. Map keys are unique, so no two elements tie and the unstable
    // std::sort still gives one order.
    std::vector<typename Map::const_iterator> sorted;
    sorted.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        sorted.push_back(it);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return PointLess(a->first, b->first); });
    return sorted;
}

// Also takes the bool options, which convert to exactly 0 or 1.
void WriteU8(stream::Sink* sink, uint8_t value) {
    *static_cast<uint8_t*>(sink->GetSpace(1)) = value;
}

// Low byte first whatever the host's byte order: 0x0102 is written as 02 01.
void WriteU16(stream::Sink* sink, uint16_t value) {
    uint8_t* bytes = static_cast<uint8_t*>(sink->GetSpace(2));
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Writes the bit pattern, not a rounded or printed value: 1.5 goes in as 0x3FF8000000000000, and
// 0.0 and -0.0 give different bytes. The memcpy reads the bits without breaking the aliasing
// rules.
void WriteDouble(stream::Sink* sink, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    stream::StreamIn(sink, bits);
}

void WritePoint(stream::Sink* sink, const BindingPoint& point) {
    stream::StreamIn(sink, point.group);
    stream::StreamIn(sink, point.binding);
}

// The count comes first so that neighbouring maps cannot run into each other: one entry in the
// uniform map followed by an empty storage map must not read like the reverse. A map of n entries
// takes 8 + 16 * n bytes.
void WriteBindingMap(stream::Sink* sink, const lumo::hlsl::writer::BindingMap& map) {
    stream::StreamIn(sink, static_cast<uint64_t>(map.size()));
    for (const auto& it : SortedByBindingPoint(map)) {
        WritePoint(sink, it->first);
        WritePoint(sink, it->second);
    }
}

// The writer's options in a fixed order; the names of the binding tables are
// not written, only their contents.
void WriteWriterOptions(stream::Sink* sink, const lumo::hlsl::writer::Options& options) {
    // Written with its length in front, so the characters of a name cannot be mistaken for the
    // option bytes that follow.
    stream::StreamIn(sink, std::string_view(options.entry_point_name));
    WriteU8(sink, options.strip_all_names);
    WriteU8(sink, options.disable_robustness);
    WriteU8(sink, options.disable_workgroup_init);
    WriteU8(sink, options.truncate_interstage_variables);
    WriteU8(sink, options.polyfill_reflect_vec2_f32);
    WriteU8(sink, options.polyfill_packed_4x8_dot_product);
    WriteU8(sink, options.disable_polyfills_on_integer_div_and_mod);
    WriteU8(sink, options.polyfill_pack_unpack_4x8);
    WriteU8(sink, static_cast<uint8_t>(options.compiler));

    const lumo::hlsl::writer::ArrayLengthFromUniformOptions& lengths =
        options.array_length_from_uniform;
    WritePoint(sink, lengths.ubo_binding);
    stream::StreamIn(sink, static_cast<uint64_t>(lengths.bindpoint_to_size_index.size()));
    for (const auto& it : SortedByBindingPoint(lengths.bindpoint_to_size_index)) {
        WritePoint(sink, it->first);
        stream::StreamIn(sink, it->second);
    }

    // Widened to eight bytes: locations 0 and 2 together are written as the number 5.
    stream::StreamIn(sink, static_cast<uint64_t>(options.interstage_locations.to_ullong()));

    // The presence byte tells "no root constants" from a binding point of {0, 0}; without it the
    // optional eight bytes could be taken for the start of the uniform map.
    WriteU8(sink, options.root_constant_binding_point.has_value());
    if (options.root_constant_binding_point) {
        WritePoint(sink, *options.root_constant_binding_point);
    }

    const lumo::hlsl::writer::Bindings& bindings = options.bindings;
    WriteBindingMap(sink, bindings.uniform);
    WriteBindingMap(sink, bindings.storage);
    WriteBindingMap(sink, bindings.texture);
    WriteBindingMap(sink, bindings.storage_texture);
    WriteBindingMap(sink, bindings.sampler);

    // Each external texture takes 32 bytes: its own binding point, then the three it is split
    // into.
    stream::StreamIn(sink, static_cast<uint64_t>(bindings.external_texture.size()));
    for (const auto& it : SortedByBindingPoint(bindings.external_texture)) {
        WritePoint(sink, it->first);
        WritePoint(sink, it->second.metadata);
        WritePoint(sink, it->second.plane0);
        WritePoint(sink, it->second.plane1);
    }

    stream::StreamIn(sink, static_cast<uint64_t>(bindings.access_controls.size()));
    for (const auto& it : SortedByBindingPoint(bindings.access_controls)) {
        WritePoint(sink, it->first);
        WriteU8(sink, static_cast<uint8_t>(it->second));
    }

    // Written in the order the list already has, unlike the maps around it.
    // SortIgnoredByRobustness has to run before the key is made, or two equal sets could give two
    // keys.
    stream::StreamIn(sink, static_cast<uint64_t>(bindings.ignored_by_robustness.size()));
    for (const BindingPoint& point : bindings.ignored_by_robustness) {
        WritePoint(sink, point);
    }

    // Copied into pairs with a non-const key, because the map's own entries have const keys and
    // std::sort could not swap them.
    std::vector<std::pair<uint32_t, lumo::hlsl::writer::PixelLocalAttachment>> attachments(
        options.pixel_local.attachments.begin(), options.pixel_local.attachments.end());
    std::sort(attachments.begin(), attachments.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    stream::StreamIn(sink, static_cast<uint64_t>(attachments.size()));
    for (const auto& [member, attachment] : attachments) {
        stream::StreamIn(sink, member);
        stream::StreamIn(sink, attachment.index);
        WriteU8(sink, static_cast<uint8_t>(attachment.format));
    }
    // Written even when there are no attachments, so the group alone can change the key.
    stream::StreamIn(sink, options.pixel_local.group);
}

}  // namespace

HlslTranslationInputs::HlslTranslationInputs() = default;
HlslTranslationInputs::HlslTranslationInputs(HlslTranslationInputs&&) = default;
HlslTranslationInputs& HlslTranslationInputs::operator=(HlslTranslationInputs&&) = default;
HlslTranslationInputs::~HlslTranslationInputs() = default;

BytecodeCompileInputs::BytecodeCompileInputs() = default;
BytecodeCompileInputs::BytecodeCompileInputs(BytecodeCompileInputs&&) = default;
BytecodeCompileInputs& BytecodeCompileInputs::operator=(BytecodeCompileInputs&&) = default;
BytecodeCompileInputs::~BytecodeCompileInputs() = default;

// Declaring the move operations deletes the implicit copies, so a request, with the program handle
// it holds, can only be moved along.
D3DCompilationRequest::D3DCompilationRequest() = default;
D3DCompilationRequest::D3DCompilationRequest(D3DCompilationRequest&&) = default;
D3DCompilationRequest& D3DCompilationRequest::operator=(D3DCompilationRequest&&) = default;
D3DCompilationRequest::~D3DCompilationRequest() = default;

// On return the shader model, the first-index uniform, the writer's bindings and all of `bytecode`
// still have their defaults. They must be filled in before CreateCacheKey, or requests that differ
// in them would share a key.
D3DCompilationRequest StartCompilationRequest(const DeviceBase* device,
                                              ShaderModuleBase* module,
                                              const ProgrammableStage& programmableStage,
                                              const EntryPointMetadata* metadata,
                                              SingleShaderStage stage) {
    D3DCompilationRequest request;
    HlslTranslationInputs& hlsl = request.hlsl;
    hlsl.shaderModuleContentHash = module->GetContentDigest();
    hlsl.programHandle = module->UseLumoProgram();
    hlsl.module = module;
    // Only a view is kept, so the characters behind it must outlive the request.
    hlsl.entryPointName = programmableStage.entryPoint;
    hlsl.stage = stage;
    // BuildOverrideIdValueMap takes a whole stage, so one is put together from the metadata passed
    // in and the stage's constants; its other fields stay at their defaults.
    ProgrammableStage withMetadata;
    withMetadata.metadata = metadata;
    withMetadata.constants = programmableStage.constants;
    // Copying into the std::map sorts the values by id, which is why CreateCacheKey can write them
    // without a sort of its own.
    for (const auto& [id, value] : BuildOverrideIdValueMap(withMetadata)) {
        hlsl.overrideValues[id] = value;
    }
    // The sense flips here: the device says whether robustness is on, the writer whether it is
    // off.
    hlsl.writerOptions.disable_robustness = !device->IsRobustnessEnabled();
    hlsl.writerOptions.disable_workgroup_init =
        device->IsToggleEnabled(Toggle::DisableWorkgroupInit);
    hlsl.limits = WorkgroupLimits::FromLimits(device->GetLimits());
    hlsl.adapterWorkgroupLimits = WorkgroupLimits::FromLimits(device->GetAdapter()->GetLimits());
    hlsl.maxSubgroupSize = device->GetPhysicalDevice()->GetSubgroupMaxSize();
    hlsl.disableSymbolRenaming = device->IsToggleEnabled(Toggle::DisableSymbolRenaming);
    hlsl.dumpShaders = device->IsToggleEnabled(Toggle::DumpShaders);
    hlsl.generateFromIR = device->IsToggleEnabled(Toggle::UseLumoIr);
    request.tracingPlatform = device->GetPlatform();
    return request;
}

// Duplicates are kept, and since equal points are identical their relative order cannot show in
// the key.
void SortIgnoredByRobustness(lumo::hlsl::writer::Bindings* bindings) {
    std::sort(bindings->ignored_by_robustness.begin(), bindings->ignored_by_robustness.end(),
              PointLess);
}

// Appends every part to one sink in a fixed order. Moving, adding or dropping a field changes the
// bytes of every key, so blobs stored under the earlier layout are no longer found.
CacheKey D3DCompilationRequest::CreateCacheKey(const DeviceBase* device) const {
    CacheKey key;
    // Equal requests on devices whose keys differ therefore do not share an entry.
    stream::StreamIn(&key, device->GetCacheKey());
    // An array rather than a pointer, so sizeof counts the NUL too: 21 characters + 1 = 22 bytes.
    constexpr char kTypeName[] = "D3DCompilationRequest";
    std::memcpy(key.GetSpace(sizeof(kTypeName)), kTypeName, sizeof(kTypeName));

    // The digest has a fixed size, so it needs no length in front.
    std::memcpy(key.GetSpace(hlsl.shaderModuleContentHash.size()),
                hlsl.shaderModuleContentHash.data(), hlsl.shaderModuleContentHash.size());
    stream::StreamIn(&key, hlsl.entryPointName);
    stream::StreamIn(&key, static_cast<uint32_t>(hlsl.stage));
    stream::StreamIn(&key, hlsl.shaderModel);
    // Even unset, these five take up 32 bytes: 4 + 4 + 8, then a zero count of 8 for each empty
    // view.
    stream::StreamIn(&key, hlsl.reserved0);
    stream::StreamIn(&key, hlsl.reserved1);
    stream::StreamIn(&key, hlsl.reserved2);
    stream::StreamIn(&key, hlsl.reserved3);
    stream::StreamIn(&key, hlsl.reserved4);
    stream::StreamIn(&key, hlsl.firstIndexUniformRegister);
    stream::StreamIn(&key, hlsl.firstIndexUniformSpace);
    WriteWriterOptions(&key, hlsl.writerOptions);
    // Ten bytes per override: a two-byte id and the eight bytes of its double.
    stream::StreamIn(&key, static_cast<uint64_t>(hlsl.overrideValues.size()));
    for (const auto& [id, value] : hlsl.overrideValues) {
        WriteU16(&key, id);
        WriteDouble(&key, value);
    }
    StreamIn(&key, hlsl.limits);
    stream::StreamIn(&key, hlsl.maxSubgroupSize);
    stream::StreamIn(&key, hlsl.disableSymbolRenaming);
    stream::StreamIn(&key, hlsl.dumpShaders);
    stream::StreamIn(&key, hlsl.generateFromIR);

    stream::StreamIn(&key, bytecode.shaderF16Enabled);
    stream::StreamIn(&key, bytecode.d3dCompileFlags);
    stream::StreamIn(&key, static_cast<uint32_t>(bytecode.compilerKind));
    stream::StreamIn(&key, bytecode.compilerVersion);
    // Counted in UTF-16 units of two bytes each: u"ps_6_2" takes 8 + 12 = 20 bytes.
    stream::StreamIn(&key, bytecode.dxcProfile);
    stream::StreamIn(&key, bytecode.fxcProfile);
    return key;
}

// The result has 8 + bytecode + 8 + text + 2 bytes. DeserializeCompiledShader reads in this same
// order, so the two must change together.
Blob SerializeCompiledShaderToBlob(const CompiledShaderOutput& output) {
    auto bytes = std::make_unique<stream::ByteVectorSink>();
    stream::StreamIn(bytes.get(), static_cast<uint64_t>(output.bytecodeBlob.Size()));
    // memcpy must not be given a null pointer even for zero bytes, so an empty blob writes its
    // size alone.
    if (!output.bytecodeBlob.Empty()) {
        std::memcpy(bytes->GetSpace(output.bytecodeBlob.Size()), output.bytecodeBlob.Data(),
                    output.bytecodeBlob.Size());
    }
    stream::StreamIn(bytes.get(), std::string_view(output.hlslText));
    stream::StreamIn(bytes.get(), output.readsVertexIndex);
    stream::StreamIn(bytes.get(), output.readsInstanceIndex);

    // The blob takes the vector over rather than copying it.
    stream::ByteVectorSink* owned = bytes.release();
    // The sink lives on the heap until the blob's deleter runs, which keeps data() valid; nothing
    // may be appended after this, as growing could move the bytes.
    return Blob(owned->data(), owned->size(), [owned] { delete owned; });
}

// Each step returns its error at once, so a half-filled output never reaches the caller.
ResultOrError<CompiledShaderOutput> DeserializeCompiledShader(Blob blob) {
    stream::BlobSource source(std::move(blob));
    CompiledShaderOutput output;
    VELT_TRY(stream::StreamOut(&source, &output.bytecodeBlob));
    VELT_TRY(stream::StreamOut(&source, &output.hlslText));
    std::span<const uint8_t> flags;
    // Both flags are read in one go, so a blob that holds only the first fails as well. The span
    // does not own its bytes; the flags are copied out while `source` is alive.
    VELT_TRY_ASSIGN(flags, source.Read(2));
    output.readsVertexIndex = flags[0] != 0;
    output.readsInstanceIndex = flags[1] != 0;
    return output;
}

}  // namespace velt::native::d3d
