// The HLSL printer's module driver: extensions, module-scope variables with their registers,
// the choice of structures to write, functions and entry points.
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"

#include <unordered_set>
#include <utility>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/writer/ast_raise/pixel_local.h"
#include "lumo/lang/hlsl/writer/common/register_clause.h"
#include "lumo/lang/hlsl/writer/common/semantics.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"
#include "lumo/utils/text/text_style.h"

namespace lumo::hlsl::writer {
namespace {

// Turns a resolved WGSL program into HLSL text, one module-scope declaration at a time. The
// constructor gathers what printing needs to know about structures: their types by declaration,
// those passed by value and the pipeline stages that use them. Generate rejects unsupported
// extensions, walks the declarations in dependency order, hands each to the emitter for its kind
// and finally puts the collected helpers on top. Emitters write lines to the output and return
// false on failure, which ends the run.
const char kOverrideError[] =
    "override-expressions should have been removed with the SubstituteOverride transform";

/// True when the last member of @p str is a runtime-sized array.
bool EndsInRuntimeSizedArray(const core::type::Struct* str) {
    // An empty structure has no last member, so this has to come before Back().
    if (str->Members().IsEmpty()) {
        return false;
    }
    // Looking at the last member is enough, because WGSL allows a runtime-sized array only there.
    auto* array = str->Members().Back()->Type()->As<core::type::Array>();
    return array != nullptr && array->Count()->Is<core::type::RuntimeArrayCount>();
}

}  // namespace

// Fills the three structure tables before any printing. The program is wrapped in a builder, whose
// symbol table later supplies the fresh names handed out by MakeUniqueName.
ASTPrinter::ASTPrinter(const Program& program) : builder_(ProgramBuilder::Wrap(program)) {
    for (auto* ty : program.Types().Types()) {
        // Structures without a declaration are left out: the table is searched by declaration
        // node, and Generate only meets declared ones.
        if (auto* str = ty->As<sem::Struct>(); str && str->Declaration() != nullptr) {
            struct_by_declaration_.emplace(str->Declaration(), str);
        }
    }
    // Structures that functions take or return (DecomposeMemoryAccess loads and stores whole
    // buffer structures by value): the resolver records no address-space use for them, yet HLSL
    // needs their declarations, with those of the structures they hold.
    std::function<void(const core::type::Type*)> add_value_type = [&](const core::type::Type* ty) {
        // Arrays are looked through to their element type, so a parameter of type array of S marks
        // S. Types that are neither array nor structure, pointers included, add nothing.
        if (auto* arr = ty->As<core::type::Array>()) {
            add_value_type(arr->ElemType());
        } else if (auto* str = ty->As<core::type::Struct>()) {
            // Members are visited only the first time a structure is inserted, so one that is
            // shared by several functions or holders is walked once.
            if (value_structures_.insert(str).second) {
                for (auto* member : str->Members()) {
                    add_value_type(member->Type());
                }
            }
        }
    };
    for (auto* func : program.AST().Functions()) {
        if (auto* sem = program.Sem().Get<sem::Function>(func)) {
            for (auto* param : sem->Parameters()) {
                add_value_type(param->Type());
            }
            add_value_type(sem->ReturnType());
        }
    }
    // The pipeline-stage uses of the entry points' input and output structures, for structures
    // whose type records none.
    for (auto* func : program.AST().Functions()) {
        auto stage = func->PipelineStage();
        auto* sem = program.Sem().Get<sem::Function>(func);
        if (stage == ast::PipelineStage::kNone || sem == nullptr) {
            continue;
        }
        // Records one stage use for a structure and ignores every other type. A structure returned
        // by a vertex entry point and taken by a fragment one ends up with two uses, kVertexOutput
        // and kFragmentInput.
        auto add = [&](const core::type::Type* type, bool input) {
            auto* str = type->As<core::type::Struct>();
            if (str == nullptr) {
                return;
            }
            core::type::PipelineStageUsage use;
            switch (stage) {
                case ast::PipelineStage::kVertex:
                    use = input ? core::type::PipelineStageUsage::kVertexInput
                                : core::type::PipelineStageUsage::kVertexOutput;
                    break;
                case ast::PipelineStage::kFragment:
                    use = input ? core::type::PipelineStageUsage::kFragmentInput
                                : core::type::PipelineStageUsage::kFragmentOutput;
                    break;
                case ast::PipelineStage::kCompute:
                // Functions without a stage were skipped above; kNone is listed only to complete
                // the switch.
                case ast::PipelineStage::kNone:
                    use = input ? core::type::PipelineStageUsage::kComputeInput
                                : core::type::PipelineStageUsage::kComputeOutput;
                    break;
            }
            entry_point_uses_[str].insert(use);
        };
        for (auto* param : sem->Parameters()) {
            add(param->Type(), true);
        }
        add(sem->ReturnType(), false);
    }
}

ASTPrinter::~ASTPrinter() = default;

// The symbol table picks a name not yet taken, so the result may differ from the prefix and
// callers must use what is returned.
std::string ASTPrinter::MakeUniqueName(std::string_view prefix) {
    return builder_.Symbols().New(prefix).Name();
}

// Stops at the first extension that is not in the supported list, so at most one error is added
// per call even if several extensions are unsupported.
bool ASTPrinter::CheckSupportedExtensions(std::string_view writer_name,
                                          const ast::Module& module,
                                          diag::List& diags,
                                          VectorRef<wgsl::Extension> supported) {
    std::unordered_set<wgsl::Extension> set;
    for (auto ext : supported) {
        set.insert(ext);
    }
    for (auto* enable : module.Enables()) {
        for (auto* ext : enable->extensions) {
            if (set.count(ext->name) == 0) {
                diags.AddError(ext->source)
                    << writer_name << " backend does not support extension " << style::kCode
                    << wgsl::ExtensionName(ext->name) << style::kPlain;
                return false;
            }
        }
    }
    return true;
}

// Puts a blank line between groups of declarations. For a var, a const and another var, the const
// brings a blank line but prints nothing itself; the second var then finds the line count
// unchanged and only records its kind, so a single blank line results. With force set, neighbours
// of the same kind are separated as well.
void ASTPrinter::Separator(const char* kind, bool force) {
    size_t count = MainBuffer().lines.size();
    if (count == separator_last_line_) {
        separator_last_kind_ = kind;
        return;
    }
    // Kinds are compared by address, not by text, so callers must pass the same array for the same
    // kind each time.
    if (!force && (separator_last_kind_ == nullptr || separator_last_kind_ == kind)) {
        return;
    }
    Line();
    separator_last_line_ = MainBuffer().lines.size();
    separator_last_kind_ = kind;
    // The insertion point moves below the blank line, next to the declaration that is about to be
    // printed.
    global_insert_line_ = separator_last_line_;
}

bool ASTPrinter::Generate() {
    Vector<wgsl::Extension, 12> supported{
        wgsl::Extension::kQuorvexDisableUniformityAnalysis,
        wgsl::Extension::kQuorvexExperimentalPixelLocal,
        wgsl::Extension::kQuorvexExperimentalPushConstant,
        wgsl::Extension::kQuorvexInternalVarnix,
        wgsl::Extension::kClipDistances,
        wgsl::Extension::kF16,
        wgsl::Extension::kDualSourceBlending,
        wgsl::Extension::kSubgroups,
        wgsl::Extension::kSubgroupsF16,
    };
    // Runs before anything is printed, so an unsupported extension leaves no partial output from
    // this function.
    if (!CheckSupportedExtensions("HLSL", builder_.AST(), diagnostics_, supported)) {
        return false;
    }

    // These are static arrays so that each kind has one fixed address, which is what Separator
    // compares and keeps between calls.
    static const char kVarKind[] = "var";
    static const char kConstKind[] = "const";
    static const char kOverrideKind[] = "override";
    static const char kStructKind[] = "struct";
    static const char kFunctionKind[] = "function";

    // HLSL needs every name declared before its use, where WGSL lets a module-scope declaration
    // follow its uses: declarations go out in the resolver's dependency order, which keeps the
    // module's order wherever no use comes first.
    const sem::Module* sem_module = builder_.Sem().Module();
    LUMO_ASSERT(sem_module != nullptr);
    for (const ast::Node* decl : sem_module->DependencyOrderedDeclarations()) {
        // These declarations have no HLSL counterpart to print, and skipping them before Separator
        // keeps them from causing blank lines.
        if (decl->IsAnyOf<ast::Alias, ast::ConstAssert, ast::DiagnosticDirective, ast::Enable,
                          ast::Requires>()) {
            continue;
        }
        // Marks where this declaration's output begins; Separator moves the mark if it adds a
        // blank line.
        global_insert_line_ = MainBuffer().lines.size();
        bool ok = Switch(
            decl,
            [&](const ast::Variable* var) {
                return Switch(
                    var,
                    [&](const ast::Var* v) {
                        Separator(kVarKind, false);
                        return EmitGlobalVariable(v);
                    },
                    [&](const ast::Override*) {
                        Separator(kOverrideKind, false);
                        // HLSL output needs final values, so an override that is still present is
                        // reported as an error and ends generation.
                        diagnostics_.AddError(Source{}) << kOverrideError;
                        return false;
                    },
                    [&](const ast::Const*) {
                        Separator(kConstKind, false);
                        // No text is written for a module-scope const; only the separator state is
                        // updated.
                        return true;
                    },
                    LUMO_ICE_ON_NO_MATCH);
            },
            [&](const ast::Struct* str) {
                auto found = struct_by_declaration_.find(str);
                LUMO_ASSERT(found != struct_by_declaration_.end());
                auto* ty = found->second;
                auto& uses = ty->AddressSpaceUsage();
                // Counts how many of the structure's recorded uses are buffer uses, from 0 to 2,
                // for comparison with the total below.
                size_t buffer_uses = (uses.Contains(core::AddressSpace::kStorage) ? 1u : 0u) +
                                     (uses.Contains(core::AddressSpace::kUniform) ? 1u : 0u);
                // Storage and uniform buffers are read through ByteAddressBuffer and uint4
                // arrays, so a structure used only there is never written. The resolver records
                // no use for parameter, return and let types, so a structure without recorded
                // uses may still be needed (entry-point inputs and outputs are such): it is
                // written, unless it ends in a runtime-sized array. WGSL allows such a structure
                // only as a storage buffer's store type, so without recorded uses it is a buffer's
                // structure whose variable was removed (by SingleEntryPoint) and HLSL has no type
                // for it.
                const bool without_uses_needed = uses.Count() == 0 && !EndsInRuntimeSizedArray(ty);
                // Storage and uniform alone give 2 uses and 2 buffer uses, so the structure is
                // skipped; storage and private give 2 and 1, so it is written. With no uses both
                // counts are 0 and the first test decides. A structure passed by value is written
                // in any case.
                if (without_uses_needed || uses.Count() != buffer_uses ||
                    value_structures_.count(ty) != 0) {
                    Separator(kStructKind, false);
                    return EmitStructType(&main_buffer_, ty, str->members);
                }
                return true;
            },
            [&](const ast::Function* func) {
                // Forced, so that functions are set apart even from each other.
                Separator(kFunctionKind, true);
                if (func->PipelineStage() == ast::PipelineStage::kNone) {
                    return EmitFunction(func);
                }
                return EmitEntryPointFunction(func);
            },
            LUMO_ICE_ON_NO_MATCH);
        if (!ok) {
            return false;
        }
    }

    if (!helpers_.lines.empty()) {
        main_buffer_.Insert(helpers_, 0, 0);
    }
    return true;
}

// Picks the emitter by address space. A push-constant variable is reported as an ordinary error,
// while the spaces grouped at the end are not expected at module scope by this point and raise an
// internal error.
bool ASTPrinter::EmitGlobalVariable(const ast::Variable* var) {
    auto* v = var->As<ast::Var>();
    auto* sem = builder_.Sem().Get<sem::GlobalVariable>(var);
    LUMO_ASSERT(v != nullptr && sem != nullptr);
    switch (sem->AddressSpace()) {
        case core::AddressSpace::kHandle:
            return EmitHandleVariable(v, sem);
        case core::AddressSpace::kPrivate:
            return EmitPrivateVariable(v, sem);
        case core::AddressSpace::kStorage:
            return EmitStorageVariable(v, sem);
        case core::AddressSpace::kUniform:
            return EmitUniformVariable(v, sem);
        case core::AddressSpace::kWorkgroup:
            return EmitWorkgroupVariable(v, sem);
        case core::AddressSpace::kPushConstant:
            diagnostics_.AddError(Source{})
                << "unhandled address space " << core::ToString(sem->AddressSpace());
            return false;
        case core::AddressSpace::kUndefined:
        case core::AddressSpace::kIn:
        case core::AddressSpace::kOut:
        case core::AddressSpace::kFunction:
        case core::AddressSpace::kPixelLocal:
            break;
    }
    LUMO_ICE() << "unhandled address space " << core::ToString(sem->AddressSpace());
    return false;
}

bool ASTPrinter::EmitStorageVariable(const ast::Var* var, const sem::GlobalVariable* sem) {
    auto out = Line();
    if (!EmitTypeAndName(out.Stream(), sem->Type()->UnwrapRef(), core::AddressSpace::kStorage,
                         sem->Access(), var->name->symbol.Name())) {
        return false;
    }
    auto bp = sem->BindingPointValue();
    LUMO_ASSERT(bp.has_value());
    // In HLSL, t registers hold read-only resource views and u registers hold unordered access
    // views, so any access other than read takes a u register.
    out.Stream() << RegisterClause{sem->Access() == core::Access::kRead ? 't' : 'u', bp->group,
                                   bp->binding}
                 << ";";
    return true;
}

// Wraps the variable in a cbuffer block. A variable named params gives a block named
// cbuffer_params with the single member params; HLSL puts cbuffer members in the global scope, so
// expressions can go on using the plain name.
bool ASTPrinter::EmitUniformVariable(const ast::Var* var, const sem::GlobalVariable* sem) {
    auto bp = sem->BindingPointValue();
    LUMO_ASSERT(bp.has_value());
    std::string name = var->name->symbol.Name();
    {
        // The braces end this line's writer before the member's line is started; the member below
        // is scoped for the same reason.
        auto out = Line();
        out.Stream() << "cbuffer cbuffer_" << name << RegisterClause{'b', bp->group, bp->binding}
                     << " {";
    }
    {
        ScopedIndent indent(this);
        auto out = Line();
        if (!EmitTypeAndName(out.Stream(), sem->Type()->UnwrapRef(), core::AddressSpace::kUniform,
                             sem->Access(), name)) {
            return false;
        }
        out << ";";
    }
    Line() << "};";
    return true;
}

bool ASTPrinter::EmitHandleVariable(const ast::Var* var, const sem::GlobalVariable* sem) {
    auto* type = sem->Type()->UnwrapRef();
    std::string name = var->name->symbol.Name();
    auto out = Line();
    // The view attribute replaces the declared type with a rasterizer-ordered one, but the
    // register letter is still chosen below from the underlying storage texture.
    if (ast::GetAttribute<PixelLocal::RasterizerOrderedView>(var->attributes) != nullptr) {
        // A pixel-local view: fragment invocations of one pixel access it in rasterization order.
        LUMO_ASSERT(!type->Is<core::type::MultisampledTexture>());
        auto* storage = type->As<core::type::StorageTexture>();
        if (storage == nullptr) {
            LUMO_ICE() << "Rasterizer Ordered View type isn't storage texture";
        }
        out << "RasterizerOrderedTexture2D<" << StorageTexelType(storage->TexelFormat()) << "> "
            << name;
    } else if (!EmitTypeAndName(out.Stream(), type, core::AddressSpace::kHandle, sem->Access(),
                                name)) {
        return false;
    }
    // Zero means no register clause. A binding point is required only once a letter has been
    // chosen, so other handle types are printed without one.
    char letter = 0;
    // Storage textures are tested before textures in general, as that branch ignores the access
    // and would give a writable texture a t register.
    if (auto* storage = type->As<core::type::StorageTexture>()) {
        letter = storage->Access() == core::Access::kRead ? 't' : 'u';
    } else if (type->Is<core::type::Texture>()) {
        letter = 't';
    } else if (type->Is<core::type::Sampler>()) {
        letter = 's';
    }
    if (letter != 0) {
        auto bp = sem->BindingPointValue();
        LUMO_ASSERT(bp.has_value());
        out.Stream() << RegisterClause{letter, bp->group, bp->binding};
    }
    out << ";";
    return true;
}

bool ASTPrinter::EmitPrivateVariable(const ast::Var* var, const sem::GlobalVariable* sem) {
    auto* type = sem->Type()->UnwrapRef();
    auto out = Line();
    // Without static, HLSL would treat a global variable as a constant supplied from outside the
    // shader.
    out << "static ";
    if (!EmitTypeAndName(out.Stream(), type, core::AddressSpace::kPrivate, sem->Access(),
                         var->name->symbol.Name())) {
        return false;
    }
    out << " = ";
    if (var->initializer != nullptr) {
        if (!EmitExpression(out.Stream(), var->initializer)) {
            return false;
        }
    } else if (!EmitZeroValue(out.Stream(), type)) {
        return false;
    }
    out << ";";
    return true;
}

bool ASTPrinter::EmitWorkgroupVariable(const ast::Var* var, const sem::GlobalVariable* sem) {
    auto* type = sem->Type()->UnwrapRef();
    auto out = Line();
    out << "groupshared ";
    if (!EmitTypeAndName(out.Stream(), type, core::AddressSpace::kWorkgroup, sem->Access(),
                         var->name->symbol.Name())) {
        return false;
    }
    // Unlike a private variable, a workgroup variable without an initializer gets no value here.
    if (var->initializer != nullptr) {
        out << " = ";
        if (!EmitExpression(out.Stream(), var->initializer)) {
            return false;
        }
    }
    out << ";";
    return true;
}

// Prints a function that is not an entry point. Attributes are checked first, since some generated
// helpers print nothing or take another form; then come the return type, the parameters and the
// body.
bool ASTPrinter::EmitFunction(const ast::Function* func) {
    auto* sem = builder_.Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem != nullptr);
    for (auto* attr : func->attributes) {
        if (auto* intrinsic = attr->As<DecomposeMemoryAccess::Intrinsic>()) {
            // Storage atomics become HLSL functions over the buffer's interlocked methods.
            if (intrinsic->address_space == core::AddressSpace::kStorage &&
                intrinsic->IsAtomicOp()) {
                return EmitStorageAtomicIntrinsic(func, intrinsic);
            }
            // The other memory-access helpers produce no function text, yet count as success so
            // that generation goes on.
            return true;
        }
        if (attr->Is<ast::InternalAttribute>()) {
            // The buffer load and store, buffer-size and wave helpers have no body of their own:
            // their calls are printed in place.
            return true;
        }
    }
    std::string name = func->name->symbol.Name();
    {
        auto out = Line();
        // HLSL does not accept an array type written directly as a return type, so it is given a
        // typedef name first. For a function f, that name is made from the prefix f_ret.
        if (sem->ReturnType()->Is<core::type::Array>()) {
            std::string alias = MakeUniqueName(name + "_ret");
            {
                // This inner scope finishes the typedef line while the signature's line is still
                // open, which puts the typedef above the function that uses it.
                auto typedef_line = Line();
                typedef_line << "typedef ";
                if (!EmitTypeAndName(typedef_line.Stream(), sem->ReturnType(),
                                     core::AddressSpace::kUndefined, core::Access::kReadWrite,
                                     alias)) {
                    return false;
                }
                typedef_line << ";";
            }
            out << alias;
        } else if (!EmitType(out.Stream(), sem->ReturnType(), core::AddressSpace::kUndefined,
                             core::Access::kReadWrite, "")) {
            return false;
        }
        out << " " << name << "(";
        bool first = true;
        for (auto* param : sem->Parameters()) {
            if (!first) {
                out << ", ";
            }
            first = false;
            auto* type = param->Type();
            auto space = core::AddressSpace::kUndefined;
            auto access = core::Access::kUndefined;
            // HLSL has no pointers, so the parameter is declared with the pointed-to type. Storage
            // and uniform pointers keep their address space and access for the type printer; any
            // other pointer becomes an inout parameter, whose value is copied in and then back
            // out.
            if (auto* ptr = type->As<core::type::Pointer>()) {
                type = ptr->StoreType();
                if (ptr->AddressSpace() == core::AddressSpace::kStorage ||
                    ptr->AddressSpace() == core::AddressSpace::kUniform) {
                    space = ptr->AddressSpace();
                    access = ptr->Access();
                } else {
                    out << "inout ";
                }
            }
            if (!EmitTypeAndName(out.Stream(), type, space, access,
                                 param->Declaration()->name->symbol.Name())) {
                return false;
            }
        }
        out << ") {";
    }
    // Void functions need no value at the end, so only functions that both discard and return
    // something take the special body.
    if (sem->DiscardStatement() != nullptr && !sem->ReturnType()->Is<core::type::Void>()) {
        if (!EmitFunctionBodyWithDiscard(func)) {
            return false;
        }
    } else if (!EmitStatementsWithIndent(func->body->statements)) {
        return false;
    }
    Line() << "}";
    return true;
}

// Wraps the body in an if (true) block and follows it with a return of a dummy variable, so the
// function visibly ends by returning a value even where a path in the body ends in a discard. The
// function's closing brace is left to EmitFunction.
bool ASTPrinter::EmitFunctionBodyWithDiscard(const ast::Function* func) {
    auto* sem = builder_.Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem->DiscardStatement() && !sem->ReturnType()->Is<core::type::Void>());
    ScopedIndent indent(this);
    Line() << "if (true) {";
    if (!EmitStatementsWithIndent(func->body->statements)) {
        return false;
    }
    Line() << "}";
    // The name is made unique so that it cannot hide or clash with one the shader already uses.
    std::string unused = MakeUniqueName("unused");
    {
        auto out = Line();
        if (!EmitTypeAndName(out.Stream(), sem->ReturnType(), core::AddressSpace::kUndefined,
                             core::Access::kReadWrite, unused)) {
            return false;
        }
        out << ";";
    }
    Line() << "return " << unused << ";";
    return true;
}

// Prints an entry point: the workgroup size for compute, then a signature whose parameters must
// all be structures, then the body.
bool ASTPrinter::EmitEntryPointFunction(const ast::Function* func) {
    auto* sem = builder_.Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem != nullptr);
    {
        auto out = Line();
        if (func->PipelineStage() == ast::PipelineStage::kCompute) {
            out << "[numthreads(";
            auto size = sem->WorkgroupSize();
            for (size_t i = 0; i < 3; i++) {
                // A size without a value still depends on an override, which is an error here.
                // Sizes 8, 4 and 1 print as [numthreads(8, 4, 1)].
                if (!size[i].has_value()) {
                    diagnostics_.AddError(Source{}) << kOverrideError;
                    return false;
                }
                out << (i > 0 ? ", " : "") << *size[i];
            }
            // The newline goes into the same buffered line, so the attribute and the signature
            // stay together as one entry.
            out << ")]\n";
        }
        if (!EmitTypeAndName(out.Stream(), sem->ReturnType(), core::AddressSpace::kUndefined,
                             core::Access::kUndefined, func->name->symbol.Name())) {
            return false;
        }
        out << "(";
        bool first = true;
        for (auto* param : sem->Parameters()) {
            if (!first) {
                out << ", ";
            }
            first = false;
            // Stage inputs are expected to have been gathered into structures before printing, so
            // a loose parameter is an internal error.
            if (!param->Type()->Is<core::type::Struct>()) {
                LUMO_ICE() << "Unsupported non-struct entry point parameter";
            }
            if (!EmitTypeAndName(out.Stream(), param->Type(), param->AddressSpace(),
                                 param->Access(), param->Declaration()->name->symbol.Name())) {
                return false;
            }
        }
        out << ") {";
    }
    {
        // The indent is opened here rather than by EmitStatementsWithIndent so that the added
        // return lines up with the body.
        ScopedIndent indent(this);
        if (!EmitStatements(func->body->statements)) {
            return false;
        }
        auto& stmts = func->body->statements;
        // The empty test comes first because Back() needs a last statement; an empty body
        // therefore prints just the return.
        if (stmts.IsEmpty() || !stmts.Back()->Is<ast::ReturnStatement>()) {
            Line() << "return;";
        }
    }
    Line() << "}";
    return true;
}

}  // namespace lumo::hlsl::writer
