// Tests of the shader-IO driver, through a backend state that reads inputs from and writes
// outputs to private variables and logs the driver's calls.
#include "lumo/lang/core/ir/transform/shader_io.h"

#include <memory>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

/// Each input and output is a private variable named after its entry; the log records every
/// call with the entry names and the interpolation each entry kept.
class LoggingState : public ShaderIOBackendState {
  public:
    // Checks the driver with a state that keeps inputs and outputs in private variables and writes
    // a log of the calls it receives. The fixture builds a module, runs the driver over it and
    // compares two things: the module dump, which shows the rewritten code, and the log, which
    // shows call order and which entries kept their interpolation. State and fixture share the log
    // string, so the lines of successive states follow one another.
    LoggingState(Module& mod, Function* ep, std::string& log, bool point_size)
        : ShaderIOBackendState(mod, ep), log_(log), point_size_(point_size) {}
    // Logged so that the tests can see a state end before the factory runs for the next entry
    // point.
    ~LoggingState() override { log_ += "destroyed\n"; }

    // Returns no parameters, since the inputs are read from variables instead.
    Vector<FunctionParam*, 4> DeclareInputs() override {
        log_ += "DeclareInputs" + Describe(inputs) + "\n";
        Declare(inputs, in_vars_);
        return {};
    }
    // Void goes with the inherited MakeReturnValue, which gives null: the results leave through
    // the stores.
    const core::type::Type* DeclareOutputs() override {
        log_ += "DeclareOutputs" + Describe(outputs) + "\n";
        Declare(outputs, out_vars_);
        return types.Get<core::type::Void>();
    }
    // `b` is the builder of the new entry point's body, not the inherited `builder` that makes the
    // variables. The index fits because Declare pushes one variable per entry, in order.
    Value* LoadInput(Builder& b, uint32_t index) override {
        log_ += "LoadInput " + std::to_string(index) + "\n";
        return b.Load(in_vars_[index])->Result();
    }
    void StoreOutput(Builder& b, uint32_t index, Value* value) override {
        log_ += "StoreOutput " + std::to_string(index) + "\n";
        b.Store(out_vars_[index], value);
    }
    bool EmitsVertexPointSize() const override { return point_size_; }

  private:
    // Gives a space and the name for each entry, so an empty list adds nothing and the log line is
    // just the call's name.
    static std::string Describe(VectorRef<MemberDescription> entries) {
        std::string out;
        for (const auto& e : entries) {
            out += " " + (e.name ? e.name.Name() : std::string("<unnamed>"));
            if (e.attributes.interpolation) {
                out += "[interpolated]";
            }
        }
        return out;
    }
    // Fills `vars` in step with `entries`, which is what lets LoadInput and StoreOutput use the
    // driver's index unchanged.
    void Declare(VectorRef<MemberDescription> entries, Vector<Var*, 4>& vars) {
        for (const auto& e : entries) {
            auto* var = builder.Var(e.name ? e.name.Name() : "io",
                                    types.ptr(AddressSpace::kPrivate, e.type));
            // The attributes go onto the variable so that the dump shows them after the driver has
            // cleared the parameters and members.
            var->SetAttributes(e.attributes);
            module.root_block->Append(var);
            vars.Push(var);
        }
    }

    // A reference to the fixture's string, which must outlive the state because the destructor
    // still writes to it.
    std::string& log_;
    bool point_size_;
    Vector<Var*, 4> in_vars_;
    Vector<Var*, 4> out_vars_;
};

class ShaderIOStateDriverTest : public IRTest {
  protected:
    std::string Run(bool point_size = false) {
        ShaderIOStateDriver(mod, [&](Module& m, Function* ep) {
            // Runs before the driver renames the function, so the log has `main` and not
            // `main_inner`.
            log += "factory " + m.GetName(ep).Name() + "\n";
            return std::make_unique<LoggingState>(m, ep, log, point_size);
        });
        ExpectUsesExact(mod);
        return Str();
    }

    InterfaceAttributes Location(uint32_t n, bool interpolated = false) {
        InterfaceAttributes attrs;
        attrs.location = n;
        if (interpolated) {
            attrs.interpolation =
                Interpolation{InterpolationType::kFlat, InterpolationSampling::kUndefined};
        }
        return attrs;
    }

    std::string log;
};

// Both declare calls still happen, with empty lists, but no load or store follows and the dump is
// unchanged, workgroup size included.
TEST_F(ShaderIOStateDriverTest, EntryPointWithoutIOStays) {
    Function* fn = b.Function("main", void_(), Stage::kCompute);
    fn->SetWorkgroupSize(U(8), U(1), U(1));
    b.Append(fn->Block(), [&] { b.Return(fn); });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
    EXPECT_EQ(log, "factory main\nDeclareInputs\nDeclareOutputs\ndestroyed\n");
}

// The size 8, 1, 1 must show on the new `main` and be gone from `main_inner`, while the builtin
// moves from the parameter to the variable.
TEST_F(ShaderIOStateDriverTest, ComputeWrapperTakesTheWorkgroupSize) {
    Function* fn = b.Function("main", void_(), Stage::kCompute);
    fn->SetWorkgroupSize(U(8), U(1), U(1));
    auto* idx = b.FunctionParam("idx", u32());
    InterfaceAttributes attrs;
    attrs.builtin = BuiltinValue::kLocalInvocationIndex;
    idx->SetAttributes(attrs);
    fn->SetParams({idx});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    EXPECT_EQ(Run(), R"(root:
  #1 var[@builtin(local_invocation_index)] null -> %idx:ptr<private, u32, read_write>
function @main_inner(%idx:u32) -> void:
  #0 return @main_inner
function @main() -> void [compute, workgroup_size(8u, 1u, 1u)]:
  #2 load %idx -> %2:u32
  #3 call @main_inner, %2 -> %3:void
  #4 return @main
)");
    // The dump prints no attributes for the inner parameter, and this checks the object itself.
    EXPECT_TRUE(idx->Attributes() == InterfaceAttributes{});
}

// `main` returns a position, so its point size is output 1. `empty` has nothing but the point
// size, which becomes output 0 and is enough to get it wrapped.
TEST_F(ShaderIOStateDriverTest, VertexPointSizeIsTheLastOutputAndGetsOne) {
    Function* fn = b.Function("main", vec4f(), Stage::kVertex);
    InterfaceAttributes attrs;
    attrs.builtin = BuiltinValue::kPosition;
    fn->SetReturnAttributes(attrs);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Construct(vec4f())); });
    Function* empty = b.Function("empty", void_(), Stage::kVertex);
    b.Append(empty->Block(), [&] { b.Return(empty); });
    // The second point-size variable is named `vertex_point_size_1` because the driver asks for a
    // new symbol for each entry point, and the first name is taken.
    EXPECT_EQ(Run(/*point_size=*/true), R"(root:
  #3 var[@builtin(position)] null -> %lumo_symbol:ptr<private, vec4<f32>, read_write>
  #4 var[@builtin(__point_size)] null -> %vertex_point_size:ptr<private, f32, read_write>
  #9 var[@builtin(__point_size)] null -> %vertex_point_size_1:ptr<private, f32, read_write>
function @main_inner() -> vec4<f32>:
  #0 construct -> %0:vec4<f32>
  #1 return @main_inner, %0
function @empty_inner() -> void:
  #2 return @empty_inner
function @main() -> void [vertex]:
  #5 call @main_inner -> %5:vec4<f32>
  #6 store %lumo_symbol, %5
  #7 store %vertex_point_size, 1.0f
  #8 return @main
function @empty() -> void [vertex]:
  #10 call @empty_inner -> %10:void
  #11 store %vertex_point_size_1, 1.0f
  #12 return @empty
)");
    // Neither function has inputs, so no LoadInput appears, and the first state is destroyed
    // before the second factory call.
    EXPECT_EQ(log, R"(factory main
DeclareInputs
DeclareOutputs lumo_symbol vertex_point_size
StoreOutput 0
StoreOutput 1
destroyed
factory empty
DeclareInputs
DeclareOutputs vertex_point_size_1
StoreOutput 0
destroyed
)");
}

// Covers all four cases: the vertex input and the fragment result lose their interpolation, the
// vertex output and the fragment input keep it.
TEST_F(ShaderIOStateDriverTest, InterpolationStaysOnlyOnFragmentInputsAndVertexOutputs) {
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({mod.symbols.New("pos"), vec4f(), {}});
    members.Back().attributes.builtin = BuiltinValue::kPosition;
    members.Push({mod.symbols.New("color"), vec4f(), Location(0, /*interpolated=*/true)});
    // Returned by `vs` and taken by `fs`, so the test also fails if the attributes are cleared
    // before the second entry point has been read.
    auto* io = Ty().Struct(mod.symbols.New("IO"), members, /*internal=*/false);

    Function* vs = b.Function("vs", io, Stage::kVertex);
    auto* in = b.FunctionParam("in", vec4f());
    in->SetAttributes(Location(1, /*interpolated=*/true));
    vs->SetParams({in});
    b.Append(vs->Block(), [&] { b.Return(vs, b.Construct(io)); });

    Function* fs = b.Function("fs", vec4f(), Stage::kFragment);
    // Two parameters of one structure type give four inputs with repeated names; the loads must
    // run 0 to 3, two for each construct.
    auto* fin = b.FunctionParam("fin", io);
    auto* fin2 = b.FunctionParam("fin2", io);
    fs->SetParams({fin, fin2});
    fs->SetReturnAttributes(Location(0, /*interpolated=*/true));
    b.Append(fs->Block(), [&] { b.Return(fs, b.Construct(vec4f())); });

    // The dump prints `@location(0)` for `IO_color` with no sign of its interpolation, so only the
    // log below can tell whether it was kept.
    EXPECT_EQ(Run(), R"(root:
  #4 var[@location(1)] null -> %in:ptr<private, vec4<f32>, read_write>
  #5 var[@builtin(position)] null -> %IO_pos:ptr<private, vec4<f32>, read_write>
  #6 var[@location(0)] null -> %IO_color:ptr<private, vec4<f32>, read_write>
  #14 var[@builtin(position)] null -> %IO_pos:ptr<private, vec4<f32>, read_write>
  #15 var[@location(0)] null -> %IO_color:ptr<private, vec4<f32>, read_write>
  #16 var[@builtin(position)] null -> %IO_pos:ptr<private, vec4<f32>, read_write>
  #17 var[@location(0)] null -> %IO_color:ptr<private, vec4<f32>, read_write>
  #18 var[@location(0)] null -> %lumo_symbol:ptr<private, vec4<f32>, read_write>
function @vs_inner(%in:vec4<f32>) -> IO:
  #0 construct -> %0:IO
  #1 return @vs_inner, %0
function @fs_inner(%fin:IO, %fin2:IO) -> vec4<f32>:
  #2 construct -> %2:vec4<f32>
  #3 return @fs_inner, %2
function @vs() -> void [vertex]:
  #7 load %in -> %7:vec4<f32>
  #8 call @vs_inner, %7 -> %8:IO
  #9 access %8, 0u -> %9:vec4<f32>
  #10 store %IO_pos, %9
  #11 access %8, 1u -> %11:vec4<f32>
  #12 store %IO_color, %11
  #13 return @vs
function @fs() -> void [fragment]:
  #19 load %IO_pos -> %19:vec4<f32>
  #20 load %IO_color -> %20:vec4<f32>
  #21 construct %19, %20 -> %21:IO
  #22 load %IO_pos -> %22:vec4<f32>
  #23 load %IO_color -> %23:vec4<f32>
  #24 construct %22, %23 -> %24:IO
  #25 call @fs_inner, %21, %24 -> %25:vec4<f32>
  #26 store %lumo_symbol, %25
  #27 return @fs
)");
    EXPECT_EQ(log, R"(factory vs
DeclareInputs in
DeclareOutputs IO_pos IO_color[interpolated]
LoadInput 0
StoreOutput 0
StoreOutput 1
destroyed
factory fs
DeclareInputs IO_pos IO_color[interpolated] IO_pos IO_color[interpolated]
DeclareOutputs lumo_symbol
LoadInput 0
LoadInput 1
LoadInput 2
LoadInput 3
StoreOutput 0
destroyed
)");
    // Structures that existed before the pass lose their member attributes.
    for (auto* member : io->Members()) {
        EXPECT_TRUE(member->Attributes() == InterfaceAttributes{});
    }
}

}  // namespace
}  // namespace lumo::core::ir::transform
