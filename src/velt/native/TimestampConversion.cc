// The timestamp conversion pass.
#include "velt/native/TimestampConversion.h"

#include <cmath>
#include <cstdint>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {

namespace {

static_assert(sizeof(TimestampParams) == 24, "the conversion shader reads 24 bytes");

// Ticks × period in 16-bit chunks: each chunk times a multiplier of at most
// 65536 stays within 32 bits, the carries are propagated, and the 80-bit
// product is shifted right by right_shift. Only u32 arithmetic, which every
// backend has. The resolved ticks are read from a copy of the resolved range
// (`resolved`, value i for query first + i) and the destination is only
// written: no shader here loads from a buffer it also stores to, which some
// Direct3D compilers cannot do on a raw buffer.
constexpr char kTimestampConversionWgsl[] = R"(
struct Timestamp {
  low : u32,
  high : u32,
}

struct TimestampArr {
  t : array<Timestamp>,
}

struct AvailabilityArr {
  v : array<u32>,
}

struct TimestampParams {
  first : u32,
  count : u32,
  offset : u32,
  quantization_mask : u32,
  multiplier : u32,
  right_shift : u32,
}

@group(0) @binding(0) var<storage, read_write> timestamps : TimestampArr;
@group(0) @binding(1) var<storage, read> availability : AvailabilityArr;
@group(0) @binding(2) var<uniform> params : TimestampParams;
@group(0) @binding(3) var<storage, read> resolved : TimestampArr;

const sizeofTimestamp : u32 = 8u;

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(global_invocation_id) GlobalInvocationID : vec3u) {
  if (GlobalInvocationID.x >= params.count) {
    return;
  }

  var index = GlobalInvocationID.x + params.offset / sizeofTimestamp;

  // Queries that were never written resolve to 0, whatever the buffer held.
  if (availability.v[GlobalInvocationID.x + params.first] == 0u) {
    timestamps.t[index].low = 0u;
    timestamps.t[index].high = 0u;
    return;
  }

  var timestamp = resolved.t[GlobalInvocationID.x];

  var chunks : array<u32, 5>;
  chunks[0] = timestamp.low & 0xFFFFu;
  chunks[1] = timestamp.low >> 16u;
  chunks[2] = timestamp.high & 0xFFFFu;
  chunks[3] = timestamp.high >> 16u;
  chunks[4] = 0u;

  for (var i = 0u; i < 4u; i = i + 1u) {
    chunks[i] = chunks[i] * params.multiplier;
  }

  var carry = 0u;
  for (var i = 0u; i < 4u; i = i + 1u) {
    var chunk_with_carry = chunks[i] + carry;
    carry = chunk_with_carry >> 16u;
    chunks[i] = chunk_with_carry & 0xFFFFu;
  }
  chunks[4] = carry;

  for (var i = 0u; i < 4u; i = i + 1u) {
    chunks[i] = (chunks[i] >> params.right_shift) |
                ((chunks[i + 1u] << (16u - params.right_shift)) & 0xFFFFu);
  }

  timestamps.t[index].low = (chunks[0] | (chunks[1] << 16u)) & params.quantization_mask;
  timestamps.t[index].high = chunks[2] | (chunks[3] << 16u);
}
)";

// Invocations per workgroup of the conversion shader.
constexpr uint32_t kTimestampWorkgroupSize = 8;

}  // namespace

TimestampParams::TimestampParams(uint32_t first,
                                 uint32_t count,
                                 uint32_t offset,
                                 uint32_t quantizationMask,
                                 float period)
    : first(first), count(count), offset(offset), quantizationMask(quantizationMask) {
    // A period below 1 ns has a negative exponent; read as unsigned it would
    // give a shift of 0 and a multiplier of 0, turning every timestamp into
    // 0. It takes the full shift of 16 instead, which keeps the multiplier
    // below 65536.
    // Periods that are not positive and finite (none a device reports) end
    // in the same bounds rather than in an undefined conversion.
    const float exponent = period > 0.0f ? std::ceil(std::log2(period)) : 0.0f;
    const float clamped = exponent < 0.0f ? 0.0f : (exponent > 16.0f ? 16.0f : exponent);
    rightShift = 16 - static_cast<uint32_t>(clamped);
    const float scaled = static_cast<float>(uint32_t{1} << rightShift) * period;
    multiplier = scaled >= 4294967296.0f ? UINT32_MAX
                 : scaled > 0.0f         ? static_cast<uint32_t>(scaled)
                                         : 0;
}

const char* GetTimestampConversionShaderSource() {
    return kTimestampConversionWgsl;
}

ResultOrError<Ref<ComputePipelineBase>> GetOrCreateTimestampComputePipeline(DeviceBase* device) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->timestampComputePipeline != nullptr) {
        return store->timestampComputePipeline;
    }
    if (store->timestampShaderModule == nullptr) {
        VELT_TRY_ASSIGN(store->timestampShaderModule,
                        utils::CreateShaderModule(device, kTimestampConversionWgsl));
    }
    // The destination is a QueryResolve buffer, which carries the internal
    // storage usage rather than Storage.
    Ref<BindGroupLayoutBase> bindGroupLayout;
    VELT_TRY_ASSIGN(
        bindGroupLayout,
        utils::MakeBindGroupLayout(
            device,
            {utils::BufferLayoutEntry(0, wgpu::ShaderStage::Compute, kInternalStorageBufferType),
             utils::BufferLayoutEntry(1, wgpu::ShaderStage::Compute,
                                      wgpu::BufferBindingType::ReadOnlyStorage),
             utils::BufferLayoutEntry(2, wgpu::ShaderStage::Compute,
                                      wgpu::BufferBindingType::Uniform),
             utils::BufferLayoutEntry(3, wgpu::ShaderStage::Compute,
                                      wgpu::BufferBindingType::ReadOnlyStorage)},
            /*allowInternalBinding=*/true));
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {bindGroupLayout}));

    ComputePipelineDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.layout = ToAPI(pipelineLayout.Get());
    descriptor.compute.module = ToAPI(store->timestampShaderModule.Get());
    descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, device->CreateComputePipeline(&descriptor));
    store->timestampComputePipeline = pipeline;
    return pipeline;
}

MaybeError EncodeConvertTimestampsToNanoseconds(CommandEncoder* encoder,
                                                BufferBase* timestamps,
                                                BufferBase* availability,
                                                BufferBase* params,
                                                BufferBase* resolved,
                                                uint32_t queryCount) {
    DeviceBase* device = encoder->GetDevice();
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateTimestampComputePipeline(device));
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(bindGroup, utils::MakeBindGroup(device, layout,
                                                    {{0, Ref<BufferBase>(timestamps)},
                                                     {1, Ref<BufferBase>(availability)},
                                                     {2, Ref<BufferBase>(params)},
                                                     {3, Ref<BufferBase>(resolved)}},
                                                    UsageValidationMode::Internal));

    Ref<ComputePassEncoder> pass = encoder->BeginComputePass(nullptr);
    pass->APISetPipeline(pipeline.Get());
    pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    // Invocations past the resolved count return at once, so one per query
    // does the same work as one per 8 bytes of the destination, within the
    // workgroup count limit for every count a query set can have.
    pass->APIDispatchWorkgroups(
        static_cast<uint32_t>((uint64_t{queryCount} + kTimestampWorkgroupSize - 1) /
                              kTimestampWorkgroupSize),
        1, 1);
    pass->APIEnd();
    return {};
}

}  // namespace velt::native
