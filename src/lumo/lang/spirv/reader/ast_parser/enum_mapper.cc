// The SPIR-V reader's enumerant tables.

#include "lumo/lang/spirv/reader/ast_parser/enum_mapper.h"

#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::reader::ast_parser {

// Translates raw SPIR-V enumerant words into the compiler's enumerations, with a switch for each
// kind of value. Accepted values return from inside the switch; a default label merely breaks, so
// rejected values reach the code after it, which records the failure and returns the fallback. The
// object holds its own copy of the failure stream and no other state, so calls do not depend on
// each other's order. Since a fallback can equal a valid result, a caller has to consult the
// success flag to tell them apart.
EnumMapper::EnumMapper(const FailStream& fail_stream) : fail_stream_(fail_stream) {}

EnumMapper::~EnumMapper() = default;

// The choice rests on the storage class alone; decorations on the variable or its type are not
// seen here. The parameter is the raw word, and casting it is well defined even when it names no
// enumerator, because the SPIR-V enumerations have a fixed underlying type.
core::AddressSpace EnumMapper::MapStorageClass(uint32_t storage_class) {
    switch (static_cast<spv::StorageClass>(storage_class)) {
        case spv::StorageClass::UniformConstant:
            // The same value as the fallback, but reached without touching the failure stream.
            return core::AddressSpace::kUndefined;
        case spv::StorageClass::Input:
            return core::AddressSpace::kIn;
        case spv::StorageClass::Uniform:
            return core::AddressSpace::kUniform;
        case spv::StorageClass::Output:
            return core::AddressSpace::kOut;
        case spv::StorageClass::Workgroup:
            return core::AddressSpace::kWorkgroup;
        case spv::StorageClass::Private:
            return core::AddressSpace::kPrivate;
        case spv::StorageClass::Function:
            return core::AddressSpace::kFunction;
        case spv::StorageClass::StorageBuffer:
            return core::AddressSpace::kStorage;
        default:
            break;
    }
    // Prints the original unsigned word, so 0xFFFFFFFF reads as 4294967295.
    fail_stream_.Fail() << "unknown SPIR-V storage class: " << storage_class;
    return core::AddressSpace::kUndefined;
}

// WorkgroupSize (25) has no entry and would fail here. It decorates a constant rather than a
// variable, and FindWorkgroupSizeBuiltin picks it up from the annotations instead.
core::BuiltinValue EnumMapper::MapBuiltin(uint32_t builtin) {
    switch (static_cast<spv::BuiltIn>(builtin)) {
        // SPIR-V has one builtin for the vertex output and another for the fragment input; WGSL
        // calls both position and tells them apart by stage and direction. The mapping therefore
        // cannot be reversed from its result alone.
        case spv::BuiltIn::Position:
        case spv::BuiltIn::FragCoord:
            return core::BuiltinValue::kPosition;
        case spv::BuiltIn::ClipDistance:
            return core::BuiltinValue::kClipDistances;
        case spv::BuiltIn::FrontFacing:
            return core::BuiltinValue::kFrontFacing;
        case spv::BuiltIn::SampleId:
            return core::BuiltinValue::kSampleIndex;
        case spv::BuiltIn::SampleMask:
            return core::BuiltinValue::kSampleMask;
        case spv::BuiltIn::FragDepth:
            return core::BuiltinValue::kFragDepth;
        case spv::BuiltIn::NumWorkgroups:
            return core::BuiltinValue::kNumWorkgroups;
        case spv::BuiltIn::WorkgroupId:
            return core::BuiltinValue::kWorkgroupId;
        case spv::BuiltIn::LocalInvocationId:
            return core::BuiltinValue::kLocalInvocationId;
        case spv::BuiltIn::GlobalInvocationId:
            return core::BuiltinValue::kGlobalInvocationId;
        case spv::BuiltIn::LocalInvocationIndex:
            return core::BuiltinValue::kLocalInvocationIndex;
        case spv::BuiltIn::VertexIndex:
            return core::BuiltinValue::kVertexIndex;
        case spv::BuiltIn::InstanceIndex:
            return core::BuiltinValue::kInstanceIndex;
        default:
            break;
    }
    fail_stream_.Fail() << "unknown SPIR-V builtin: " << builtin;
    return core::BuiltinValue::kUndefined;
}

// The arrayed flag is settled first because it changes both the accepted set and the error text:
// 3D is valid without it and fails with it.
core::type::TextureDimension EnumMapper::MapDim(uint32_t dim, bool arrayed) {
    // WGSL has array forms of 2D and cube textures only.
    const auto spv_dim = static_cast<spv::Dim>(dim);
    if (arrayed) {
        switch (spv_dim) {
            case spv::Dim::Dim2D:
                return core::type::TextureDimension::k2dArray;
            case spv::Dim::Cube:
                return core::type::TextureDimension::kCubeArray;
            // Leaves just the inner switch; control then reaches the arrayed failure below and
            // never the non-arrayed table.
            default:
                break;
        }
        fail_stream_.Fail() << "arrayed dimension must be 2D or Cube. Got "
                            << static_cast<int32_t>(dim);
        return core::type::TextureDimension::kNone;
    }
    switch (spv_dim) {
        case spv::Dim::Dim1D:
            return core::type::TextureDimension::k1d;
        case spv::Dim::Dim2D:
            return core::type::TextureDimension::k2d;
        case spv::Dim::Dim3D:
            return core::type::TextureDimension::k3d;
        case spv::Dim::Cube:
            return core::type::TextureDimension::kCube;
        default:
            break;
    }
    // The cast makes the word print as signed, so 0xFFFFFFFF reads as -1. Dimensions without an
    // entry, such as Rect (4), end here.
    fail_stream_.Fail() << "invalid dimension: " << static_cast<int32_t>(dim);
    return core::type::TextureDimension::kNone;
}

// CollectEntryPoints calls this for each entry point and keeps going after a failure, so kNone can
// end up in a record while the parse as a whole fails.
ast::PipelineStage EnumMapper::MapExecutionModel(uint32_t model) {
    switch (static_cast<spv::ExecutionModel>(model)) {
        case spv::ExecutionModel::Vertex:
            return ast::PipelineStage::kVertex;
        case spv::ExecutionModel::Fragment:
            return ast::PipelineStage::kFragment;
        case spv::ExecutionModel::GLCompute:
            return ast::PipelineStage::kCompute;
        default:
            break;
    }
    fail_stream_.Fail() << "unknown SPIR-V execution model: " << model;
    return ast::PipelineStage::kNone;
}

// The SPIR-V name's suffix selects the channel type: f gives Float, i gives Sint, ui gives Uint,
// Snorm gives Snorm, and the bare Rgba8 gives Unorm. Thus Rgba16ui becomes kRgba16Uint.
core::TexelFormat EnumMapper::MapImageFormat(uint32_t format) {
    switch (static_cast<spv::ImageFormat>(format)) {
        // Unknown is a legal format in an image type, so it must not stop the parse. The caller
        // gets the same kUndefined as for a rejected format, but with the success flag untouched.
        case spv::ImageFormat::Unknown:
            return core::TexelFormat::kUndefined;
        case spv::ImageFormat::Rgba32f:
            return core::TexelFormat::kRgba32Float;
        case spv::ImageFormat::Rgba16f:
            return core::TexelFormat::kRgba16Float;
        case spv::ImageFormat::R32f:
            return core::TexelFormat::kR32Float;
        case spv::ImageFormat::Rgba8:
            return core::TexelFormat::kRgba8Unorm;
        case spv::ImageFormat::Rgba8Snorm:
            return core::TexelFormat::kRgba8Snorm;
        case spv::ImageFormat::Rg32f:
            return core::TexelFormat::kRg32Float;
        case spv::ImageFormat::Rgba32i:
            return core::TexelFormat::kRgba32Sint;
        case spv::ImageFormat::Rgba16i:
            return core::TexelFormat::kRgba16Sint;
        case spv::ImageFormat::Rgba8i:
            return core::TexelFormat::kRgba8Sint;
        case spv::ImageFormat::R32i:
            return core::TexelFormat::kR32Sint;
        case spv::ImageFormat::Rg32i:
            return core::TexelFormat::kRg32Sint;
        case spv::ImageFormat::Rgba32ui:
            return core::TexelFormat::kRgba32Uint;
        case spv::ImageFormat::Rgba16ui:
            return core::TexelFormat::kRgba16Uint;
        case spv::ImageFormat::Rgba8ui:
            return core::TexelFormat::kRgba8Uint;
        case spv::ImageFormat::R32ui:
            return core::TexelFormat::kR32Uint;
        case spv::ImageFormat::Rg32ui:
            return core::TexelFormat::kRg32Uint;
        default:
            break;
    }
    // Formats that SPIR-V defines but this table omits, such as R8 (15), fail in the same way as
    // numbers that name no format.
    fail_stream_.Fail() << "invalid image format: " << static_cast<int32_t>(format);
    return core::TexelFormat::kUndefined;
}

}  // namespace lumo::spirv::reader::ast_parser
