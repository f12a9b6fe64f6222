// The sample shaders.
#include "lumo/lang/spirv/writer/sample_shaders.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::spirv::writer::samples {

namespace {

using core::AddressSpace;
using core::BinaryOp;
using core::BuiltinFn;
using core::BuiltinValue;
using core::ir::Function;
using core::ir::FunctionParam;
using core::ir::Value;
using core::ir::Var;
using Stage = core::ir::Function::PipelineStage;

/// The builder and type shortcuts of one module.
struct Shader {
    // Both the builder and the type manager refer to the module, so a Shader must not outlive it.
    explicit Shader(core::ir::Module& module) : mod(module), b(module), ty(module.Types()) {}

    core::ir::Module& mod;
    core::ir::Builder b;
    core::type::Manager& ty;

    const core::type::Type* f32() { return ty.Get<core::type::F32>(); }
    const core::type::Type* f16() { return ty.Get<core::type::F16>(); }
    const core::type::Type* i32() { return ty.Get<core::type::I32>(); }
    const core::type::Type* u32() { return ty.Get<core::type::U32>(); }
    const core::type::Type* bool_() { return ty.Get<core::type::Bool>(); }
    const core::type::Type* void_() { return ty.Get<core::type::Void>(); }
    const core::type::Type* vec4f() { return ty.vec4(f32()); }

    /// A module-scope variable @p name in @p space at (@p group, @p binding).
    Var* Resource(const char* name,
                  AddressSpace space,
                  const core::type::Type* type,
                  uint32_t group,
                  uint32_t binding,
                  core::Access access = core::Access::kUndefined) {
        Var* v = nullptr;
        // Appending at module scope through a callback puts the builder back to its former place
        // afterwards, so the helper can be called between other building steps.
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ty.ptr(space, type, access));
            v->SetBindingPoint(group, binding);
        });
        return v;
    }
    // Workgroup memory is not a bound resource, so no binding point is set.
    Var* Workgroup(const char* name, const core::type::Type* type) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] { v = b.Var(name, ty.ptr(AddressSpace::kWorkgroup, type)); });
        return v;
    }

    // The type of the fourth argument picks the overload: a BuiltinValue here, a location number
    // in the one below. Parameters are appended in call order.
    FunctionParam* Param(Function* fn,
                         const char* name,
                         const core::type::Type* type,
                         BuiltinValue builtin) {
        FunctionParam* p = b.FunctionParam(name, type);
        p->SetBuiltin(builtin);
        fn->AppendParam(p);
        return p;
    }
    FunctionParam* Param(Function* fn,
                         const char* name,
                         const core::type::Type* type,
                         uint32_t location) {
        FunctionParam* p = b.FunctionParam(name, type);
        p->Attributes().location = location;
        fn->AppendParam(p);
        return p;
    }

    // The name is fixed, so a module can use this for one entry point. The caller fills the body,
    // including its return.
    Function* Compute(uint32_t x, uint32_t y, uint32_t z) {
        Function* fn = b.Function("main", void_(), Stage::kCompute);
        fn->SetWorkgroupSize(b.Constant(core::u32(x)), b.Constant(core::u32(y)),
                             b.Constant(core::u32(z)));
        return fn;
    }

    /// A pointer into @p var's element @p index (a storage or workgroup array).
    Value* Element(Var* var, Value* index) {
        // The variable must hold an array. Address space and access mode are copied from its
        // pointer, so an element of a read-only buffer stays read-only.
        auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
        const core::type::Type* el = ptr->StoreType()->As<core::type::Array>()->ElemType();
        return b.Access(ty.ptr(ptr->AddressSpace(), el, ptr->Access()), var, index)->Result();
    }
};

/// Workgroup reduction: a runtime-sized storage input, a workgroup array, a strided loop, a
/// barrier, integer division and modulo, an atomic counter.
void WorkgroupReduce(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    Var* in = s.Resource("in", AddressSpace::kStorage, s.ty.runtime_array(s.f32()), 0, 0,
                         core::Access::kRead);
    Var* out = s.Resource("out", AddressSpace::kStorage, s.ty.runtime_array(s.f32()), 0, 1);
    Var* counter = s.Resource("counter", AddressSpace::kStorage, s.ty.atomic(s.u32()), 0, 2);
    // The length 64 has to agree with the workgroup size, the factor in the input index and the
    // loop bound below. Local indices then run from 0 to 63 and stay inside the array.
    Var* partial = s.Workgroup("partial", s.ty.array(s.f32(), 64));
    Function* fn = s.Compute(64, 1, 1);
    FunctionParam* li = s.Param(fn, "li", s.u32(), BuiltinValue::kLocalInvocationIndex);
    FunctionParam* wid = s.Param(fn, "wid", s.ty.vec3(s.u32()), BuiltinValue::kWorkgroupId);
    b.Append(fn->Block(), [&] {
        Value* group = b.Access(s.u32(), wid, 0u)->Result();
        // Gives each workgroup its own run of 64 input elements: group 2 with local index 5 reads
        // element 2 * 64 + 5 = 133.
        Value* base = b.Binary(BinaryOp::kMultiply, s.u32(), group, 64u)->Result();
        Value* index = b.Binary(BinaryOp::kAdd, s.u32(), base, li)->Result();
        b.Store(s.Element(partial, li), b.Load(s.Element(in, index)));
        // Each invocation has written one slot of partial and is about to read all of them.
        // Without the barrier it could read slots that others have not yet written.
        b.Call(s.void_(), BuiltinFn::kWorkgroupBarrier);
        Var* sum = b.Var("sum", s.ty.ptr(AddressSpace::kFunction, s.f32()));
        // Every invocation adds up the full array, so all 64 arrive at the sum of the same
        // elements.
        b.LoopRange(0u, 64u, 1u, [&](Value* i) {
            auto* v = b.Load(s.Element(partial, i));
            b.Store(sum, b.Binary(BinaryOp::kAdd, s.f32(), b.Load(sum), v));
        });
        // Combines an unsigned modulo with a signed division. For group 9 and local index 4, slot
        // is 9 % 7 = 2, the quotient is 9 / 4 = 2 and the target is element 4.
        Value* slot = b.Binary(BinaryOp::kModulo, s.u32(), group, 7u)->Result();
        Value* signed_group = b.Convert(s.i32(), group)->Result();
        // The local index is 0 in one invocation of each group, so the divisor can be zero here.
        // WGSL defines the result of that division as the dividend.
        Value* quotient =
            b.Binary(BinaryOp::kDivide, s.i32(), signed_group, b.Convert(s.i32(), li))->Result();
        // The quotient is signed while the addition is in u32, so its bits are reinterpreted
        // first.
        Value* offset = b.Bitcast(s.u32(), quotient)->Result();
        Value* target = b.Binary(BinaryOp::kAdd, s.u32(), slot, offset)->Result();
        b.Store(s.Element(out, target), b.Load(sum));
        // The old value that the atomic returns is not used. The counter grows by one per
        // invocation, which is 64 for each workgroup.
        b.Call(s.u32(), BuiltinFn::kAtomicAdd, counter, 1u);
        b.Return(fn);
    });
}

/// Matrices in a uniform buffer (a std140 layout for mat2x2), a helper taking a matrix
/// parameter, matrix-vector, matrix-scalar and matrix-matrix arithmetic.
void UniformMatrix(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    const core::type::Type* vec2f = s.ty.vec2(s.f32());
    const core::type::Type* mat = s.ty.mat(s.f32(), 2, 2);
    // Member order matters: the accesses below select m, v and k by the indices 0, 1 and 2.
    Vector<core::type::Manager::StructMemberDesc, 3> members{{module.symbols.New("m"), mat},
                                                             {module.symbols.New("v"), vec2f},
                                                             {module.symbols.New("k"), s.f32()}};
    auto* str = s.ty.Struct(module.symbols.New("Params"), members, /*internal=*/false);
    Var* params = s.Resource("params", AddressSpace::kUniform, str, 0, 0);
    Var* out = s.Resource("out", AddressSpace::kStorage, s.ty.runtime_array(vec2f), 0, 1);

    Function* helper = b.Function("transform", vec2f);
    FunctionParam* m = b.FunctionParam("m", mat);
    FunctionParam* v = b.FunctionParam("v", vec2f);
    FunctionParam* k = b.FunctionParam("k", s.f32());
    // The call further down passes its arguments in this order.
    helper->SetParams({m, v, k});
    b.Append(helper->Block(), [&] {
        // Computes (m * k + m) * v, with a matrix-scalar product, a matrix sum and a matrix-vector
        // product in turn. With the identity matrix, k = 2 and v = (1, 1) the result is (3, 3).
        auto* scaled = b.Binary(BinaryOp::kMultiply, mat, m, k);
        auto* summed = b.Binary(BinaryOp::kAdd, mat, scaled, m);
        auto* product = b.Binary(BinaryOp::kMultiply, vec2f, summed, v);
        b.Return(helper, product);
    });

    Function* fn = s.Compute(1, 1, 1);
    b.Append(fn->Block(), [&] {
        // Reads the whole struct as a value and takes the members from that value, in contrast to
        // the pointer access at the end of the body.
        auto* loaded = b.Load(params);
        auto* pm = b.Access(mat, loaded, 0u);
        auto* pv = b.Access(vec2f, loaded, 1u);
        auto* pk = b.Access(s.f32(), loaded, 2u);
        auto* r = b.Call(vec2f, helper, pm, pv, pk);
        b.Store(s.Element(out, b.Constant(core::u32(0))), r);
        // Goes through the uniform pointer to member 0 and its column 1, so a single column of the
        // matrix is loaded.
        auto* column = b.Load(b.Access(s.ty.ptr(AddressSpace::kUniform, vec2f), params, 0u, 1u));
        b.Store(s.Element(out, b.Constant(core::u32(1))), column);
        b.Return(fn);
    });
}

/// textureStore into a bgra8unorm storage texture, inside its textureDimensions.
void Bgra8Store(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    Var* tex =
        s.Resource("image", AddressSpace::kHandle,
                   s.ty.storage_texture(core::type::TextureDimension::k2d,
                                        core::TexelFormat::kBgra8Unorm, core::Access::kWrite),
                   0, 0);
    // Invocations come in tiles of 8 by 8, which need not divide the image size evenly. Some can
    // therefore lie outside the image, and the check below skips their store.
    Function* fn = s.Compute(8, 8, 1);
    FunctionParam* gid = s.Param(fn, "gid", s.ty.vec3(s.u32()), BuiltinValue::kGlobalInvocationId);
    b.Append(fn->Block(), [&] {
        const core::type::Type* vec2u = s.ty.vec2(s.u32());
        auto* size = b.Call(vec2u, BuiltinFn::kTextureDimensions, b.Load(tex));
        auto* xy = b.Swizzle(vec2u, gid, {0, 1});
        // Compares x and y separately and yields two bools, which kAll reduces to the one
        // condition that the branch needs. On an image 10 texels wide, x = 12 gives false and
        // nothing is written.
        auto* less = b.Binary(BinaryOp::kLessThan, s.ty.vec2(s.bool_()), xy, size);
        auto* inside = b.If(b.Call(s.bool_(), BuiltinFn::kAll, less));
        b.Append(inside->True(), [&] {
            // The four channels all differ, so exchanging red and blue would change the stored
            // texel.
            auto* texel =
                b.Construct(s.vec4f(), b.Constant(core::f32(0.25f)), b.Constant(core::f32(0.5f)),
                            b.Constant(core::f32(0.75f)), b.Constant(core::f32(1.0f)));
            b.Call(s.void_(), BuiltinFn::kTextureStore, b.Load(tex), xy, texel);
            // The branch block needs a terminator of its own to go on after the if.
            b.ExitIf(inside);
        });
        b.Return(fn);
    });
}

/// A vertex shader picking its position from a constant array by vertex_index.
void VertexIndexedArray(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    const core::type::Type* vec2f = s.ty.vec2(s.f32());
    Function* fn = b.Function("main", s.vec4f(), Stage::kVertex);
    // Marks the returned vector as the clip-space position.
    fn->SetReturnBuiltin(BuiltinValue::kPosition);
    FunctionParam* vi = s.Param(fn, "vi", s.u32(), BuiltinValue::kVertexIndex);
    b.Append(fn->Block(), [&] {
        // Returns the value itself and not the instruction, so the corners can be passed directly
        // as elements of the array.
        auto corner = [&](float x, float y) {
            return b.Construct(vec2f, b.Constant(core::f32(x)), b.Constant(core::f32(y)))->Result();
        };
        Value* a = corner(0.0f, 0.5f);
        Value* c = corner(-0.5f, -0.5f);
        Value* d = corner(0.5f, -0.5f);
        // The array is a plain value, not a variable, so the access by vi is a dynamic index into
        // a composite value, the case that VarForDynamicIndex moves into memory. Valid vertex
        // indices are 0 to 2.
        auto* positions = b.Construct(s.ty.array(vec2f, 3), a, c, d);
        auto* p = b.Access(vec2f, positions, vi);
        // Completes the 2D corner with z = 0 and w = 1. Vertex 1 gets (-0.5, -0.5, 0, 1).
        b.Return(fn, b.Construct(s.vec4f(), p, b.Constant(core::f32(0.0f)),
                                 b.Constant(core::f32(1.0f))));
    });
}

/// A fragment shader that discards by its input's alpha and writes a colour and a depth.
void FragmentDiscard(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    // Attributes sit on the struct members because the entry point returns two outputs: color at
    // location 0 and depth as the frag_depth builtin.
    core::InterfaceAttributes color_attrs;
    color_attrs.location = 0;
    core::InterfaceAttributes depth_attrs;
    depth_attrs.builtin = BuiltinValue::kFragDepth;
    Vector<core::type::Manager::StructMemberDesc, 3> members{
        {module.symbols.New("color"), s.vec4f(), color_attrs},
        {module.symbols.New("depth"), s.f32(), depth_attrs}};
    auto* out = s.ty.Struct(module.symbols.New("Out"), members, /*internal=*/false);
    Function* fn = b.Function("main", out, Stage::kFragment);
    FunctionParam* color = s.Param(fn, "color", s.vec4f(), 0u);
    FunctionParam* pos = s.Param(fn, "pos", s.vec4f(), BuiltinValue::kPosition);
    b.Append(fn->Block(), [&] {
        // Component 3 is alpha. The comparison is strict, so an alpha of exactly 0.5 is kept.
        auto* alpha = b.Access(s.f32(), color, 3u);
        auto* faint =
            b.If(b.Binary(BinaryOp::kLessThan, s.bool_(), alpha, b.Constant(core::f32(0.5f))));
        b.Append(faint->True(), [&] {
            b.Discard();
            // The discard does not end the block here; the exit still has to follow it.
            b.ExitIf(faint);
        });
        // Component 2 of the position builtin is the fragment's own depth, which is written back
        // unchanged.
        auto* depth = b.Access(s.f32(), pos, 2u);
        // Arguments follow the member order, color before depth.
        b.Return(fn, b.Construct(out, color, depth));
    });
}

/// A fragment shader with f16 inputs and output.
void FragmentF16(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    Function* fn = b.Function("main", s.ty.vec4(s.f16()), Stage::kFragment);
    fn->ReturnAttributes().location = 0;
    // The input uses location 1 and the output location 0. The two sets of locations are
    // independent of each other.
    FunctionParam* in = s.Param(fn, "in", s.ty.vec4(s.f16()), 1u);
    b.Append(fn->Block(), [&] {
        // An implicit splat of the scalar, as WGSL allows.
        b.Return(
            fn, b.Binary(BinaryOp::kMultiply, s.ty.vec4(s.f16()), in, b.Constant(core::f16(2.0f))));
    });
}

/// A fragment shader sampling a texture, with the edge-clamped sample too.
void FragmentSample(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    const core::type::Type* vec2f = s.ty.vec2(s.f32());
    // Texture and sampler are separate resources with their own bindings, and each is loaded to
    // get the handle that the sampling calls take.
    Var* tex = s.Resource("tex", AddressSpace::kHandle,
                          s.ty.sampled_texture(core::type::TextureDimension::k2d, s.f32()), 0, 0);
    Var* smp = s.Resource("smp", AddressSpace::kHandle,
                          s.ty.Get<core::type::Sampler>(core::type::SamplerKind::kSampler), 0, 1);
    Function* fn = b.Function("main", s.vec4f(), Stage::kFragment);
    fn->ReturnAttributes().location = 0;
    FunctionParam* uv = s.Param(fn, "uv", vec2f, 0u);
    b.Append(fn->Block(), [&] {
        auto* t = b.Load(tex);
        auto* sm = b.Load(smp);
        // This builtin picks the mip level from implicit derivatives, which WGSL allows in
        // fragment shaders and not in vertex or compute ones. The clamped variant after it reads
        // the base level.
        auto* a = b.Call(s.vec4f(), BuiltinFn::kTextureSample, t, sm, uv);
        auto* c = b.Call(s.vec4f(), BuiltinFn::kTextureSampleBaseClampToEdge, t, sm, uv);
        // Adding the two samples makes the output depend on both calls.
        b.Return(fn, b.Binary(BinaryOp::kAdd, s.vec4f(), a, c));
    });
}

/// A fragment shader loading and sampling an external texture.
void FragmentExternalTexture(core::ir::Module& module) {
    Shader s(module);
    auto& b = s.b;
    const core::type::Type* vec2f = s.ty.vec2(s.f32());
    // The module declares the external texture as one resource at (0, 0).
    // ExternalTextureBindings() maps that point to three others, so the group and binding here
    // must match its key.
    Var* tex =
        s.Resource("video", AddressSpace::kHandle, s.ty.Get<core::type::ExternalTexture>(), 0, 0);
    Var* smp = s.Resource("smp", AddressSpace::kHandle,
                          s.ty.Get<core::type::Sampler>(core::type::SamplerKind::kSampler), 0, 1);
    Function* fn = b.Function("main", s.vec4f(), Stage::kFragment);
    fn->ReturnAttributes().location = 0;
    FunctionParam* uv = s.Param(fn, "uv", vec2f, 0u);
    b.Append(fn->Block(), [&] {
        auto* t = b.Load(tex);
        // Loads the texel at (1, 1) with integer coordinates and no sampler, while the second read
        // uses uv and the sampler.
        auto* texel = b.Call(s.vec4f(), BuiltinFn::kTextureLoad, t,
                             b.Splat(s.ty.vec2(s.u32()), core::u32(1)));
        auto* sampled =
            b.Call(s.vec4f(), BuiltinFn::kTextureSampleBaseClampToEdge, t, b.Load(smp), uv);
        b.Return(fn, b.Binary(BinaryOp::kAdd, s.vec4f(), texel, sampled));
    });
}

// Keys are group and binding as declared in FragmentExternalTexture(). The texture at (0, 0) is
// spread over bindings 4, 2 and 3 of group 0, and the sampler keeps (0, 1), which none of those
// three uses.
void ExternalTextureBindings(Options& options) {
    options.bindings.external_texture[{0, 0}] = {{0, 4}, {0, 2}, {0, 3}};
    options.bindings.sampler[{0, 1}] = {0, 1};
}

// Each row pairs a name with the function that builds the module. The last entry is null except
// for the external texture, which also needs its bindings set in the options.
constexpr SampleShader kSampleShaders[] = {
    {"WorkgroupReduce", WorkgroupReduce, nullptr},
    {"UniformMatrix", UniformMatrix, nullptr},
    {"Bgra8Store", Bgra8Store, nullptr},
    {"VertexIndexedArray", VertexIndexedArray, nullptr},
    {"FragmentDiscard", FragmentDiscard, nullptr},
    {"FragmentF16", FragmentF16, nullptr},
    {"FragmentSample", FragmentSample, nullptr},
    {"FragmentExternalTexture", FragmentExternalTexture, ExternalTextureBindings},
};

}  // namespace

std::span<const SampleShader> SampleShaders() {
    // The span points into a constant array with static storage, so callers may keep it for the
    // whole run of the program.
    return kSampleShaders;
}

}  // namespace lumo::spirv::writer::samples
