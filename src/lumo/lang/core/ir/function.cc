// IR functions: parameters, workgroup size and cloning.
#include "lumo/lang/core/ir/function.h"

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/ice/ice.h"

// Builds, edits and copies IR functions, and keeps the two-way link between a function and its
// parameters. The list lives in the function while each parameter stores its owner and index, so
// SetParams and AppendParam write both sides. A new function has no body until SetBlock; Clone
// creates the copy with an empty block, then sets its parameters and return attributes, and fills
// the body last.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Function);

namespace lumo::core::ir {

namespace {
bool IsNull(const void* p) {
    return p == nullptr;
}
}  // namespace

Function::Function(const core::type::Type* type, const core::type::Type* rt, PipelineStage stage)
    : pipeline_stage_(stage), type_(type) {
    LUMO_ASSERT(rt != nullptr);
    return_.type = rt;
}

Function::~Function() = default;

void Function::Destroy() {
    Value::Destroy();
    // A function can be destroyed before SetBlock has given it a body.
    if (block_ != nullptr) {
        block_->Destroy();
    }
}

std::optional<std::array<uint32_t, 3>> Function::ConstantWorkgroupSize() const {
    if (!workgroup_size_) {
        return std::nullopt;
    }
    auto* x = lumo::As<Constant>((*workgroup_size_)[0]);
    auto* y = lumo::As<Constant>((*workgroup_size_)[1]);
    auto* z = lumo::As<Constant>((*workgroup_size_)[2]);
    // As gives null for a size value that is not a Constant, so a single non-constant size fails
    // here. Constants 8, 8 and 1 give {8, 8, 1}.
    LUMO_ASSERT(x && y && z);
    return std::array<uint32_t, 3>{x->Value()->ValueAs<uint32_t>(), y->Value()->ValueAs<uint32_t>(),
                                   z->Value()->ValueAs<uint32_t>()};
}

void Function::SetReturnBuiltin(BuiltinValue builtin) {
    LUMO_ASSERT(!return_.attributes.builtin.has_value());
    return_.attributes.builtin = builtin;
}

void Function::SetParams(VectorRef<FunctionParam*> params) {
    // Copied first because params may be a view of params_ itself, as Params() returns, and
    // params_ is replaced below.
    Vector<FunctionParam*, 1> fresh(params);
    // A parameter that moved to another function since keeps its new owner.
    for (FunctionParam* param : params_) {
        if (param != nullptr && param->Function() == this) {
            param->SetFunction(nullptr, param->Index());
        }
    }
    params_ = std::move(fresh);
    LUMO_ASSERT(!params_.Any(IsNull));
    // Runs after the detaching loop, so a parameter in both lists ends up attached: going from [a,
    // b] to [b, c] detaches a and b, then gives b index 0 and c index 1.
    for (size_t i = 0; i < params_.Length(); i++) {
        params_[i]->SetFunction(this, static_cast<uint32_t>(i));
    }
}

void Function::SetParams(std::initializer_list<FunctionParam*> params) {
    SetParams(Vector<FunctionParam*, 1>(params));
}

void Function::AppendParam(FunctionParam* param) {
    params_.Push(param);
    // The index is that of the slot just filled: appending to two parameters gives 2.
    param->SetFunction(this, static_cast<uint32_t>(params_.Length() - 1));
}

void Function::SetBlock(ir::Block* target) {
    LUMO_ASSERT(target != nullptr);
    block_ = target;
}

Function* Function::Clone(CloneContext& ctx) {
    auto* copy = ctx.ir.CreateValue<Function>(type_, return_.type, pipeline_stage_);
    copy->workgroup_size_ = workgroup_size_;
    copy->SetBlock(ctx.ir.CreateBlock<ir::Block>());
    Vector<FunctionParam*, 1> params;
    for (FunctionParam* param : params_) {
        params.Push(ctx.Clone(param));
    }
    copy->SetParams(std::move(params));
    copy->return_.attributes = return_.attributes;
    // Before the body, so that the body's returns name the copy.
    ctx.Replace(this, copy);
    block_->CloneInto(ctx, copy->block_);
    // An unnamed function stays unnamed: names are optional, and SetName refuses an empty text.
    if (Symbol name = ctx.ir.GetName(this)) {
        ctx.ir.SetName(copy, name.Name());
    }
    return copy;
}

const char* ToString(Function::PipelineStage stage) {
    switch (stage) {
        case Function::PipelineStage::kUndefined:
            return "undefined";
        case Function::PipelineStage::kCompute:
            return "compute";
        case Function::PipelineStage::kFragment:
            return "fragment";
        case Function::PipelineStage::kVertex:
            return "vertex";
    }
    // Reached only by a value outside the enumerators, since every case returns.
    return "<unknown>";
}

}  // namespace lumo::core::ir
