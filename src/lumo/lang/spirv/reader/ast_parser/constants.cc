// SPIR-V constants to WGSL expressions, and scalar specialization constants to overrides.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lumo/lang/core/number.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would:
// 0x3f800000 gives 1.0.
float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

// Puts the whole message into fail_stream_ and returns it as a bool, so that a caller which itself
// returns bool can pass it on. A caller returning an expression drops it and returns an empty one.
bool ASTParser::FailUnrepresentableFloat(const char* type_name,
                                         double value,
                                         uint32_t bits,
                                         uint32_t id) {
    // WGSL has no literal of an infinity or a NaN, and a float constant of either is a
    // shader-creation error. The value alone does not say which NaN, nor which constant: the bits
    // and the id do.
    fail_stream_.Fail() << "value cannot be represented as '" << type_name << "': ";
    // Spelled out because a stream may print a NaN differently by platform and sign, such as
    // "-nan". That would make the message unstable.
    if (std::isnan(value)) {
        fail_stream_ << "nan";
    } else {
        fail_stream_ << value;
    }
    // Four hexadecimal digits for the 16 bits of an f16, eight for an f32.
    const int digits = std::string_view(type_name) == "f16" ? 4 : 8;
    // The longest text is "0x", eight digits and the terminator, 11 bytes. The width comes from
    // digits, so leading zeros are kept.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%0*x", digits, static_cast<unsigned>(bits));
    return fail_stream_ << " (bits " << hex << " of constant ID " << id << ")";
}

// Builds the literal from the low 32 bits of bits. The type returned is the one left after aliases
// are removed, which may differ from the type passed in. The id does not affect a finite value: it
// serves messages and the naming of run-time variables.
TypedExpression ASTParser::MakeScalarLiteral(const Source& source,
                                             const Type* type,
                                             uint64_t bits,
                                             uint32_t id) {
    LUMO_ASSERT(type != nullptr);
    type = Type::UnwrapAlias(type);
    const auto word = static_cast<uint32_t>(bits);
    if (type->Is<ast_parser::I32>()) {
        const auto value = static_cast<int32_t>(word);
        if (value == INT32_MIN) {
            // -2147483648i does not parse: the literal's magnitude is too large for i32.
            auto* literal = builder_.Create<ast::IntLiteralExpression>(
                source, int64_t{value}, ast::IntLiteralExpression::Suffix::kNone);
            // Without a suffix the literal is an abstract integer, wide enough for -2147483648,
            // and the i32 call then converts it.
            return {type,
                    builder_.Call(source, builder_.Expr(source, builder_.Ident("i32")), literal)};
        }
        return {type, builder_.Create<ast::IntLiteralExpression>(
                          source, int64_t{value}, ast::IntLiteralExpression::Suffix::kI)};
    }
    if (type->Is<ast_parser::U32>()) {
        // Widening from the unsigned word keeps large values positive: 0xFFFFFFFF becomes
        // 4294967295u, not -1.
        return {type, builder_.Create<ast::IntLiteralExpression>(
                          source, int64_t{word}, ast::IntLiteralExpression::Suffix::kU)};
    }
    if (type->Is<ast_parser::F32>()) {
        const double value = FloatFromBits(word);
        // The way out depends on run_time_constants_. When it is set there is a place to declare a
        // variable and the value can be kept exactly; when it is null the parse has to fail.
        if (!std::isfinite(value)) {
            if (run_time_constants_ != nullptr) {
                return RunTimeFloat(type, word, id, /*half=*/false);
            }
            FailUnrepresentableFloat("f32", value, word, id);
            return {};
        }
        return {type, builder_.Create<ast::FloatLiteralExpression>(
                          source, value, ast::FloatLiteralExpression::Suffix::kF)};
    }
    if (type->Is<ast_parser::F16>()) {
        // A half occupies the low 16 bits of its word, so the rest is masked off: 0x00003c00 is
        // 1.0h. The masked bits are also what the variable or the message shows.
        const uint16_t half_bits = static_cast<uint16_t>(word & 0xFFFFu);
        const double value = static_cast<float>(core::f16::FromBits(half_bits));
        if (!std::isfinite(value)) {
            if (run_time_constants_ != nullptr) {
                return RunTimeFloat(type, half_bits, id, /*half=*/true);
            }
            FailUnrepresentableFloat("f16", value, half_bits, id);
            return {};
        }
        return {type, builder_.Create<ast::FloatLiteralExpression>(
                          source, value, ast::FloatLiteralExpression::Suffix::kH)};
    }
    if (type->Is<ast_parser::Bool>()) {
        return {type, builder_.Create<ast::BoolLiteralExpression>(source, word != 0)};
    }
    // A type that is none of these scalars is an internal error here, not a failure reported
    // through fail_stream_.
    LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
}

// Gives a non-finite float as a bitcast of a u32 variable. Two records work together:
// run_time_constant_names_ keeps one name per id for the parser, while declared tells whether the
// current run_time_constants_ already has the variable. A fresh run_time_constants_ therefore gets
// its own declaration under the same name.
TypedExpression ASTParser::RunTimeFloat(const Type* type, uint32_t bits, uint32_t id, bool half) {
    LUMO_ASSERT(run_time_constants_ != nullptr);
    // WGSL evaluates a bitcast of a literal at shader creation, and refuses the NaN or infinity
    // it gives; the bits read from a `var` are bitcast at run time, exactly, as SPIR-V does.
    auto [named, inserted] = run_time_constant_names_.try_emplace(id);
    // try_emplace has stored an empty symbol, which must be filled before use. An id named x_5
    // asks for a name derived from x_5_bits.
    if (inserted) {
        named->second = builder_.Sym(namer_.TakeDerivedName(namer_.GetName(id) + "_bits"));
    }
    const Symbol name = named->second;
    // The insertion succeeds on the first use within this run_time_constants_, so later uses read
    // the variable without declaring it twice.
    if (run_time_constants_->declared.insert(id).second) {
        // No type is written: the u suffix makes the variable a u32. For the f32 NaN 0x7fc00000
        // the initializer is 2143289344u.
        const ast::Var* var = builder_.Create<ast::Var>(
            Source{}, builder_.Ident(Source{}, name), nullptr, nullptr, nullptr,
            builder_.Create<ast::IntLiteralExpression>(Source{}, int64_t{bits},
                                                       ast::IntLiteralExpression::Suffix::kU),
            lumo::Vector<const ast::Attribute*, 0>{});
        run_time_constants_->declarations.push_back(
            builder_.Create<ast::VariableDeclStatement>(Source{}, var));
    }
    // An f32 is as wide as the u32 that holds its bits, so a single bitcast is enough.
    if (!half) {
        return {type, Bitcast(type, builder_.Expr(name))};
    }
    // WGSL has no 16-bit integer: the half's bits are the low half of a u32, which a bitcast to
    // vec2<f16> puts in its first component.
    const ast::Expression* pair = Bitcast(type_manager_.Vector(type, 2), builder_.Expr(name));
    return {type, builder_.MemberAccessor(pair, "x")};
}

// Tells whether a constant is, or contains at any depth, an infinity or a NaN. An unknown id, a
// null constant or a specialization constant answers false, and nothing is reported.
bool ASTParser::HoldsNonFiniteFloat(uint32_t id) {
    const SpirvInstruction* inst = module_ != nullptr ? module_->GetDef(id) : nullptr;
    if (inst == nullptr) {
        return false;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstant: {
            const SpirvInstruction* type = module_->GetDef(inst->type_id());
            // The type must be checked before the bits: 0x7f800000 as an integer is an ordinary
            // number.
            if (type == nullptr || type->opcode() != spv::Op::OpTypeFloat ||
                inst->NumInOperands() != 1) {
                return false;
            }
            // Every exponent bit set: an infinity or a NaN.
            const uint32_t word = inst->GetSingleWordInOperand(0);
            // Operand 0 of OpTypeFloat is the width. For 32 bits, 0x7f800000 (infinity) and
            // 0x7fc00000 (a NaN) match the mask, while 0x7f7fffff, the largest finite value, does
            // not.
            switch (type->GetSingleWordInOperand(0)) {
                case 32:
                    return (word & 0x7f800000u) == 0x7f800000u;
                case 16:
                    return (word & 0x7c00u) == 0x7c00u;
                default:
                    return false;
            }
        }
        case spv::Op::OpConstantComposite: {
            // The answer depends on the module alone, so it is kept, and a composite nested in
            // several others is walked once.
            if (auto it = composite_holds_non_finite_.find(id);
                it != composite_holds_non_finite_.end()) {
                return it->second;
            }
            bool holds = false;
            for (uint32_t i = 0; i < inst->NumInOperands() && !holds; ++i) {
                holds = HoldsNonFiniteFloat(inst->GetSingleWordInOperand(i));
            }
            // Stored after the loop because the recursion can itself add entries to the map.
            composite_holds_non_finite_.emplace(id, holds);
            return holds;
        }
        default:
            return false;
    }
}

// Turns a constant id into an expression. The workgroup size and its components are looked for
// first, from recorded values; other ids go by the opcode of their defining instruction. An empty
// result means no expression could be made, so callers must test it before use.
TypedExpression ASTParser::MakeConstantExpression(uint32_t id) {
    if (!success_flag_) {
        return {};
    }
    // Zero is not a valid SPIR-V id, so it stands for a module without this constant.
    if (wgsize_builtin_.constant_id != 0) {
        // Each component goes back through this method and is caught by the loop below. With
        // recorded u32 values 8, 4 and 1, the result is a vec3 call on 8u, 4u and 1u. A
        // specialization composite handled this way does not reach the failing case in the switch.
        if (id == wgsize_builtin_.constant_id) {
            lumo::Vector<const ast::Expression*, 3> components;
            const Type* component_type = nullptr;
            for (uint32_t component_id : wgsize_builtin_.component_ids) {
                TypedExpression component = MakeConstantExpression(component_id);
                if (!component) {
                    return {};
                }
                // The first component decides the element type of the vector.
                component_type = component_type ? component_type : component.type;
                components.Push(component.expression);
            }
            const Type* vec3 = type_manager_.Vector(component_type, 3);
            return {vec3,
                    builder_.Call(Source{}, vec3->Build(builder_).expr, std::move(components))};
        }
        // This applies wherever a component id is used, not just inside the vector, so both places
        // show the same value.
        for (size_t i = 0; i < 3; ++i) {
            if (id == wgsize_builtin_.component_ids[i]) {
                // The recorded value, not the defining instruction: a specialization constant
                // reads as its default.
                const Type* type = ConvertType(wgsize_builtin_.component_type_id);
                if (type == nullptr) {
                    return {};
                }
                return MakeScalarLiteral(Source{}, type, wgsize_builtin_.component_values[i], id);
            }
        }
    }
    const SpirvInstruction* inst = module_ != nullptr ? module_->GetDef(id) : nullptr;
    if (inst == nullptr) {
        fail_stream_.Fail() << "ID " << id << " is not a registered instruction";
        return {};
    }
    const Source source = SourceFor(inst);
    // Converted before the switch because each case that builds an expression needs it.
    const Type* type = ConvertType(inst->type_id());
    if (type == nullptr) {
        return {};
    }
    switch (inst->opcode()) {
        case spv::Op::OpUndef:
        case spv::Op::OpConstantNull:
            // An undefined value reads as zero.
            return {type, ZeroValueFor(type)};
        case spv::Op::OpConstantTrue:
        case spv::Op::OpConstantFalse:
        case spv::Op::OpConstant: {
            const auto bits = module_->GetScalarConstantBits(id);
            if (!bits.has_value()) {
                fail_stream_.Fail() << "ID " << id << " is not a constant";
                return {};
            }
            return MakeScalarLiteral(source, type, *bits, id);
        }
        case spv::Op::OpConstantComposite:
            return MakeCompositeConstant(id, inst, type, source);
        // Fails when such a constant is asked for as an expression; EmitOverrides skips these
        // opcodes without an error.
        case spv::Op::OpSpecConstantComposite:
        case spv::Op::OpSpecConstantOp:
            fail_stream_.Fail() << "unimplemented: OpSpecConstantOp and OpSpecConstantComposite";
            return {};
        default:
            break;
    }
    fail_stream_.Fail() << "unhandled constant instruction " << module_->Text(inst);
    return {};
}

// Tests the bits, not the numeric value, so that a constructor without arguments can replace the
// constant exactly. A vector of -0.0 has the word 0x80000000 and would lose its sign. Undefined
// values and specialization constants answer false. module_ must be set, as it is not tested here.
bool ASTParser::IsZeroConstant(uint32_t id) const {
    const SpirvInstruction* inst = module_->GetDef(id);
    if (inst == nullptr) {
        return false;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstantNull:
        case spv::Op::OpConstantFalse:
            return true;
        case spv::Op::OpConstant:
            // Every word zero: -0.0 is not a zero constant.
            for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
                const SpirvOperand& operand = inst->InOperand(i);
                for (uint32_t w = 0; w < operand.num_words; ++w) {
                    // A 64-bit constant spans two words, and either of them can make it nonzero.
                    if (inst->words()[operand.offset + w] != 0) {
                        return false;
                    }
                }
            }
            return true;
        case spv::Op::OpConstantComposite:
            // A composite with no operands passes the loop and counts as zero;
            // MakeCompositeConstant relies on this.
            for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
                if (!IsZeroConstant(inst->GetSingleWordInOperand(i))) {
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

// Takes the cheapest form that fits: a name already declared, a constructor without arguments, an
// inline constructor, and last a new named declaration. The order matters, since a known name must
// be found before the elements are built again.
TypedExpression ASTParser::MakeCompositeConstant(uint32_t id,
                                                 const SpirvInstruction* inst,
                                                 const Type* type,
                                                 const Source& source) {
    // These names belong to module-scope constants and hold in every function, unlike the run-time
    // names below, which need a declaration in the current run_time_constants_.
    if (auto it = composite_constant_names_.find(id); it != composite_constant_names_.end()) {
        return {type, builder_.Expr(it->second)};
    }
    // A composite holding a NaN or an infinity is computed at run time: never a const.
    const bool run_time = run_time_constants_ != nullptr && HoldsNonFiniteFloat(id);
    if (run_time && run_time_constants_->declared.count(id) != 0) {
        return {type, builder_.Expr(run_time_constant_names_.at(id))};
    }
    // A zero composite is written out at each use and gets no name, however often it is used.
    if (IsZeroConstant(id)) {
        return {type, builder_.Call(source, type->Build(builder_).expr,
                                    lumo::Vector<const ast::Expression*, 0>{})};
    }
    lumo::Vector<const ast::Expression*, 4> components;
    bool all_same = true;
    // Operand 0 exists here: a composite without operands has already been returned as a zero
    // constant.
    const uint32_t first = inst->GetSingleWordInOperand(0);
    for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
        const uint32_t component_id = inst->GetSingleWordInOperand(i);
        TypedExpression component = MakeConstantExpression(component_id);
        if (!component) {
            // An empty element without a recorded failure still has to stop the parse, so one is
            // raised here. Otherwise each enclosing level adds its own id: for element 7 in 9 in
            // 12, the message ends with ", an element of constant ID 9, an element of constant ID
            // 12".
            if (success_flag_) {
                fail_stream_.Fail() << "invalid constant with ID " << component_id;
            } else {
                // The element said why; the composite says where.
                fail_stream_ << ", an element of constant ID " << id;
            }
            return {};
        }
        // Compares ids, not values: two separate constants that both hold 1.0 do not count as the
        // same.
        all_same = all_same && component_id == first;
        components.Push(component.expression);
    }
    const ast::Expression* call = nullptr;
    // WGSL lets a vector be built from one scalar, so three uses of 0.5 need one argument. Arrays,
    // matrices and structs have no such form and list all their elements.
    if (all_same && type->Is<ast_parser::Vector>()) {
        call = builder_.Call(source, type->Build(builder_).expr, components[0]);
    } else {
        call = builder_.Call(source, type->Build(builder_).expr, std::move(components));
    }
    // A single use keeps the constructor in place and needs no name.
    if (module_->NumUses(id) == 1) {
        return {type, call};
    }
    if (run_time) {
        // Used more than once: one `var` in each function that uses it, named after the id.
        const Symbol name = builder_.Sym(namer_.GetName(id));
        run_time_constant_names_[id] = name;
        run_time_constants_->declared.insert(id);
        // The elements were built first, so any variables they need are already in declarations
        // and precede this one, whose initializer reads them.
        run_time_constants_->declarations.push_back(builder_.Create<ast::VariableDeclStatement>(
            Source{},
            builder_.Create<ast::Var>(Source{}, builder_.Ident(Source{}, name), nullptr, nullptr,
                                      nullptr, call, lumo::Vector<const ast::Attribute*, 0>{})));
        return {type, builder_.Expr(name)};
    }
    // Used more than once: one module-scope const, named after the id.
    const Symbol name = builder_.Sym(namer_.GetName(id));
    // Every element is finite at this point, since a non-finite one either took the branch above
    // or failed while being built. Nested composites with a const of their own were added earlier,
    // ahead of this one.
    builder_.AST().AddGlobalVariable(builder_.Const(Source{}, builder_.Ident(Source{}, name),
                                                    ast::Type{}, call,
                                                    lumo::Vector<const ast::Attribute*, 0>{}));
    // From now on the lookup at the top of this method answers for this id.
    composite_constant_names_[id] = name;
    return {type, builder_.Expr(name)};
}

// Builds the zero of a type, going into structs member by member. Aliases are removed first, so a
// constructor names the underlying type. Each null result comes with a failure already raised, and
// callers need not report it again.
const ast::Expression* ASTParser::ZeroValueFor(const Type* type) {
    if (type == nullptr) {
        fail_stream_.Fail() << "trying to create null value for a null type";
        return nullptr;
    }
    type = Type::UnwrapAlias(type);
    if (type->Is<ast_parser::I32>()) {
        return builder_.Create<ast::IntLiteralExpression>(Source{}, 0,
                                                          ast::IntLiteralExpression::Suffix::kI);
    }
    if (type->Is<ast_parser::U32>()) {
        return builder_.Create<ast::IntLiteralExpression>(Source{}, 0,
                                                          ast::IntLiteralExpression::Suffix::kU);
    }
    if (type->Is<ast_parser::F32>()) {
        return builder_.Create<ast::FloatLiteralExpression>(
            Source{}, 0.0, ast::FloatLiteralExpression::Suffix::kF);
    }
    if (type->Is<ast_parser::F16>()) {
        return builder_.Create<ast::FloatLiteralExpression>(
            Source{}, 0.0, ast::FloatLiteralExpression::Suffix::kH);
    }
    if (type->Is<ast_parser::Bool>()) {
        return builder_.Create<ast::BoolLiteralExpression>(Source{}, false);
    }
    // WGSL gives these types a zero value through a constructor without arguments, so the elements
    // need no visit.
    if (type->IsAnyOf<ast_parser::Vector, ast_parser::Matrix, ast_parser::Array>()) {
        return builder_.Call(Source{}, type->Build(builder_).expr,
                             lumo::Vector<const ast::Expression*, 0>{});
    }
    if (auto* s = type->As<ast_parser::Struct>()) {
        lumo::Vector<const ast::Expression*, 8> members;
        // Members are written in declaration order: a struct S of an i32 and a bool gives S(0i,
        // false). Visiting each one also catches a member that has no zero value, which an empty
        // call would hide.
        for (const Type* member : s->members) {
            const ast::Expression* zero = ZeroValueFor(member);
            if (zero == nullptr) {
                return nullptr;
            }
            members.Push(zero);
        }
        return builder_.Call(Source{}, type->Build(builder_).expr, std::move(members));
    }
    // Pointers, textures and samplers have no zero value in WGSL.
    fail_stream_.Fail() << "trying to create null value for an unsupported type: "
                        << type->TypeInfo().name;
    return nullptr;
}

// Keeps the type as passed, alias included. The expression is null if the type has no zero value.
TypedExpression ASTParser::TypedZeroValueFor(const Type* type) {
    return {type, ZeroValueFor(type)};
}

// Declares one override for each scalar specialization constant it can convert, in module order,
// and records its id in override_ids_. Some problems return at once, others skip the constant and
// leave the verdict to success_flag_ at the end.
bool ASTParser::EmitOverrides() {
    if (!success_flag_) {
        return false;
    }
    for (const SpirvInstruction* inst : module_->types_values()) {
        const ast::Expression* initializer = nullptr;
        const Type* type = nullptr;
        switch (inst->opcode()) {
            case spv::Op::OpSpecConstantTrue:
            case spv::Op::OpSpecConstantFalse:
                type = ConvertType(inst->type_id());
                if (type == nullptr) {
                    // The conversion has reported why.
                    continue;
                }
                initializer = builder_.Create<ast::BoolLiteralExpression>(
                    Source{}, inst->opcode() == spv::Op::OpSpecConstantTrue);
                break;
            // Accepts i32, u32 and f32. An f16, or a type that could not be converted, ends in the
            // last branch and fails the parse.
            case spv::Op::OpSpecConstant: {
                type = ConvertType(inst->type_id());
                const uint32_t word = inst->GetSingleWordInOperand(0);
                const Type* unaliased = type != nullptr ? Type::UnwrapAlias(type) : nullptr;
                if (unaliased != nullptr && unaliased->Is<ast_parser::I32>()) {
                    initializer = builder_.Create<ast::IntLiteralExpression>(
                        Source{}, int64_t{static_cast<int32_t>(word)},
                        ast::IntLiteralExpression::Suffix::kI);
                } else if (unaliased != nullptr && unaliased->Is<ast_parser::U32>()) {
                    initializer = builder_.Create<ast::IntLiteralExpression>(
                        Source{}, int64_t{word}, ast::IntLiteralExpression::Suffix::kU);
                } else if (unaliased != nullptr && unaliased->Is<ast_parser::F32>()) {
                    const double value = FloatFromBits(word);
                    if (!std::isfinite(value)) {
                        // An override's default is an override-expression: no run-time form.
                        return FailUnrepresentableFloat("f32", value, word, inst->result_id());
                    }
                    initializer = builder_.Create<ast::FloatLiteralExpression>(
                        Source{}, value, ast::FloatLiteralExpression::Suffix::kF);
                } else {
                    return fail_stream_.Fail()
                           << " invalid result type for OpSpecConstant " << module_->Text(inst);
                }
                break;
            }
            // Types, ordinary constants and the composite or computed specialization constants
            // need no override.
            default:
                continue;
        }
        const uint32_t id = inst->result_id();
        PipelineAttributes attributes;
        for (const Decoration& deco : DecorationsOfId(id)) {
            // A decoration is a list of words, here the kind followed by its literal, hence the
            // size of 2. The first SpecId found is used. Without one the override gets no id
            // attribute from this loop.
            if (deco.size() == 2 && deco[0] == static_cast<uint32_t>(spv::Decoration::SpecId)) {
                // The limit is inclusive: 65535 is accepted and 65536 fails.
                if (deco[1] > 65535) {
                    // The '%' is part of the text, not a format directive.
                    return fail_stream_.Fail()
                           << "SpecId too large. WGSL override IDs must be between 0 and 65535: "
                              "ID %"
                           << id << " has SpecId " << deco[1];
                }
                // An abstract integer prints without a suffix, so SpecId 3 becomes @id(3).
                attributes.list.Push(builder_.Create<ast::IdAttribute>(
                    Source{}, builder_.Expr(Source{}, core::AInt(deco[1]))));
                break;
            }
        }
        // Receives the address of type and can replace it, so the type must be built after this
        // call, not before. When it returns false, the constant gets neither a declaration nor an
        // entry in override_ids_.
        if (!VariableAttributesFor(id, &type, attributes, /* transfer */ false)) {
            continue;
        }
        const Symbol name = builder_.Sym(namer_.GetName(id));
        builder_.AST().AddGlobalVariable(builder_.Create<ast::Override>(
            Source{}, builder_.Ident(Source{}, name), type->Build(builder_).expr, initializer,
            std::move(attributes.list)));
        override_ids_.insert(id);
    }
    // Constants skipped above did not return an error themselves; the flag carries any failure
    // they raised.
    return success_flag_;
}

}  // namespace lumo::spirv::reader::ast_parser
