"""The C side of the interface: webgpu/webgpu.h, webgpu/webgpu_enums.h and the velt_proc C layer."""


from webgpu_model import init_macro_name


def c_base(model, base):
    from webgpu_model import BASIC_TYPES
    kind = model.kind_of(base)
    if kind == "scalar":
        return base
    if kind == "basic":
        return BASIC_TYPES[base]
    return "WGPU" + base


def c_type(model, type_ref):
    base = c_base(model, type_ref.base)
    suffix = {"": "", "*": " *", " const*": " const *", " const* const*": " const * const *"}
    return base + suffix[type_ref.suffix]


def c_decl(model, field):
    nullable = "WGPU_NULLABLE " if field.optional else ""
    return "%s%s %s" % (nullable, c_type(model, field.type), field.name)


def c_value_name(enum_name, value_name):
    return "WGPU%s_%s" % (enum_name, value_name)


def cpp_value_name(value_name):
    """The wgpu:: spelling: a leading digit gets an 'e' in front (e2D)."""
    return "e" + value_name if value_name[0].isdigit() else value_name


def entry_params(model, entry, names=True):
    params = []
    if entry.object is not None:
        params.append("WGPU%s %s" % (entry.object, entry.handle_name) if names
                      else "WGPU" + entry.object)
    for arg in entry.args:
        params.append(c_decl(model, arg) if names else c_type(model, arg.type))
    return ", ".join(params) if params else "void"


def entry_arg_names(entry):
    names = [entry.handle_name] if entry.object is not None else []
    return ", ".join(names + [a.name for a in entry.args])


def callback_params(model, args):
    params = [c_decl(model, a) for a in args]
    params += ["WGPU_NULLABLE void* userdata1", "WGPU_NULLABLE void* userdata2"]
    return ", ".join(params)


# The initializer macros' helpers: a value of a structure type from its members' values (a compound
# literal in C, a temporary in C++), the 0 of an enum that names no 0, and a structure whose
# members are all 0.
STRUCT_VALUE_MACRO = "VELT_STRUCT_VALUE"
ENUM_ZERO_MACRO = "VELT_ENUM_ZERO"
STRUCT_ZERO_MACRO = "VELT_STRUCT_ZERO"


def c_number(value, member):
    """A literal of the member's C scalar type: 0.0f for float, 0.0 for double, the integer as the
    description writes it otherwise (a mask in hexadecimal stays so)."""
    if member.type.base == "float":
        return "%rf" % float(value)
    if member.type.base == "double":
        return "%r" % float(value)
    return member.default if isinstance(member.default, str) else "%d" % value


def c_default(model, structure, member_name, default):
    """The C text of a member's value in an initializer macro (Model.member_default)."""
    kind = default[0]
    if kind == "null":
        return "NULL"
    if kind == "constant":
        return "WGPU_" + default[1]
    if kind == "number":
        member = next(m for m in structure.members if m.name == member_name)
        return c_number(default[1], member)
    if kind == "enum":
        return c_value_name(default[1], default[2])
    if kind == "enum zero":
        return "%s(WGPU%s)" % (ENUM_ZERO_MACRO, default[1])
    if kind == "init":
        return init_macro_name(default[1])
    if kind == "zero":
        return STRUCT_ZERO_MACRO
    if kind == "chain":
        return "%s(WGPUChainedStruct, NULL, %s)" % (STRUCT_VALUE_MACRO,
                                                     c_value_name("SType", default[1]))
    raise ValueError("unknown default %r" % (default,))


def init_macro(name, values):
    """#define lines of an initializer macro: one member a line, each after a comment naming it."""
    lines = ["#define %s %s(WGPU%s, \\" % (init_macro_name(name), STRUCT_VALUE_MACRO, name)]
    for i, (member_name, text) in enumerate(values):
        end = ")" if i + 1 == len(values) else ", \\"
        lines.append("    /* %s */ %s%s" % (member_name, text, end))
    return lines


def generate_header(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// The WebGPU C interface served by Velt: the published header's names, layouts and values,")
    w("// plus Velt's extensions (sTypes and enum values from 0x50000 upward) and its entry table.")
    w("#ifndef WEBGPU_H_")
    w("#define WEBGPU_H_")
    w("")
    w("#if defined(WGPU_SHARED_LIBRARY)")
    w("#  if defined(WGPU_IMPLEMENTATION)")
    w("#    define WGPU_EXPORT __attribute__((visibility(\"default\")))")
    w("#  else")
    w("#    define WGPU_EXPORT")
    w("#  endif")
    w("#else")
    w("#  define WGPU_EXPORT")
    w("#endif")
    w("#if !defined(WGPU_OBJECT_ATTRIBUTE)")
    w("#define WGPU_OBJECT_ATTRIBUTE")
    w("#endif")
    w("#if !defined(WGPU_ENUM_ATTRIBUTE)")
    w("#define WGPU_ENUM_ATTRIBUTE")
    w("#endif")
    w("#if !defined(WGPU_STRUCTURE_ATTRIBUTE)")
    w("#define WGPU_STRUCTURE_ATTRIBUTE")
    w("#endif")
    w("#if !defined(WGPU_FUNCTION_ATTRIBUTE)")
    w("#define WGPU_FUNCTION_ATTRIBUTE")
    w("#endif")
    w("#if !defined(WGPU_NULLABLE)")
    w("#define WGPU_NULLABLE")
    w("#endif")
    w("")
    w("#include <math.h>")
    w("#include <stddef.h>")
    w("#include <stdint.h>")
    w("")
    w("// WGPU_<STRUCTURE>_INIT is a value of the structure with every member at its default, for")
    w("// initializing a variable or assigning one: a compound literal in C, a temporary in C++.")
    w("#if defined(__cplusplus)")
    w("#define %s(type, ...) (type{__VA_ARGS__})" % STRUCT_VALUE_MACRO)
    w("#define %s(type) type(0)" % ENUM_ZERO_MACRO)
    w("#define %s {}" % STRUCT_ZERO_MACRO)
    w("#else")
    w("#define %s(type, ...) ((type){__VA_ARGS__})" % STRUCT_VALUE_MACRO)
    w("#define %s(type) ((type)0)" % ENUM_ZERO_MACRO)
    w("#define %s {0}" % STRUCT_ZERO_MACRO)
    w("#endif")
    w("")
    for name, ctype, value in model.constants:
        w("#define WGPU_%s (%s)" % (name, value))
    w("")
    w("typedef uint64_t WGPUFlags;")
    w("typedef uint32_t WGPUBool;")
    w("")
    for obj in model.objects:
        w("typedef struct WGPU%sImpl* WGPU%s WGPU_OBJECT_ATTRIBUTE;" % (obj, obj))
    w("")
    w("// A text given as pointer and length; a length of WGPU_STRLEN means the text ends at its")
    w("// first NUL.")
    w("typedef struct WGPUStringView {")
    w("    WGPU_NULLABLE char const * data;")
    w("    size_t length;")
    w("} WGPUStringView WGPU_STRUCTURE_ATTRIBUTE;")
    w("")
    for line in init_macro("StringView", [("data", "NULL"), ("length", "WGPU_STRLEN")]):
        w(line)
    w("")
    for name in sorted(model.structures):
        w("typedef struct WGPU%s WGPU%s WGPU_STRUCTURE_ATTRIBUTE;" % (name, name))
    w("")
    for name in sorted(model.enums):
        enum = model.enums[name]
        w("typedef enum WGPU%s {" % name)
        for value, value_name in enum.values:
            w("    %s = 0x%08X," % (c_value_name(name, value_name), value))
        w("    %s = 0x7FFFFFFF" % c_value_name(name, "Force32"))
        w("} WGPU%s WGPU_ENUM_ATTRIBUTE;" % name)
        w("")
    for name in sorted(model.flags):
        flags = model.flags[name]
        w("typedef WGPUFlags WGPU%s;" % name)
        w("static const WGPU%s %s = 0x%016X;" % (name, c_value_name(name, "None"), 0))
        for value, bit_name in flags.bits + [(v, a) for a, v in flags.aliases]:
            w("static const WGPU%s %s = 0x%016X;" % (name, c_value_name(name, bit_name), value))
        w("")
    w("typedef void (*WGPUProc)(void) WGPU_FUNCTION_ATTRIBUTE;")
    w("")
    for name in sorted(model.callbacks):
        callback = model.callbacks[name]
        w("typedef void (*WGPU%s)(%s) WGPU_FUNCTION_ATTRIBUTE;"
          % (name, callback_params(model, callback.args)))
    for name in sorted(model.function_pointers):
        fp = model.function_pointers[name]
        params = ", ".join(c_decl(model, a) for a in fp.args) or "void"
        w("typedef %s (*WGPU%s)(%s) WGPU_FUNCTION_ATTRIBUTE;"
          % (c_type(model, fp.returns), name, params))
    w("")
    w("typedef struct WGPUChainedStruct {")
    w("    struct WGPUChainedStruct * next;")
    w("    WGPUSType sType;")
    w("} WGPUChainedStruct WGPU_STRUCTURE_ATTRIBUTE;")
    w("")
    for name in model.structure_order():
        structure = model.structures[name]
        w("struct WGPU%s {" % name)
        if structure.extensible or structure.callback:
            w("    WGPUChainedStruct * nextInChain;")
        if structure.chained:
            w("    WGPUChainedStruct chain;")
        if structure.callback:
            if structure.mode:
                w("    WGPUCallbackMode mode;")
            w("    WGPU%s callback;" % structure.callback)
            w("    WGPU_NULLABLE void* userdata1;")
            w("    WGPU_NULLABLE void* userdata2;")
        for member in structure.members:
            w("    %s;" % c_decl(model, member))
        w("};")
        values = [(member_name, c_default(model, structure, member_name, default))
                  for member_name, default in model.init_members(structure)]
        for line in init_macro(name, values):
            w(line)
        w("")
    w("#ifdef __cplusplus")
    w("extern \"C\" {")
    w("#endif")
    w("")
    for entry in model.entries:
        w("typedef %s (*WGPUProc%s)(%s) WGPU_FUNCTION_ATTRIBUTE;"
          % (c_type(model, entry.returns), entry.id, entry_params(model, entry)))
    w("")
    w("#if !defined(WGPU_SKIP_DECLARATIONS)")
    for entry in model.entries:
        w("WGPU_EXPORT %s %s(%s) WGPU_FUNCTION_ATTRIBUTE;"
          % (c_type(model, entry.returns), entry.c_name, entry_params(model, entry)))
    w("#endif  // !defined(WGPU_SKIP_DECLARATIONS)")
    w("")
    w("// Velt's entry table: every wgpu* function above jumps through its slot of the active table.")
    w("typedef struct VeltProcTable {")
    for entry in model.entries:
        w("    WGPUProc%s %s;" % (entry.id, entry.member))
    w("} VeltProcTable;")
    w("")
    w("// Copies every slot of procs into the active table; null restores the start-up table, whose")
    w("// wgpuCreateInstance explains how to install one.")
    w("WGPU_EXPORT void veltProcSetProcs(const VeltProcTable* procs);")
    w("")
    w("#ifdef __cplusplus")
    w("}  // extern \"C\"")
    w("#endif")
    w("")
    w("#endif  // WEBGPU_H_")
    return "\n".join(out) + "\n"


def generate_enums(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// The wgpu:: enumerations used inside Velt, with the values of webgpu/webgpu.h.")
    w("#ifndef WEBGPU_WEBGPU_ENUMS_H_")
    w("#define WEBGPU_WEBGPU_ENUMS_H_")
    w("")
    w("#include <cstdint>")
    w("")
    w("#include \"webgpu/webgpu.h\"")
    w("")
    w("namespace wgpu {")
    w("")
    w("using StringView = WGPUStringView;")
    w("")
    for name in sorted(model.enums):
        w("enum class %s : uint32_t {" % name)
        for value, value_name in model.enums[name].values:
            w("    %s = 0x%08X," % (cpp_value_name(value_name), value))
        w("};")
        w("")
    for name in sorted(model.flags):
        flags = model.flags[name]
        w("enum class %s : uint64_t {" % name)
        w("    None = 0x0,")
        for value, bit_name in flags.bits + [(v, a) for a, v in flags.aliases]:
            w("    %s = 0x%X," % (bit_name, value))
        w("};")
        for op in ("|", "&", "^"):
            w("constexpr %s operator%s(%s a, %s b) {" % (name, op, name, name))
            w("    return static_cast<%s>(static_cast<uint64_t>(a) %s static_cast<uint64_t>(b));"
              % (name, op))
            w("}")
            w("constexpr %s& operator%s=(%s& a, %s b) {" % (name, op, name, name))
            w("    return a = a %s b;" % op)
            w("}")
        w("constexpr %s operator~(%s a) {" % (name, name))
        w("    return static_cast<%s>(~static_cast<uint64_t>(a));" % name)
        w("}")
        w("")
    w("}  // namespace wgpu")
    w("")
    w("#endif  // WEBGPU_WEBGPU_ENUMS_H_")
    return "\n".join(out) + "\n"


def generate_proc(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// The C layer: one wgpu* function per entry, each jumping through its slot of the active")
    w("// table, and the start-up table that the active table copies.")
    w("#include \"velt/proc/VeltProc.h\"")
    w("")
    w("#include \"velt/proc/NullProcs.h\"")
    w("")
    w("namespace {")
    w("")
    w("// The start-up table's entries other than wgpuCreateInstance: a call before installation")
    w("// logs which entry was called and returns a zero result instead of jumping to null.")
    for entry in model.entries:
        if entry.id == "CreateInstance":
            continue
        params = entry_params(model, entry, names=False)
        w("%s Null%s(%s) {" % (c_type(model, entry.returns), entry.id, params))
        w("    velt::proc::LogNullEntry(\"%s\");" % entry.c_name)
        if entry.returns.text != "void":
            w("    return {};")
        w("}")
    w("")
    w("constexpr VeltProcTable kNullProcTable = {")
    for entry in model.entries:
        if entry.id == "CreateInstance":
            w("    velt::proc::NullCreateInstance,")
        else:
            w("    Null%s," % entry.id)
    w("};")
    w("")
    w("}  // namespace")
    w("")
    w("extern \"C\" {")
    w("")
    w("const VeltProcTable gNullProcTable = kNullProcTable;")
    w("VeltProcTable gActiveProcTable = kNullProcTable;")
    w("")
    w("void veltProcSetProcs(const VeltProcTable* procs) {")
    w("    gActiveProcTable = procs != nullptr ? *procs : gNullProcTable;")
    w("}")
    w("")
    for entry in model.entries:
        w("%s %s(%s) {" % (c_type(model, entry.returns), entry.c_name, entry_params(model, entry)))
        w("    return gActiveProcTable.%s(%s);" % (entry.member, entry_arg_names(entry)))
        w("}")
    w("")
    w("}  // extern \"C\"")
    return "\n".join(out) + "\n"


def generate(model, banner):
    return {
        "webgpu/webgpu.h": generate_header(model, banner),
        "webgpu/webgpu_enums.h": generate_enums(model, banner),
        "velt/proc/velt_proc_autogen.cc": generate_proc(model, banner),
    }
