"""The native side of the interface: Velt's forwarders, NativeProcTable, the name map and the
direct C entry points of libwebgpu_velt."""

from webgpu_c import c_type, entry_arg_names, entry_params


def forwarder_params(model, entry):
    params = entry_params(model, entry)
    return "" if params == "void" else params


def non_nullable_object_args(model, entry):
    """The arguments of `entry` that must be objects: object handles not marked optional."""
    return [a for a in entry.args
            if not a.type.is_pointer and model.kind_of(a.type.base) == "object" and not a.optional]


def object_array_args(model, entry):
    """The arguments of `entry` that are arrays of objects with a length argument: the array may be
    null only when it is empty."""
    return [a for a in entry.args
            if a.type.suffix == " const*" and model.kind_of(a.type.base) == "object" and a.length]


def null_argument_message(entry, arg):
    return "The %s argument of %s.%s is null." % (arg.name, entry.object, entry.method)


def check_null_arguments(model):
    """An invalid call returns an error object where the entry returns an object; the entry layer
    has no device-specific way to make one, so such an entry must refuse its nulls itself."""
    for entry in model.methods:
        if non_nullable_object_args(model, entry) and \
                model.kind_of(entry.returns.base) == "object" and not entry.returns.is_pointer:
            raise ValueError("%s returns an object and takes non-nullable object arguments; the "
                             "entry layer cannot make its error object" % entry.c_name)


def generate_forwarders(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// Velt's native entry points, one forwarder per slot of VeltProcTable, templated over an Api")
    w("// that provides:")
    w("//   template <ProcId kId, typename R, typename... Args> static R Call(Args... args);")
    w("//   LockDevice(WGPUDevice) and LockOwningDevice(handle), returning a scoped guard;")
    w("//   template <ProcId kId, typename R> static R CallOnNull(), the result of a method")
    w("//   called on a null object, which is not called further;")
    w("//   template <ProcId kId, typename R, typename Handle>")
    w("//   static R RejectNullArgument(Handle object, const char* method, const char* message),")
    w("//   which reports that a non-nullable object argument is null and returns the result of an")
    w("//   invalid call.")
    w("// A method forwarder first refuses a null object, then takes the device lock when the entry")
    w("// locks (held for the rest of the call), then refuses null object arguments that the")
    w("// description does not mark optional and null arrays of objects that are not empty, in")
    w("// argument order, then calls. Include only where a table is built: the file is large.")
    w("#ifndef VELT_NATIVE_PROCFORWARDERS_AUTOGEN_H_")
    w("#define VELT_NATIVE_PROCFORWARDERS_AUTOGEN_H_")
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("")
    w("#include \"webgpu/webgpu.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("// Entries by slot of VeltProcTable.")
    w("enum class ProcId : uint16_t {")
    for entry in model.entries:
        w("    %s = %d," % (entry.id, entry.slot))
    w("};")
    w("")
    w("inline constexpr size_t kProcCount = %d;" % len(model.entries))
    w("inline constexpr size_t kProcFunctionCount = %d;" % model.function_count)
    w("")
    w("template <typename Api>")
    w("struct ProcForwarders {")
    for entry in model.entries:
        ret = c_type(model, entry.returns)
        w("    static %s %s(%s) {" % (ret, entry.id, forwarder_params(model, entry)))
        if entry.object:
            w("        if (%s == nullptr) {" % entry.handle_name)
            w("            return Api::template CallOnNull<ProcId::%s, %s>();" % (entry.id, ret))
            w("        }")
        if entry.locks:
            if entry.object == "Device":
                w("        [[maybe_unused]] auto deviceLock = Api::LockDevice(%s);"
                  % entry.handle_name)
            else:
                w("        [[maybe_unused]] auto deviceLock = Api::LockOwningDevice(%s);"
                  % entry.handle_name)
        checks = [(a, "%s == nullptr" % a.name) for a in non_nullable_object_args(model, entry)]
        checks += [(a, "%s == nullptr && %s != 0" % (a.name, a.length))
                   for a in object_array_args(model, entry)]
        checks.sort(key=lambda check: entry.args.index(check[0]))
        for arg, condition in checks:
            w("        if (%s) {" % condition)
            w("            return Api::template RejectNullArgument<ProcId::%s, %s>(" % (entry.id, ret))
            w("                %s, \"%s\", \"%s\");"
              % (entry.handle_name, entry.method, null_argument_message(entry, arg)))
            w("        }")
        names = ([entry.handle_name] if entry.object else []) + [a.name for a in entry.args]
        w("        return Api::template Call<ProcId::%s, %s>(%s);"
          % (entry.id, ret, ", ".join(names)))
        w("    }")
    w("};")
    w("")
    w("// The entry table of an Api, in slot order.")
    w("template <typename Api>")
    w("constexpr VeltProcTable MakeProcTable() {")
    w("    return VeltProcTable{")
    for entry in model.entries:
        w("        &ProcForwarders<Api>::%s," % entry.id)
    w("    };")
    w("}")
    w("")
    w("}  // namespace velt::native")
    w("")
    w("// X(slot, id, member, object) for every entry, in slot order; object is None for the free")
    w("// functions, otherwise the type name.")
    w("#define VELT_FOREACH_PROC(X) \\")
    for entry in model.entries:
        w("    X(%d, %s, %s, %s) \\" % (entry.slot, entry.id, entry.member, entry.object or "None"))
    w("    /* end */")
    w("")
    w("// X(slot, member, object, method, position, name) for every object argument that must not be")
    w("// null, in slot and argument order; position counts the C parameters, the object being 0.")
    w("// The arrays of objects, which may be null only when they are empty, are not listed.")
    w("#define VELT_FOREACH_NON_NULLABLE_OBJECT_ARGUMENT(X) \\")
    for entry in model.methods:
        for arg in non_nullable_object_args(model, entry):
            w("    X(%d, %s, %s, %s, %d, %s) \\" % (entry.slot, entry.member, entry.object,
                                                  entry.method, entry.args.index(arg) + 1,
                                                  arg.name))
    w("    /* end */")
    w("")
    w("#endif  // VELT_NATIVE_PROCFORWARDERS_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_table(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// NativeProcTable, the entry names and the sorted name map of wgpuGetProcAddress.")
    w("#include \"velt/native/ProcTable.h\"")
    w("")
    w("#include \"velt/native/ProcForwarders_autogen.h\"")
    w("#include \"velt/native/ProcTableNativeApi.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("constinit const VeltProcTable NativeProcTable = MakeProcTable<NativeApi>();")
    w("")
    w("namespace {")
    w("")
    w("constexpr const char* kProcNames[kProcCount] = {")
    for entry in model.entries:
        w("    \"%s\"," % entry.c_name)
    w("};")
    w("")
    w("}  // namespace")
    w("")
    w("const char* ProcName(ProcId id) {")
    w("    return kProcNames[static_cast<size_t>(id)];")
    w("}")
    w("")
    w("// Sorted byte-wise by name; a name sorts before every longer name it is a prefix of. The")
    w("// procs are the forwarders themselves, so the compiler initialises the map statically.")
    w("const ProcEntry kProcMap[kProcMapSize] = {")
    for entry in sorted(model.methods, key=lambda e: e.c_name.encode("ascii")):
        w("    {reinterpret_cast<WGPUProc>(&ProcForwarders<NativeApi>::%s), \"%s\", %d},"
          % (entry.id, entry.c_name, len(entry.c_name)))
    w("};")
    w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def generate_exports(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// The C interface of libwebgpu_velt: every wgpu* function calls Velt's native forwarder")
    w("// itself, with no entry table between them. Compiled with WGPU_SHARED_LIBRARY and")
    w("// WGPU_IMPLEMENTATION, so the declarations of webgpu/webgpu.h give these definitions default")
    w("// visibility while everything else in the library stays hidden.")
    w("#include \"webgpu/webgpu.h\"")
    w("")
    w("#include \"velt/native/ProcForwarders_autogen.h\"")
    w("#include \"velt/native/ProcTableNativeApi.h\"")
    w("")
    w("namespace {")
    w("")
    w("using Native = velt::native::ProcForwarders<velt::native::NativeApi>;")
    w("")
    w("}  // namespace")
    w("")
    w("extern \"C\" {")
    w("")
    for entry in model.entries:
        w("WGPU_EXPORT %s %s(%s) {" % (c_type(model, entry.returns), entry.c_name,
                                       entry_params(model, entry)))
        w("    return Native::%s(%s);" % (entry.id, entry_arg_names(entry)))
        w("}")
    w("")
    w("}  // extern \"C\"")
    return "\n".join(out) + "\n"


def native_argument(model, arg):
    """The expression that hands the C argument `arg` to the native implementation: an object
    handle becomes its native object, an array of handles an array of native objects, an enum or a
    flag set its wgpu:: type; everything else (scalars, strings, structures and pointers to them,
    callback infos) passes as it is."""
    kind = model.kind_of(arg.type.base)
    if kind == "object":
        if arg.type.suffix == "":
            return "FromAPI(%s)" % arg.name
        if arg.type.suffix == " const*":
            return "NativeHandleArray(%s)" % arg.name
        raise ValueError("argument %s: objects are passed as handles or arrays of handles"
                         % arg.name)
    if kind in ("enum", "flags") and not arg.type.is_pointer:
        return "static_cast<wgpu::%s>(%s)" % (arg.type.base, arg.name)
    return arg.name


def native_return(model, entry, call):
    """The statement that returns the native result `call` as the entry's C result; a free
    function's implementation returns the C result itself."""
    returns = entry.returns
    kind = model.kind_of(returns.base)
    if returns.base == "void" and not returns.is_pointer:
        return "%s;" % call
    if returns.is_pointer or entry.object is None:
        return "return %s;" % call
    if kind == "object":
        return "return ToAPI(%s);" % call
    if kind in ("enum", "flags") or returns.base == "Bool":
        return "return static_cast<%s>(%s);" % (c_type(model, returns), call)
    return "return %s;" % call


def native_call(model, entry):
    """A method calls API<Method> on the native object of its handle; a free function calls the
    function API<Name> of velt::native, which takes and returns the C types."""
    if entry.object is None:
        return "API%s(%s)" % (entry.method, ", ".join(a.name for a in entry.args))
    return "FromAPI(%s)->API%s(%s)" % (entry.handle_name, entry.method,
                                       ", ".join(native_argument(model, a) for a in entry.args))


def generate_entries_header(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// NativeEntry<kId>: whether Velt implements the entry `kId` (kServed) and, when it does, Call,")
    w("// which takes the entry's C arguments (the object handle first) and calls the implementation")
    w("// (NativeEntries_autogen.cc). The entries the description lists as unserved keep the primary")
    w("// template.")
    w("#ifndef VELT_NATIVE_NATIVEENTRIES_AUTOGEN_H_")
    w("#define VELT_NATIVE_NATIVEENTRIES_AUTOGEN_H_")
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("")
    w("#include \"velt/native/ProcForwarders_autogen.h\"")
    w("#include \"webgpu/webgpu.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("template <ProcId kId>")
    w("struct NativeEntry {")
    w("    static constexpr bool kServed = false;")
    w("};")
    for entry in model.entries:
        if entry.id in model.unserved:
            continue
        w("")
        w("template <>")
        w("struct NativeEntry<ProcId::%s> {" % entry.id)
        w("    static constexpr bool kServed = true;")
        w("    static %s Call(%s);" % (c_type(model, entry.returns), forwarder_params(model, entry)))
        w("};")
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_NATIVEENTRIES_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_entries_source(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("//")
    w("// The served entries' Call: a method calls API<Method> on the native object of its handle,")
    w("// with object handles, arrays of handles, enums and flag sets converted to their native")
    w("// types, and converts an object, enum, flag-set or Bool result back; a free function calls")
    w("// API<Name> (FreeFunctions.h, Instance.h), which works on the C types.")
    w("#include \"velt/native/NativeEntries_autogen.h\"")
    w("")
    w("#include <type_traits>")
    w("")
    for header in sorted(["FreeFunctions"] + model.objects):
        w("#include \"velt/native/%s.h\"" % header)
    w("#include \"webgpu/webgpu_enums.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("namespace {")
    w("")
    w("// An array of handles read as the array of the native objects they point to: a handle is")
    w("// the object's pointer.")
    w("template <typename Handle>")
    w("auto NativeHandleArray(const Handle* handles) {")
    w("    using Native = decltype(FromAPI(std::declval<Handle>()));")
    w("    static_assert(sizeof(Handle) == sizeof(Native));")
    w("    return reinterpret_cast<Native const*>(handles);")
    w("}")
    w("")
    w("}  // namespace")
    for entry in model.entries:
        if entry.id in model.unserved:
            continue
        w("")
        w("%s NativeEntry<ProcId::%s>::Call(%s) {"
          % (c_type(model, entry.returns), entry.id, forwarder_params(model, entry)))
        w("    " + native_return(model, entry, native_call(model, entry)))
        w("}")
    w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def generate(model, banner):
    check_null_arguments(model)
    return {
        "velt/native/NativeEntries_autogen.h": generate_entries_header(model, banner),
        "velt/native/NativeEntries_autogen.cc": generate_entries_source(model, banner),
        "velt/native/ProcForwarders_autogen.h": generate_forwarders(model, banner),
        "velt/native/ProcTable_autogen.cc": generate_table(model, banner),
        "velt/webgpu_velt/WebGPUVelt_autogen.cc": generate_exports(model, banner),
    }
