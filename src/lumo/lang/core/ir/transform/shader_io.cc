// The shader-IO driver.
#include "lumo/lang/core/ir/transform/shader_io.h"

#include <string>
#include <utility>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {

// Wraps each entry point that has inputs or outputs in a new one and turns the old one into an
// ordinary function that the new one calls. For each entry point the driver flattens parameters
// and result into the state's two lists, lets the state declare them, then emits loads, the call
// and stores into the new body. An entry's position in its list is all that ties collection to the
// later loads and stores, so both sides must walk parameters and members in the same order.
// Structure attributes are cleared only after the last entry point, because entry points can share
// structures.
ShaderIOBackendState::ShaderIOBackendState(Module& mod, Function* ep)
    : module(mod), builder(mod), types(mod.Types()), entry_point(ep) {}

ShaderIOBackendState::~ShaderIOBackendState() = default;

void ShaderIOBackendState::PushInput(Symbol name,
                                     const core::type::Type* type,
                                     const InterfaceAttributes& attrs) {
    inputs.Push({name, type, attrs});
}

uint32_t ShaderIOBackendState::PushOutput(Symbol name,
                                          const core::type::Type* type,
                                          const InterfaceAttributes& attrs) {
    // The returned index is the entry's position, so entries must only ever be appended: an
    // insertion would shift the indices already handed out.
    outputs.Push({name, type, attrs});
    return static_cast<uint32_t>(outputs.Length() - 1);
}

// The null goes straight into the new entry point's return, which suits a state whose
// DeclareOutputs gives void.
Value* ShaderIOBackendState::MakeReturnValue(Builder&) {
    return nullptr;
}

bool ShaderIOBackendState::EmitsVertexPointSize() const {
    return false;
}

namespace {

using Stage = Function::PipelineStage;

// Built by aggregate initialization from the factory and the module. `ir` must stay declared
// before `b` and `ty`, whose initializers read it. `func` and `state` are set only while
// WrapEntryPoint handles one entry point.
struct Driver {
    ShaderIOBackendStateFactory factory;
    Module& ir;
    Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    Function* func = nullptr;
    std::unique_ptr<ShaderIOBackendState> state;
    /// One buffer for every member name, which past the short-string size cost an allocation
    /// per piece when built afresh.
    std::string member_name;

    void Run() {
        // Only the structures that exist now lose their attributes: those a backend state makes
        // during the pass keep theirs.
        Vector<const core::type::Struct*, 16> structs;
        for (auto* type : ty.Types()) {
            if (auto* str = type->As<core::type::Struct>()) {
                structs.Push(str);
            }
        }
        // Works on a copy of the list, because wrapping appends the new entry points to
        // `ir.functions`; walking the live list would reach them as well.
        Vector<Function*, 8> functions(ir.functions);
        for (Function* fn : functions) {
            if (fn->IsEntryPoint()) {
                WrapEntryPoint(fn, factory(ir, fn));
            }
        }
        // Waits for all entry points: a structure returned by a vertex entry point and taken by a
        // fragment one is read twice, and clearing it after the first would leave the second
        // without locations.
        for (auto* str : structs) {
            for (auto* member : str->Members()) {
                member->SetAttributes({});
            }
        }
    }

    // Takes ownership of the state and drops it on both ways out, so one state is gone before the
    // factory makes the next.
    void WrapEntryPoint(Function* fn, std::unique_ptr<ShaderIOBackendState> s) {
        func = fn;
        state = std::move(s);
        CollectInputs();
        CollectOutputs();
        // Pushed after the result's own outputs, which therefore keep the indices from 0 that
        // StoreInnerResult uses. With a two-member result the point size gets index 2.
        std::optional<uint32_t> point_size_index;
        if (fn->Stage() == Stage::kVertex && state->EmitsVertexPointSize()) {
            InterfaceAttributes attrs;
            attrs.builtin = BuiltinValue::kPointSize;
            point_size_index = state->PushOutput(ir.symbols.New("vertex_point_size"),
                                                 ty.Get<core::type::F32>(), attrs);
        }
        auto params = state->DeclareInputs();
        const core::type::Type* return_type = state->DeclareOutputs();
        // The point size counts as an output, so a vertex entry point without any other input or
        // output is still wrapped when the state asks for one. On this exit the function has kept
        // its name, stage and workgroup size.
        if (state->inputs.IsEmpty() && state->outputs.IsEmpty()) {
            state.reset();
            func = nullptr;
            return;
        }

        // Name, stage and workgroup size are copied before the lines below change them on the old
        // function, since the new entry point takes them over.
        std::string name = ir.GetName(fn).Name();
        Stage stage = fn->Stage();
        auto workgroup_size = fn->WorkgroupSize();
        ir.SetName(fn, name + "_inner");
        fn->SetStage(Stage::kUndefined);
        fn->ClearWorkgroupSize();

        Function* ep = b.Function(name, return_type, Stage::kUndefined);
        ep->SetParams(params);
        ep->SetStage(stage);
        if (workgroup_size) {
            ep->SetWorkgroupSize((*workgroup_size)[0], (*workgroup_size)[1], (*workgroup_size)[2]);
        }

        // A second builder that appends to the new body; the state emits through it, so its
        // instructions land between those emitted here in call order.
        Builder body(ir, ep->Block());
        auto args = LoadInnerArguments(body);
        auto* call = body.Call(fn->ReturnType(), fn, args);
        StoreInnerResult(body, call->Result());
        if (point_size_index) {
            state->StoreOutput(body, *point_size_index, body.Constant(core::f32(1.0f)));
        }
        // Asked for after the last store, so a state can build its return value from what
        // StoreOutput gave it.
        body.Return(ep, state->MakeReturnValue(body));

        state.reset();
        func = nullptr;
    }

    /// Keeps the interpolation only where @p keep_interpolation.
    static InterfaceAttributes Filtered(InterfaceAttributes attrs, bool keep_interpolation) {
        // `attrs` is a copy, so the parameter, member or function it came from is not changed
        // here.
        if (!keep_interpolation) {
            attrs.interpolation.reset();
        }
        return attrs;
    }

    // Structure `IO` with member `pos` gives `IO_pos`. Two parameters of the same structure type
    // therefore yield the same names; entries are told apart by index, not by name.
    Symbol MemberName(const core::type::Struct* str, const core::type::StructMember* member) {
        member_name.assign(str->Name().NameView());
        member_name += '_';
        member_name += member->Name().NameView();
        return ir.symbols.Register(member_name);
    }

    // Members of a structure parameter each take one entry, other parameters take one. Member
    // attributes are left in place because the structure may be read again for another parameter
    // or entry point.
    void CollectInputs() {
        bool keep = func->Stage() == Stage::kFragment;
        for (FunctionParam* param : func->Params()) {
            if (auto* str = param->Type()->As<core::type::Struct>()) {
                for (auto* member : str->Members()) {
                    state->PushInput(MemberName(str, member), member->Type(),
                                     Filtered(member->Attributes(), keep));
                }
            } else {
                InterfaceAttributes attrs = Filtered(param->Attributes(), keep);
                // The parameter stays on the inner function, which is no longer an entry point, so
                // its attributes are removed once the copy is taken.
                param->SetAttributes({});
                state->PushInput(ir.GetName(param), param->Type(), attrs);
            }
        }
    }

    // Void adds no output, a structure adds one per member in order, and any other type adds
    // exactly one at index 0.
    void CollectOutputs() {
        const core::type::Type* type = func->ReturnType();
        bool keep = func->Stage() == Stage::kVertex;
        if (type->Is<core::type::Void>()) {
            return;
        }
        if (auto* str = type->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                state->PushOutput(MemberName(str, member), member->Type(),
                                  Filtered(member->Attributes(), keep));
            }
            return;
        }
        InterfaceAttributes attrs = Filtered(func->ReturnAttributes(), keep);
        func->SetReturnAttributes({});
        state->PushOutput(ir.symbols.New(""), type, attrs);
    }

    // `index` runs on across parameters and mirrors CollectInputs: two parameters of a two-member
    // structure read inputs 0 and 1, then 2 and 3. Structures are put together again from their
    // members, as the inner function still takes them whole.
    Vector<Value*, 4> LoadInnerArguments(Builder& body) {
        Vector<Value*, 4> args;
        uint32_t index = 0;
        for (FunctionParam* param : func->Params()) {
            if (auto* str = param->Type()->As<core::type::Struct>()) {
                Vector<Value*, 4> members;
                for (size_t i = 0; i < str->Members().Length(); i++) {
                    members.Push(state->LoadInput(body, index++));
                }
                args.Push(body.Construct(str, members)->Result());
            } else {
                args.Push(state->LoadInput(body, index++));
            }
        }
        return args;
    }

    // A member's index serves directly as the output index because CollectOutputs pushed the
    // members first and in order. A void result falls through both branches and stores nothing.
    void StoreInnerResult(Builder& body, Value* value) {
        const core::type::Type* type = value->Type();
        if (auto* str = type->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                auto* access = body.Access(member->Type(), value, core::u32(member->Index()));
                state->StoreOutput(body, member->Index(), access->Result());
            }
        } else if (!type->Is<core::type::Void>()) {
            state->StoreOutput(body, 0, value);
        }
    }
};

}  // namespace

void ShaderIOStateDriver(Module& ir, ShaderIOBackendStateFactory factory) {
    Driver{std::move(factory), ir}.Run();
}

}  // namespace lumo::core::ir::transform
