// The HLSL printer's expressions: a value is written where it is used, by writing the instruction
// that made it. Every binary operation is fully parenthesised.
#include <string>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// Pairs a core builtin with the intrinsic name to print. Only the name changes:
// EmitCoreBuiltinCall writes the arguments in their IR order, so an entry fits here only if the
// intrinsic takes the same arguments.
struct CoreBuiltinName {
    core::BuiltinFn fn;
    const char* hlsl;
};

// Core builtins that HLSL spells differently. The barriers wait for the whole group, as WGSL's
// control barriers do.
constexpr CoreBuiltinName kRenamedCoreBuiltins[] = {
    {core::BuiltinFn::kCountOneBits, "countbits"},
    {core::BuiltinFn::kDpdx, "ddx"},
    {core::BuiltinFn::kDpdxCoarse, "ddx_coarse"},
    {core::BuiltinFn::kDpdxFine, "ddx_fine"},
    {core::BuiltinFn::kDpdy, "ddy"},
    {core::BuiltinFn::kDpdyCoarse, "ddy_coarse"},
    {core::BuiltinFn::kDpdyFine, "ddy_fine"},
    {core::BuiltinFn::kFaceForward, "faceforward"},
    {core::BuiltinFn::kFma, "mad"},
    {core::BuiltinFn::kFract, "frac"},
    {core::BuiltinFn::kFwidth, "fwidth"},
    {core::BuiltinFn::kFwidthCoarse, "fwidth"},
    {core::BuiltinFn::kInverseSqrt, "rsqrt"},
    {core::BuiltinFn::kMix, "lerp"},
    {core::BuiltinFn::kReverseBits, "reversebits"},
    {core::BuiltinFn::kStorageBarrier, "DeviceMemoryBarrierWithGroupSync"},
    {core::BuiltinFn::kTextureBarrier, "DeviceMemoryBarrierWithGroupSync"},
    {core::BuiltinFn::kWorkgroupBarrier, "GroupMemoryBarrierWithGroupSync"},
    {core::BuiltinFn::kSubgroupBallot, "WaveActiveBallot"},
    {core::BuiltinFn::kSubgroupElect, "WaveIsFirstLane"},
    {core::BuiltinFn::kSubgroupBroadcast, "WaveReadLaneAt"},
    {core::BuiltinFn::kSubgroupShuffle, "WaveReadLaneAt"},
    {core::BuiltinFn::kSubgroupBroadcastFirst, "WaveReadLaneFirst"},
    {core::BuiltinFn::kSubgroupAdd, "WaveActiveSum"},
    {core::BuiltinFn::kSubgroupExclusiveAdd, "WavePrefixSum"},
    {core::BuiltinFn::kSubgroupMul, "WaveActiveProduct"},
    {core::BuiltinFn::kSubgroupExclusiveMul, "WavePrefixProduct"},
    {core::BuiltinFn::kSubgroupAnd, "WaveActiveBitAnd"},
    {core::BuiltinFn::kSubgroupOr, "WaveActiveBitOr"},
    {core::BuiltinFn::kSubgroupXor, "WaveActiveBitXor"},
    {core::BuiltinFn::kSubgroupMin, "WaveActiveMin"},
    {core::BuiltinFn::kSubgroupMax, "WaveActiveMax"},
    {core::BuiltinFn::kSubgroupAll, "WaveActiveAllTrue"},
    {core::BuiltinFn::kSubgroupAny, "WaveActiveAnyTrue"},
    {core::BuiltinFn::kQuadBroadcast, "QuadReadLaneAt"},
    {core::BuiltinFn::kQuadSwapX, "QuadReadAcrossX"},
    {core::BuiltinFn::kQuadSwapY, "QuadReadAcrossY"},
    {core::BuiltinFn::kQuadSwapDiagonal, "QuadReadAcrossDiagonal"},
};

// Core builtins whose HLSL intrinsic has the WGSL name.
constexpr core::BuiltinFn kSameNameCoreBuiltins[] = {
    core::BuiltinFn::kAbs,         core::BuiltinFn::kAcos,       core::BuiltinFn::kAll,
    core::BuiltinFn::kAny,         core::BuiltinFn::kAsin,       core::BuiltinFn::kAtan,
    core::BuiltinFn::kAtan2,       core::BuiltinFn::kCeil,       core::BuiltinFn::kClamp,
    core::BuiltinFn::kCos,         core::BuiltinFn::kCosh,       core::BuiltinFn::kCross,
    core::BuiltinFn::kDeterminant, core::BuiltinFn::kDistance,   core::BuiltinFn::kDot,
    core::BuiltinFn::kExp,         core::BuiltinFn::kExp2,       core::BuiltinFn::kFloor,
    core::BuiltinFn::kFrexp,       core::BuiltinFn::kLdexp,      core::BuiltinFn::kLength,
    core::BuiltinFn::kLog,         core::BuiltinFn::kLog2,       core::BuiltinFn::kMax,
    core::BuiltinFn::kMin,         core::BuiltinFn::kModf,       core::BuiltinFn::kNormalize,
    core::BuiltinFn::kPow,         core::BuiltinFn::kReflect,    core::BuiltinFn::kRefract,
    core::BuiltinFn::kRound,       core::BuiltinFn::kSaturate,   core::BuiltinFn::kSin,
    core::BuiltinFn::kSinh,        core::BuiltinFn::kSmoothstep, core::BuiltinFn::kSqrt,
    core::BuiltinFn::kStep,        core::BuiltinFn::kTan,        core::BuiltinFn::kTanh,
    core::BuiltinFn::kTranspose,
};

// The method text of a byte-address buffer call: the f16 forms are the plain method with a
// template argument (shader model 6.2).
struct F16Method {
    // The dialect function to look up, compared by equality in MethodText.
    BuiltinFn fn;
    // Everything that goes between the dot and the opening parenthesis, template argument
    // included.
    const char* text;
};
// Holds loads and stores for one to four components. The scalar forms name float16_t directly and
// the others the vector template. A method missing from this table is printed under its plain
// dialect name.
constexpr F16Method kF16Methods[] = {
    {BuiltinFn::kLoadF16, "Load<float16_t>"},
    {BuiltinFn::kLoad2F16, "Load<vector<float16_t, 2> >"},
    {BuiltinFn::kLoad3F16, "Load<vector<float16_t, 3> >"},
    {BuiltinFn::kLoad4F16, "Load<vector<float16_t, 4> >"},
    {BuiltinFn::kStoreF16, "Store<float16_t>"},
    {BuiltinFn::kStore2F16, "Store<vector<float16_t, 2> >"},
    {BuiltinFn::kStore3F16, "Store<vector<float16_t, 3> >"},
    {BuiltinFn::kStore4F16, "Store<vector<float16_t, 4> >"},
};

// Searches the f16 table first and falls back to ToString, whose text serves as the method name as
// it stands. For kLoad2F16 the result is Load<vector<float16_t, 2> >.
const char* MethodText(BuiltinFn fn) {
    for (auto& method : kF16Methods) {
        if (method.fn == fn) {
            return method.text;
        }
    }
    return ToString(fn);
}

}  // namespace

// The entry to expression printing, and the function the others call back for their operands.
// Constants are spelled out, parameters are named, and an instruction result is expanded through
// EmitInstructionValue. Another kind of value is an internal compiler error.
void Printer::EmitValue(StringStream& out, core::ir::Value* value) {
    Switch(
        value,  //
        [&](core::ir::Constant* c) { EmitConstant(out, c->Value()); },
        [&](core::ir::InstructionResult* r) { EmitInstructionValue(out, r->Instruction()); },
        [&](core::ir::FunctionParam* p) { out << NameOf(p); },  //
        LUMO_ICE_ON_NO_MATCH);
}

// Writes the arguments in IR order with commas between them and no brackets, since callers differ:
// calls use parentheses, while array and structure constructions use braces. A call without
// arguments writes nothing.
void Printer::EmitArgs(StringStream& out, core::ir::Call* call) {
    bool first = true;
    for (auto* arg : call->Args()) {
        if (!first) {
            out << ", ";
        }
        first = false;
        EmitValue(out, arg);
    }
}

// Expands the instruction in place, operands included, so the text grows into one nested
// expression. An instruction whose result is used twice would be written, and so evaluated, twice.
// Lets and variables avoid this, because they are printed as a name. An instruction with no case
// here stops the printer.
void Printer::EmitInstructionValue(StringStream& out, core::ir::Instruction* inst) {
    Switch(
        inst,  //
        [&](core::ir::Access* a) { EmitAccess(out, a); },
        [&](core::ir::Construct* c) {
            const core::type::Type* type = c->Result()->Type();
            // HLSL has no constructor call for arrays and structures, so they are written as a
            // braced list, which HLSL accepts as an initialiser. Vectors need a splat check, and
            // the remaining types use the type name as a constructor.
            if (type->IsAnyOf<core::type::Array, core::type::Struct>()) {
                out << "{";
                EmitArgs(out, c);
                out << "}";
            } else if (type->Is<core::type::Vector>()) {
                EmitVectorConstruct(out, c);
            } else {
                EmitType(out, type);
                out << "(";
                EmitArgs(out, c);
                out << ")";
            }
        },
        [&](core::ir::Convert* c) {
            // A conversion is written as a constructor of the result type around its single
            // operand, as in uint(x) for a u32 result.
            EmitType(out, c->Result()->Type());
            out << "(";
            EmitValue(out, c->Args()[0]);
            out << ")";
        },
        [&](core::ir::CoreBinary* b) { EmitBinary(out, b); },
        [&](core::ir::CoreBuiltinCall* c) { EmitCoreBuiltinCall(out, c); },
        [&](core::ir::CoreUnary* u) { EmitUnary(out, u); },
        [&](core::ir::Let* l) { out << NameOf(l->Result()); },
        // HLSL has no pointers: a load reads the variable itself.
        [&](core::ir::Load* l) { EmitValue(out, l->From()); },
        [&](core::ir::LoadVectorElement* l) {
            // Writes the vector variable first and then the element: index 1 gives v.y, and a
            // runtime index i gives v[i].
            EmitValue(out, l->From());
            EmitElementIndex(out, l->Index());
        },
        [&](core::ir::UserCall* c) {
            // The callee is named through NameOf, so the call and the function's definition agree.
            // HLSL needs the definition first, which is why functions are printed after those they
            // call.
            out << NameOf(c->Target()) << "(";
            EmitArgs(out, c);
            out << ")";
        },
        [&](core::ir::Swizzle* s) {
            EmitValue(out, s->Object());
            out << ".";
            // Turns each index into its component letter, in order, so the indices 2, 0 become
            // .zx. Repeats are written as they come. An index above 3 has no letter and stops the
            // printer.
            for (uint32_t i : s->Indices()) {
                switch (i) {
                    case 0:
                        out << "x";
                        break;
                    case 1:
                        out << "y";
                        break;
                    case 2:
                        out << "z";
                        break;
                    case 3:
                        out << "w";
                        break;
                    default:
                        LUMO_UNREACHABLE();
                }
            }
        },
        [&](core::ir::Var* v) { out << NameOf(v->Result()); },
        [&](hlsl::ir::BuiltinCall* c) { EmitHlslBuiltinCall(out, c); },
        [&](hlsl::ir::Ternary* t) {
            // Each operand and the whole expression get their own parentheses, because ?: binds
            // more loosely than nearly all other operators. The result, ((c) ? (a) : (b)), can
            // stand inside any larger expression.
            out << "((";
            EmitValue(out, t->Condition());
            out << ") ? (";
            EmitValue(out, t->True());
            out << ") : (";
            EmitValue(out, t->False());
            out << "))";
        },
        [&](hlsl::ir::MemberBuiltinCall* c) { EmitHlslMemberBuiltinCall(out, c); },
        LUMO_ICE_ON_NO_MATCH);
}

// Separates a splat from an ordinary construction. Three components built from one scalar s give
// float3((s).xxx), while separate scalars or smaller vectors are listed as arguments.
void Printer::EmitVectorConstruct(StringStream& out, core::ir::Construct* c) {
    auto* vec = c->Result()->Type()->As<core::type::Vector>();
    EmitType(out, vec);
    out << "(";
    auto args = c->Args();
    // One argument alone does not prove a splat: it may already be a vector of the result type,
    // and swizzling that with .xxx would repeat its first component. Comparing the types sends
    // that case to EmitArgs. The comparison is by pointer.
    if (args.Length() == 1 && args[0]->Type() != vec) {
        // A scalar splatted over the vector.
        out << "(";
        EmitValue(out, args[0]);
        out << ").";
        for (uint32_t i = 0; i < vec->Width(); i++) {
            out << "x";
        }
    } else {
        EmitArgs(out, c);
    }
    // Closes the constructor for both branches. The splat branch has already closed its own inner
    // parenthesis.
    out << ")";
}

// Writes the object, then one suffix per index, while current_type follows the type reached so
// far. Take a pointer to a structure whose member 1, b, is an array of four-component vectors.
// With the indices 1, i, 2 on variable v, the steps add .b, [i] and .z, giving v.b[i].z.
void Printer::EmitAccess(StringStream& out, core::ir::Access* a) {
    EmitValue(out, a->Object());
    const core::type::Type* current_type = a->Object()->Type();
    for (auto* index : a->Indices()) {
        LUMO_ASSERT(current_type);
        // An access through a pointer starts at the type it points to. Nothing is written for this
        // step, since HLSL names the variable directly.
        if (auto* ptr = current_type->As<core::type::Pointer>()) {
            current_type = ptr->StoreType();
            LUMO_ASSERT(current_type);
        }
        // The cases update current_type through the reference capture, so the next round sees the
        // type of the part just selected.
        Switch(
            current_type,
            [&](const core::type::Struct* str) {
                // A member is picked by name in the text, so its index must be known now. A
                // runtime value here is an internal compiler error.
                auto* c = index->As<core::ir::Constant>();
                LUMO_ASSERT(c);
                auto* member = str->Members()[c->Value()->ValueAs<uint32_t>()];
                out << "." << MemberName(member);
                current_type = member->Type();
            },
            [&](const core::type::Vector*) {
                // A vector's element is a scalar with nothing left to index, so this must be the
                // last step. It is also why this case does not move current_type on.
                LUMO_ASSERT(index == a->Indices().Back());
                EmitElementIndex(out, index);
            },
            [&](Default) {
                out << "[";
                EmitValue(out, index);
                out << "]";
                // Arrays and matrices have elements of one type, so element 0 gives the type for
                // any index, a runtime one included. For a matrix that is the column vector.
                current_type = current_type->Element(0);
            });
    }
}

// Shared by EmitAccess and the vector element load. A constant index from 0 to 3 becomes a
// component letter, so 2 gives .z, and a larger constant stops the printer. A runtime index falls
// through to the bracket form, where it is printed as an expression.
void Printer::EmitElementIndex(StringStream& out, core::ir::Value* index) {
    if (auto* c = index->As<core::ir::Constant>()) {
        switch (c->Value()->ValueAs<uint32_t>()) {
            case 0:
                out << ".x";
                return;
            case 1:
                out << ".y";
                return;
            case 2:
                out << ".z";
                return;
            case 3:
                out << ".w";
                return;
            default:
                LUMO_UNREACHABLE();
        }
    }
    out << "[";
    EmitValue(out, index);
    out << "]";
}

// Chooses the operator text first and writes nothing until it is known. The switch has no default
// label, so a compiler that warns about unhandled enum values will point out an operator added
// without a case.
void Printer::EmitBinary(StringStream& out, core::ir::CoreBinary* b) {
    const char* op = "<error>";
    switch (b->Op()) {
        case core::BinaryOp::kAnd:
            op = "&";
            break;
        case core::BinaryOp::kOr:
            op = "|";
            break;
        case core::BinaryOp::kXor:
            op = "^";
            break;
        case core::BinaryOp::kLogicalAnd:
        case core::BinaryOp::kLogicalOr:
            // HLSL before version 2021 evaluates both sides of && and ||, unlike WGSL, so the
            // short circuit has to be turned into control flow before printing.
            LUMO_UNREACHABLE() << "logical and/or should not be present";
            break;
        case core::BinaryOp::kEqual:
            op = "==";
            break;
        case core::BinaryOp::kNotEqual:
            op = "!=";
            break;
        case core::BinaryOp::kLessThan:
            op = "<";
            break;
        case core::BinaryOp::kGreaterThan:
            op = ">";
            break;
        case core::BinaryOp::kLessThanEqual:
            op = "<=";
            break;
        case core::BinaryOp::kGreaterThanEqual:
            op = ">=";
            break;
        case core::BinaryOp::kShiftLeft:
            op = "<<";
            break;
        case core::BinaryOp::kShiftRight:
            op = ">>";
            break;
        case core::BinaryOp::kAdd:
            op = "+";
            break;
        case core::BinaryOp::kSubtract:
            op = "-";
            break;
        case core::BinaryOp::kMultiply:
            op = "*";
            break;
        case core::BinaryOp::kDivide:
            op = "/";
            break;
        case core::BinaryOp::kModulo:
            op = "%";
            break;
    }
    // The parentheses carry the shape of the IR tree into the text, so no precedence table is
    // needed: a sum multiplied by c comes out as ((a + b) * c).
    out << "(";
    EmitValue(out, b->LHS());
    out << " " << op << " ";
    EmitValue(out, b->RHS());
    out << ")";
}

// Writes the operator and then the operand in parentheses. The parentheses also keep nested
// operators apart: a double negation is -(-(x)), whereas --x would be read as a decrement.
void Printer::EmitUnary(StringStream& out, core::ir::CoreUnary* u) {
    switch (u->Op()) {
        case core::UnaryOp::kComplement:
            out << "~";
            break;
        case core::UnaryOp::kNegation:
            out << "-";
            break;
        case core::UnaryOp::kNot:
            out << "!";
            break;
        case core::UnaryOp::kAddressOf:
        case core::UnaryOp::kIndirection:
            // These two operators work on pointers, which HLSL lacks, so there is no text for them
            // and the printer stops.
            LUMO_UNIMPLEMENTED() << core::ToString(u->Op());
    }
    out << "(";
    EmitValue(out, u->Val());
    out << ")";
}

// Finds the intrinsic name in the two tables above, then writes an ordinary call. To support
// another builtin, add it to one table: the renamed one if HLSL spells it differently, otherwise
// the same-name one.
void Printer::EmitCoreBuiltinCall(StringStream& out, core::ir::CoreBuiltinCall* c) {
    const core::BuiltinFn fn = c->Func();
    // Checked ahead of the lookup so that the error names the unsupported feature instead of the
    // general "unhandled" text.
    if (fn == core::BuiltinFn::kInputAttachmentLoad) {
        LUMO_ICE() << "HLSL does not support inputAttachmentLoad";
    }
    // Stays null until a table matches, which is how the check after the loops detects a builtin
    // without an entry.
    const char* name = nullptr;
    for (auto& renamed : kRenamedCoreBuiltins) {
        if (renamed.fn == fn) {
            name = renamed.hlsl;
        }
    }
    // Runs after the renamed table and would overwrite its result. The two tables have no entry in
    // common, so the order does not matter as long as that stays true.
    for (auto same : kSameNameCoreBuiltins) {
        if (same == fn) {
            name = core::ToString(fn);
        }
    }
    // Reached for builtins such as trunc, which have to be replaced by other IR before printing.
    if (name == nullptr) {
        LUMO_UNREACHABLE() << "unhandled: " << core::ToString(fn);
    }
    out << name << "(";
    EmitArgs(out, c);
    out << ")";
}

void Printer::EmitHlslBuiltinCall(StringStream& out, hlsl::ir::BuiltinCall* c) {
    if (c->Func() == BuiltinFn::kTextureStore) {
        // An assignment written as an expression; its result is never used, so it always stands
        // as its own statement.
        EmitValue(out, c->Args()[0]);
        // The arguments are the texture, the coordinates and the value, in that order, giving
        // t[coords] = value.
        out << "[";
        EmitValue(out, c->Args()[1]);
        out << "] = ";
        EmitValue(out, c->Args()[2]);
        return;
    }
    // The target type is not among the arguments, so it is taken from the call's result and
    // written as a constructor. The general path below would print the dialect function's own name
    // instead.
    if (c->Func() == BuiltinFn::kConvert) {
        EmitType(out, c->Result()->Type());
        out << "(";
        EmitValue(out, c->Args()[0]);
        out << ")";
        return;
    }
    // The remaining functions of the dialect carry their HLSL spelling in ToString, so they need
    // no table here.
    out << ToString(c->Func()) << "(";
    EmitArgs(out, c);
    out << ")";
}

// The object comes first, outside the argument list, followed by the method text. An f16 load from
// buffer b at offset o becomes b.Load<float16_t>(o).
void Printer::EmitHlslMemberBuiltinCall(StringStream& out, hlsl::ir::MemberBuiltinCall* c) {
    EmitValue(out, c->Object());
    out << "." << MethodText(c->Func()) << "(";
    EmitArgs(out, c);
    out << ")";
}

}  // namespace lumo::hlsl::writer
