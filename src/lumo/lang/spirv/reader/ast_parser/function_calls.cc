// FunctionEmitter: function calls, control barriers, and the builtin variables WGSL models
// differently (the per-vertex block, PointSize, SampleMask) inside function bodies.

#include <cstring>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// True for an image, sampler or sampled image value, or a pointer to one.
bool IsHandleValue(const SpirvModule& module, const SpirvInstruction* def) {
    // An id without a definition counts as no handle and takes the ordinary operand path in
    // EmitCall.
    if (def == nullptr) {
        return false;
    }
    const SpirvInstruction* type = module.GetDef(def->type_id());
    // Operand 0 of OpTypePointer is the storage class and operand 1 the pointee, so each turn
    // strips one pointer level.
    while (type != nullptr && type->opcode() == spv::Op::OpTypePointer) {
        type = module.GetDef(type->GetSingleWordInOperand(1));
    }
    return type != nullptr &&
           (type->opcode() == spv::Op::OpTypeImage || type->opcode() == spv::Op::OpTypeSampler ||
            type->opcode() == spv::Op::OpTypeSampledImage);
}

// SPIR-V scope and memory-semantics values.
constexpr uint32_t kScopeWorkgroup = 2;
// The semantics operand is a mask of these bits. EmitBarrier clears each bit it has dealt with:
// 264 is 0x108, which is acquire-release plus workgroup memory.
constexpr uint32_t kSemanticsAcquireRelease = 0x8;
constexpr uint32_t kSemanticsUniformMemory = 0x40;
constexpr uint32_t kSemanticsWorkgroupMemory = 0x100;
constexpr uint32_t kSemanticsImageMemory = 0x800;

}  // namespace

// Operand 0 is the called function and the rest are its arguments, translated in order. A void
// call becomes a statement, while a call with a result goes through EmitLetOrHoistedWrite. False
// means that a failure stopped the translation, and no call statement has then been appended.
bool FunctionEmitter::EmitCall(const SpirvInstruction& inst) {
    const uint32_t callee_id = inst.GetSingleWordInOperand(0);
    const ast::IdentifierExpression* callee = builder_.Expr(parser_.SymbolOf(callee_id));
    lumo::Vector<const ast::Expression*, 4> args;
    for (uint32_t i = 1; i < inst.NumInOperands(); ++i) {
        const uint32_t arg_id = inst.GetSingleWordInOperand(i);
        const SpirvInstruction* arg_def = module_.GetDef(arg_id);
        TypedExpression arg;
        if (IsHandleValue(module_, arg_def)) {
            // Handles are passed as the variable or parameter they come from.
            const Usage usage = parser_.HandleUsageOf(arg_id);
            // The usage tells whether the id stands for a texture or a sampler, which the search
            // needs to pick the right declaration behind the value.
            const SpirvInstruction* declaration =
                parser_.FindMemoryObjectDeclaration(arg_id, usage.IsTexture());
            if (declaration == nullptr) {
                return fail_stream_.Fail() << "invalid handle object passed as function parameter";
            }
            arg = {parser_.GetHandleType(declaration),
                   builder_.Expr(namer_.GetName(declaration->result_id()))};
        } else {
            // OperandExpression takes the operand's position and not its id, so i is passed on
            // unchanged.
            arg = OperandExpression(inst, i);
        }
        if (!arg) {
            return false;
        }
        // A variable named as a pointer operand arrives here as a reference, and the call needs
        // its address. Values that are no references pass through as they are.
        arg = TakeAddressIfPointerResult(arg, arg_def);
        args.Push(arg.expression);
    }
    // A helper may have recorded a failure and still returned an expression, so the shared status
    // is checked before the call is built.
    if (!parser_.success()) {
        return false;
    }
    const ast::CallExpression* call = builder_.Call(Source{}, callee, std::move(args));
    const Type* result_type = parser_.ConvertType(inst.type_id());
    if (result_type == nullptr) {
        return fail_stream_.Fail()
               << "internal error: no mapped type result of call: " << module_.Text(&inst);
    }
    // A void call has no value to name, so it stands alone as a statement.
    if (result_type->Is<Void>()) {
        AppendStatement(builder_.Create<ast::CallStatement>(Source{}, call));
        return true;
    }
    // A call result is always named, so that the call runs once, where SPIR-V has it.
    return EmitLetOrHoistedWrite(inst, {result_type, call});
}

// One OpControlBarrier can become several WGSL barriers, or none. Operands are execution scope,
// memory scope and semantics. For semantics 328, which is 0x8 + 0x40 + 0x100, the acquire-release
// bit is cleared first, then workgroupBarrier and storageBarrier are appended in that order, and
// zero is left.
bool FunctionEmitter::EmitBarrier(const SpirvInstruction& inst) {
    uint32_t operands[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        // A missing operand is looked up as id 0, which no SPIR-V instruction may define.
        const uint32_t id = i < inst.NumInOperands() ? inst.GetSingleWordInOperand(i) : 0;
        const SpirvInstruction* constant = module_.GetConstant(id);
        const auto bits = module_.GetScalarConstantBits(id);
        // The scope and the semantics decide which calls are written, so their values must be
        // known now. Only a plain OpConstant passes; a specialization constant is refused.
        if (constant == nullptr || constant->opcode() != spv::Op::OpConstant || !bits.has_value()) {
            return fail_stream_.Fail() << "invalid or missing operands for control barrier";
        }
        operands[i] = static_cast<uint32_t>(*bits);
    }
    const uint32_t execution = operands[0];
    const uint32_t memory = operands[1];
    uint32_t semantics = operands[2];
    if (execution != kScopeWorkgroup) {
        return fail_stream_.Fail() << "unsupported control barrier execution scope: "
                                   << "expected Workgroup (2), got: " << execution;
    }
    if ((semantics & kSemanticsAcquireRelease) == 0) {
        return fail_stream_.Fail() << "control barrier semantics requires acquire and release";
    }
    // This bit is required but makes no call of its own. It is cleared so that the final test sees
    // only bits that nobody handled.
    semantics &= ~kSemanticsAcquireRelease;
    auto barrier = [this](const char* name) {
        AppendStatement(builder_.Create<ast::CallStatement>(
            Source{}, builder_.Call(Source{}, builder_.Expr(name),
                                    lumo::Vector<const ast::Expression*, 1>{})));
    };
    if (semantics & kSemanticsWorkgroupMemory) {
        // The memory scope is tested only under a memory bit, so a barrier with acquire-release
        // alone is accepted and emits nothing.
        if (memory != kScopeWorkgroup) {
            return fail_stream_.Fail() << "workgroupBarrier requires workgroup memory scope";
        }
        barrier("workgroupBarrier");
        semantics &= ~kSemanticsWorkgroupMemory;
    }
    if (semantics & kSemanticsUniformMemory) {
        if (memory != kScopeWorkgroup) {
            return fail_stream_.Fail() << "storageBarrier requires workgroup memory scope";
        }
        barrier("storageBarrier");
        semantics &= ~kSemanticsUniformMemory;
    }
    if (semantics & kSemanticsImageMemory) {
        if (memory != kScopeWorkgroup) {
            return fail_stream_.Fail() << "textureBarrier requires workgroup memory scope";
        }
        // textureBarrier belongs to the WGSL language feature for read-write storage textures, so
        // the module has to require that feature.
        parser_.RequireReadWriteStorageTextures();
        barrier("textureBarrier");
        semantics &= ~kSemanticsImageMemory;
    }
    // Any bit still set has no WGSL barrier here. Semantics 24 is 0x18: clearing 0x8 leaves 16,
    // which is the number reported.
    if (semantics != 0) {
        return fail_stream_.Fail() << "unsupported control barrier semantics: " << semantics;
    }
    return true;
}

// Gives each special builtin variable a DefInfo, so that code looking up an id finds these
// module-scope variables as well. The skip kind set here marks pointers that get no ordinary code,
// and TranslateAccessChain copies it to chains built on them.
bool FunctionEmitter::RegisterSpecialBuiltins() {
    if (!parser_.success()) {
        return false;
    }
    // The numbering goes on from the entries already stored, so order_index stays unique and
    // rising.
    size_t index = def_storage_.size();
    for (const auto& [id, builtin] : parser_.builtin_variable_kinds()) {
        // def_infos_ keeps this address, so def_storage_ has to leave its elements in place while
        // it grows.
        DefInfo* info = &def_storage_.emplace_back();
        info->id = id;
        info->order_index = index++;
        info->defining_inst = module_.GetDef(id);
        switch (static_cast<spv::BuiltIn>(builtin)) {
            case spv::BuiltIn::PointSize:
                info->skip_kind = SkipKind::kPointSizePointer;
                break;
            case spv::BuiltIn::SampleMask:
                // Operand 0 of OpVariable is the storage class. The input and output masks share
                // one builtin, and only the class tells them apart, so each gets its own id field
                // and skip kind.
                if (info->defining_inst->GetSingleWordInOperand(0) ==
                    static_cast<uint32_t>(spv::StorageClass::Input)) {
                    sample_mask_in_id_ = id;
                    info->skip_kind = SkipKind::kSampleMaskInPointer;
                } else {
                    sample_mask_out_id_ = id;
                    info->skip_kind = SkipKind::kSampleMaskOutPointer;
                }
                break;
            // These are registered without a special skip kind.
            case spv::BuiltIn::SampleId:
            case spv::BuiltIn::NumWorkgroups:
            case spv::BuiltIn::WorkgroupId:
            case spv::BuiltIn::LocalInvocationId:
            case spv::BuiltIn::GlobalInvocationId:
            case spv::BuiltIn::LocalInvocationIndex:
            case spv::BuiltIn::VertexIndex:
            case spv::BuiltIn::InstanceIndex:
                break;
            default:
                return fail_stream_.Fail() << "unrecognized special builtin: " << builtin;
        }
        def_infos_.Set(id, info);
    }
    return true;
}

// Refuses an instruction whose result is the whole per-vertex block or a pointer to it.
// TranslateAccessChain relies on this: for a chain with no index on that variable it returns
// nothing and reports no failure, and the pointer type test here catches it.
bool FunctionEmitter::CheckPerVertexResult(const SpirvInstruction& inst) {
    const PerVertexPositionInfo& per_vertex = parser_.per_vertex();
    // Instructions such as stores have no result type and cannot produce the block.
    if (inst.type_id() == 0) {
        return true;
    }
    if (per_vertex.struct_type_id != 0 && inst.type_id() == per_vertex.struct_type_id) {
        return fail_stream_.Fail() << "operations producing a per-vertex structure are not "
                                      "supported: "
                                   << module_.Text(&inst);
    }
    if (per_vertex.pointer_type_id != 0 && inst.type_id() == per_vertex.pointer_type_id) {
        return fail_stream_.Fail() << "operations producing a pointer to a per-vertex structure "
                                      "are not supported: "
                                   << module_.Text(&inst);
    }
    return true;
}

bool FunctionEmitter::StoreToPointSize(const SpirvInstruction& inst) {
    // WGSL's point size is always 1.0: a store of exactly that is dropped.
    const uint32_t value_id = inst.GetSingleWordInOperand(1);
    const SpirvInstruction* constant = module_.GetConstant(value_id);
    const SpirvInstruction* type =
        constant != nullptr ? module_.GetDef(constant->type_id()) : nullptr;
    const auto bits = module_.GetScalarConstantBits(value_id);
    // The type matters because an integer constant can hold the same bits as a float: 0x3F800000
    // is 1.0 only when read as a float.
    if (type != nullptr && type->opcode() == spv::Op::OpTypeFloat && bits.has_value()) {
        const uint32_t word = static_cast<uint32_t>(*bits);
        float value = 0;
        // Copying the bytes reads the constant's bit pattern as a float, where a cast would
        // convert the number.
        std::memcpy(&value, &word, sizeof(value));
        if (value == 1.0f) {
            return true;
        }
    }
    return fail_stream_.Fail() << "cannot store a value other than constant 1.0 to PointSize "
                                  "builtin: "
                               << module_.Text(&inst);
}

}  // namespace lumo::spirv::reader::ast_parser
