// hlsl.PixelLocal.
#include "lumo/lang/hlsl/writer/raise/pixel_local.h"

#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

/// True when @p value is used other than by pointer lets that are themselves unused.
bool UsedBeyondPointerLets(Value* value) {
    // Recurses through chains of pointer lets: for a variable bound to p, and p bound to q with q
    // unused, the answer is false. An access, load or store counts as a use at once, and so does a
    // let whose result is not a pointer.
    for (const core::ir::Usage& use : value->Usages()) {
        auto* let = use.instruction->As<core::ir::Let>();
        if (let == nullptr || !let->Result()->Type()->Is<core::type::Pointer>() ||
            UsedBeyondPointerLets(let->Result())) {
            return true;
        }
    }
    return false;
}

// State for one run over one module. CheckOptions fills formats, Run uses them to fill textures,
// and RewriteEntryPoint reads textures. Both vectors are only appended to, so a second Run on the
// same object would find stale entries.
struct PixelLocalState {
    const PixelLocalOptions& options;
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};

    // The module-scope texture variable of one structure member, with the scalar type of its
    // texel, which may differ from the member's own type.
    struct Texture {
        core::ir::Var* var;
        const core::type::Type* texel_type;
    };
    // Both vectors are filled in member order and read by member index, so entry i must belong to
    // member i.
    Vector<core::TexelFormat, 4> formats;
    Vector<Texture, 4> textures;

    /// Checks the options against the pixel-local structure, before anything changes.
    Result<SuccessType> CheckOptions(const core::type::Struct* str) {
        // Equal counts plus a hit for each member below mean that no attachment is left over.
        // Three members with attachments 0, 2 and 5 pass this test, then fail at index 1.
        if (str->Members().Length() != options.attachments.size()) {
            return Failure("missing options for each member of the pixel_local struct");
        }
        for (auto* member : str->Members()) {
            auto it = options.attachments.find(member->Index());
            if (it == options.attachments.end()) {
                return Failure("missing options for member at index " +
                               std::to_string(member->Index()));
            }
            // Stays empty when the stored format is none of the three enumerators, which a cast
            // from a raw number can produce.
            std::optional<core::TexelFormat> format;
            switch (it->second.format) {
                case PixelLocalFormat::kR32Sint:
                    format = core::TexelFormat::kR32Sint;
                    break;
                case PixelLocalFormat::kR32Uint:
                    format = core::TexelFormat::kR32Uint;
                    break;
                case PixelLocalFormat::kR32Float:
                    format = core::TexelFormat::kR32Float;
                    break;
            }
            if (!format) {
                return Failure("missing texel format for pixel local storage attachment");
            }
            formats.Push(*format);
        }
        return Success;
    }

    Result<SuccessType> Run() {
        // Returns before the pointer lets are touched, so without attachments the module keeps
        // even those.
        if (options.attachments.empty()) {
            return Success;
        }
        core::ir::Var* pixel_local = nullptr;
        for (Instruction* inst : *ir.root_block) {
            auto* var = inst->As<core::ir::Var>();
            if (var == nullptr) {
                continue;
            }
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr && ptr->AddressSpace() == core::AddressSpace::kPixelLocal) {
                pixel_local = var;
                break;
            }
        }
        // Stays null when there is no pixel-local variable or nothing really uses it. Below, null
        // means that only the pointer lets are removed.
        const core::type::Struct* str = nullptr;
        if (pixel_local != nullptr && UsedBeyondPointerLets(pixel_local->Result())) {
            str = pixel_local->Result()->Type()->UnwrapPtr()->As<core::type::Struct>();
            if (str == nullptr) {
                LUMO_ICE() << "pixel_local var must be of struct type";
            }
            // Must come before the let removal, the first change to the module, so that a failure
            // leaves the IR as it was.
            if (auto checked = CheckOptions(str); checked != Success) {
                return checked;
            }
        }

        // Pointer lets go throughout the module, whatever their address space. MakePrivate retypes
        // only the results of the variable's direct users, so an access made through a let would
        // otherwise keep its pixel-local pointer type.
        for (Instruction* inst : ir.Instructions()) {
            if (auto* let = inst->As<core::ir::Let>()) {
                LUMO_ASSERT(let->Results().Length() == 1u);
                if (let->Result()->Type()->Is<core::type::Pointer>()) {
                    // The uses move to the let's value before the let is destroyed. In a chain of
                    // lets either one may go first: the remaining let then takes over the value or
                    // the uses.
                    let->Result()->ReplaceAllUsesWith(let->Value());
                    let->Destroy();
                }
            }
        }
        if (str == nullptr) {
            return Success;
        }

        for (auto* member : str->Members()) {
            core::TexelFormat format = formats[member->Index()];
            const core::type::Type* texel =
                hlsl::type::RasterizerOrderedTexture2D::SubtypeFor(format, ty);
            auto* texture = ty.Get<hlsl::type::RasterizerOrderedTexture2D>(format, texel);
            auto* var = b.Var("pixel_local_" + member->Name().Name(),
                              ty.ptr(core::AddressSpace::kHandle, texture, core::Access::kRead));
            // The lookup cannot miss, because CheckOptions found an entry for each member. The
            // register comes from the attachment's index, not from the member's: group 4 and index
            // 1 give binding (4, 1).
            const auto& attachment = options.attachments.at(member->Index());
            var->SetBindingPoint(options.group, attachment.index);
            ir.root_block->Append(var);
            textures.Push({var, texel});
        }

        // The order matters: the textures must exist before an entry point is rewritten, and the
        // retyping has to see the original users only. The accesses that RewriteEntryPoint adds
        // are created with private pointers already.
        MakePrivate(pixel_local, str);
        // Other functions get no loads or stores of textures. Where they use the variable, they
        // work on the private copy.
        for (core::ir::Function* fn : ir.functions) {
            if (fn->Stage() == core::ir::Function::PipelineStage::kFragment) {
                RewriteEntryPoint(fn, pixel_local, str);
            }
        }
        return Success;
    }

    void MakePrivate(core::ir::Var* var, const core::type::Struct* str) {
        var->Result()->SetType(ty.ptr(core::AddressSpace::kPrivate, str, core::Access::kReadWrite));
        // Going one level deep is enough for scalar members, since a pointer to a scalar has no
        // further parts to access. Each direct user must have exactly one result.
        for (const core::ir::Usage& use : var->Result()->Usages()) {
            Instruction* user = use.instruction;
            LUMO_ASSERT(user->Results().Length() == 1u);
            auto* ptr = user->Result()->Type()->As<core::type::Pointer>();
            // An access yields a pointer and needs the new address space; a load yields a value,
            // whose type does not change.
            if (ptr != nullptr) {
                user->Result()->SetType(ty.ptr(core::AddressSpace::kPrivate, ptr->StoreType(),
                                               core::Access::kReadWrite));
            }
        }
    }

    void RewriteEntryPoint(core::ir::Function* ep,
                           core::ir::Var* pixel_local,
                           const core::type::Struct* str) {
        LUMO_ASSERT(ep->Params().Length() == 1);
        core::ir::FunctionParam* param = ep->Params()[0];
        auto* param_struct = param->Type()->As<core::type::Struct>();
        LUMO_ASSERT(param_struct);
        const core::type::StructMember* position_member = nullptr;
        // The position is found by its builtin attribute, so it may stand anywhere in the input
        // structure.
        for (auto* member : param_struct->Members()) {
            if (member->Attributes().builtin == core::BuiltinValue::kPosition) {
                position_member = member;
                break;
            }
        }
        LUMO_ASSERT(position_member);

        core::ir::Return* ret = nullptr;
        uint32_t returns = 0;
        // A return refers to its function, so the function's use list leads to its returns without
        // a walk through nested blocks. Other uses of the function are skipped.
        for (const core::ir::Usage& use : ep->Usages()) {
            if (auto* r = use.instruction->As<core::ir::Return>(); r && r->Func() == ep) {
                ret = r;
                returns++;
            }
        }
        // The stores are inserted at one place only. With a second return, one path would leave
        // without writing back; with none, there would be no place to insert them.
        if (returns != 1) {
            LUMO_ICE() << "expected entry point with a single return";
        }

        const core::type::Type* f32 = ty.Get<core::type::F32>();
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        // Set by the code inserted at the start and used again by the code before the return. This
        // works because the start of the function's block runs before everything else in it.
        Value* coord = nullptr;
        // Makes a new access at the builder's current insertion point on each call, so the loads
        // and the stores do not share pointers.
        auto member_ptr = [&](const core::type::StructMember* m) {
            return b.Access(
                ty.ptr(core::AddressSpace::kPrivate, m->Type(), core::Access::kReadWrite),
                pixel_local, core::u32(m->Index()));
        };
        // Goes in front of the first original instruction, so the body already sees the texel
        // values in the private copy.
        b.InsertBefore(ep->Block()->Front(), [&] {
            auto* position = b.Access(ty.vec4(f32), param, core::u32(position_member->Index()));
            auto* xy = b.Swizzle(ty.vec2(f32), position, {0u, 1u});
            // The conversion drops the fraction: a pixel centre at (10.5, 3.5) becomes texel (10,
            // 3).
            coord = b.Convert(ty.vec2(u32), xy)->Result();
            for (auto* m : str->Members()) {
                const Texture& t = textures[m->Index()];
                LUMO_ASSERT(m->Type()->Is<core::type::Scalar>());
                auto* texture = b.Load(t.var);
                auto* texel = b.MemberCall<hlsl::ir::MemberBuiltinCall>(
                    ty.vec4(t.texel_type), hlsl::BuiltinFn::kLoad, texture, coord);
                // The formats have one channel, so just the first of the four loaded components
                // carries data.
                Value* value = b.Swizzle(t.texel_type, texel, {0u})->Result();
                if (m->Type() != t.texel_type) {
                    // The texel holds the member's bits: a numeric conversion would lose them.
                    value = b.Bitcast(m->Type(), value)->Result();
                }
                b.Store(member_ptr(m), value);
            }
        });
        // By now the body has made its changes to the private copy, so the values written back are
        // the final ones.
        b.InsertBefore(ret, [&] {
            for (auto* m : str->Members()) {
                const Texture& t = textures[m->Index()];
                LUMO_ASSERT(m->Type()->Is<core::type::Scalar>());
                Value* value = b.Load(member_ptr(m))->Result();
                // Mirrors the bitcast of the load. An f32 0.5 goes into a u32 texel as 0x3F000000,
                // whereas a numeric conversion would store 0.
                if (m->Type() != t.texel_type) {
                    value = b.Bitcast(t.texel_type, value)->Result();
                }
                // One scalar fills all four components, because the store takes a vec4 even for a
                // one-channel format.
                auto* texel = b.Construct(ty.vec4(t.texel_type), value);
                auto* texture = b.Load(t.var);
                b.Call<hlsl::ir::BuiltinCall>(ty.Get<core::type::Void>(),
                                              hlsl::BuiltinFn::kTextureStore, texture, coord,
                                              texel);
            }
        });
    }
};

}  // namespace

Result<SuccessType> PixelLocal(core::ir::Module& ir, const PixelLocalOptions& options) {
    auto valid = core::ir::ValidateBeforePass(
        ir, "hlsl.PixelLocal",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    // The state holds references to the module and the options and lives for this call alone; the
    // module is changed in place.
    return PixelLocalState{options, ir}.Run();
}

}  // namespace lumo::hlsl::writer::raise
