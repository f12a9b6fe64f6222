"""Velt's generated glue over the API description: the structure names in velt::native, the value
names and message formatters of the enums and flag sets, the enum validators and the
chained-structure unpacking tables."""

from webgpu_c import cpp_value_name


def _header_start(out, banner, guard, purpose):
    out.append("// " + banner)
    out.append("//")
    for line in purpose:
        out.append("// " + line)
    out.append("#ifndef %s" % guard)
    out.append("#define %s" % guard)
    out.append("")


def _formatted(model):
    enums = [model.enums[n] for n in sorted(model.enums) if model.enums[n].format]
    flags = [model.flags[n] for n in sorted(model.flags) if model.flags[n].format]
    return enums, flags


def generate_struct_names(model, banner):
    out = []
    w = out.append
    _header_start(out, banner, "VELT_NATIVE_APISTRUCTS_AUTOGEN_H_", [
        "The API structures under their own names in velt::native, so that frontend code, the",
        "chain unpacking and the message formatters name them as the API does (BufferDescriptor).",
    ])
    w("#include \"webgpu/webgpu.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("using ChainedStruct = WGPUChainedStruct;")
    for name in sorted(model.structures):
        w("using %s = WGPU%s;" % (name, name))
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_APISTRUCTS_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_enum_names_header(model, banner):
    enums, flags = _formatted(model)
    out = []
    w = out.append
    _header_start(out, banner, "VELT_NATIVE_ENUMNAMES_AUTOGEN_H_", [
        "The value names of the API enums and of the bits of the API flag sets, as messages print",
        "them after the type name and two colons.",
    ])
    w("#include \"webgpu/webgpu_enums.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("// The name of `value` (\"RGBA8Unorm\", \"e2D\"), or null when the value has no name.")
    for enum in enums:
        w("const char* EnumValueName(wgpu::%s value);" % enum.name)
    w("")
    w("// The name of the single bit `bit` (\"MapRead\"), or null when it is not one named bit.")
    for flag in flags:
        w("const char* FlagBitName(wgpu::%s bit);" % flag.name)
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_ENUMNAMES_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_enum_names_source(model, banner):
    enums, flags = _formatted(model)
    out = []
    w = out.append
    w("// " + banner)
    w("#include \"velt/native/EnumNames_autogen.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    # The switches read the raw value: application values outside the enum reach them unchecked.
    for enum in enums:
        w("const char* EnumValueName(wgpu::%s value) {" % enum.name)
        w("    switch (static_cast<uint32_t>(value)) {")
        for value, value_name in sorted(enum.values):
            w("        case 0x%X:" % value)
            w("            return \"%s\";" % cpp_value_name(value_name))
        w("    }")
        w("    return nullptr;")
        w("}")
        w("")
    for flag in flags:
        w("const char* FlagBitName(wgpu::%s bit) {" % flag.name)
        w("    switch (static_cast<uint64_t>(bit)) {")
        for value, bit_name in flag.bits:
            w("        case 0x%X:" % value)
            w("            return \"%s\";" % bit_name)
        w("    }")
        w("    return nullptr;")
        w("}")
        w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def generate_enum_format_header(model, banner):
    enums, flags = _formatted(model)
    out = []
    w = out.append
    _header_start(out, banner, "VELT_NATIVE_ENUMFORMAT_AUTOGEN_H_", [
        "The message formatters of the API enums and flag sets. Include velt/native/Formatter.h,",
        "which makes them visible to the formatting facility, rather than this file.",
    ])
    w("#include \"absl/strings/str_format.h\"")
    w("#include \"webgpu/webgpu_enums.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    w("// Every conversion but s prints the plain decimal value; see Formatter.h.")
    w("using EnumConvertResult =")
    w("    absl::FormatConvertResult<absl::FormatConversionCharSet::kString |")
    w("                              absl::FormatConversionCharSet::kIntegral>;")
    w("")
    for enum in enums:
        w("EnumConvertResult AbslFormatConvert(wgpu::%s value," % enum.name)
        w("                                    const absl::FormatConversionSpec& spec,")
        w("                                    absl::FormatSink* sink);")
    for flag in flags:
        w("EnumConvertResult AbslFormatConvert(wgpu::%s value," % flag.name)
        w("                                    const absl::FormatConversionSpec& spec,")
        w("                                    absl::FormatSink* sink);")
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_ENUMFORMAT_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_enum_format_source(model, banner):
    enums, flags = _formatted(model)
    out = []
    w = out.append
    w("// " + banner)
    w("#include \"velt/native/EnumFormat_autogen.h\"")
    w("")
    w("#include <cstdint>")
    w("#include <iterator>")
    w("")
    w("#include \"velt/native/EnumNames_autogen.h\"")
    w("#include \"velt/native/Formatter.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    for enum in enums:
        w("EnumConvertResult AbslFormatConvert(wgpu::%s value," % enum.name)
        w("                                    const absl::FormatConversionSpec& spec,")
        w("                                    absl::FormatSink* sink) {")
        w("    return FormatEnumValue(\"%s\", EnumValueName(value), static_cast<uint32_t>(value),"
          % enum.name)
        w("                           spec, sink);")
        w("}")
        w("")
    for flag in flags:
        w("namespace {")
        w("constexpr FlagBit k%sBits[] = {" % flag.name)
        for value, bit_name in flag.bits:
            w("    {0x%X, \"%s\"}," % (value, bit_name))
        w("};")
        w("}  // namespace")
        w("")
        w("EnumConvertResult AbslFormatConvert(wgpu::%s value," % flag.name)
        w("                                    const absl::FormatConversionSpec& spec,")
        w("                                    absl::FormatSink* sink) {")
        w("    return FormatFlagSet(\"%s\", k%sBits, std::size(k%sBits), static_cast<uint64_t>(value),"
          % (flag.name, flag.name, flag.name))
        w("                         spec, sink);")
        w("}")
        w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def generate_validation_header(model, banner):
    out = []
    w = out.append
    _header_start(out, banner, "VELT_NATIVE_VALIDATIONUTILS_AUTOGEN_H_", [
        "Validators of the enums and flag sets an application passes in descriptors. Each returns",
        "success for an accepted value, otherwise a validation error \"Value %i is invalid for",
        "WGPU<Type>.\" with the value in unsigned decimal. Enumerations accept their named values",
        "(a few refuse Undefined); flag sets accept any combination of their named bits, 0 included.",
    ])
    w("#include \"velt/native/ErrorData.h\"")
    w("#include \"webgpu/webgpu_enums.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    for name in _validated(model):
        w("MaybeError Validate%s(wgpu::%s value);" % (name, name))
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_VALIDATIONUTILS_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def _validated(model):
    """Names of the enums and flag sets with a validator, in name order."""
    names = [n for n, e in model.enums.items() if e.validate is not None]
    names += [n for n, f in model.flags.items() if f.validate]
    return sorted(names)


def _range_test(first, last, several):
    if first == last:
        return "v == 0x%Xu" % first
    if first == 0:
        # v >= 0 would be a comparison that is always true.
        return "v <= 0x%Xu" % last
    test = "v >= 0x%Xu && v <= 0x%Xu" % (first, last)
    return "(%s)" % test if several else test


def generate_validation_source(model, banner):
    out = []
    w = out.append
    w("// " + banner)
    w("#include \"velt/native/ValidationUtils_autogen.h\"")
    w("")
    w("#include <cstdint>")
    w("")
    w("#include \"velt/native/Error.h\"")
    w("#include \"velt/native/Formatter.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    # The comparisons are unsigned, so values that the application meant as negative are refused.
    for name in _validated(model):
        if name in model.enums:
            enum = model.enums[name]
            ranges = enum.accepted_ranges()
            tests = " || ".join(_range_test(a, b, len(ranges) > 1) for a, b in ranges)
            w("MaybeError Validate%s(wgpu::%s value) {" % (name, name))
            w("    const uint32_t v = static_cast<uint32_t>(value);")
            w("    if (%s) {" % tests)
        else:
            flag = model.flags[name]
            w("MaybeError Validate%s(wgpu::%s value) {" % (name, name))
            w("    if ((static_cast<uint64_t>(value) & ~uint64_t{0x%X}) == 0) {" % flag.mask)
        w("        return {};")
        w("    }")
        w("    return VELT_VALIDATION_ERROR(\"Value %%i is invalid for WGPU%s.\", value);" % name)
        w("}")
        w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def _root_param(structure):
    return ("%s*" if structure.extensible == "out" else "const %s*") % structure.name


def generate_chain_header(model, banner):
    roots = model.chain_roots()
    out = []
    w = out.append
    _header_start(out, banner, "VELT_NATIVE_CHAINUTILS_AUTOGEN_H_", [
        "The chained structures each extensible root accepts, in presence-bit order, the sType of",
        "every chained structure, and the unpacking entry points. Included by",
        "velt/native/ChainUtils.h, which defines what this file specialises.",
    ])
    w("#if !defined(VELT_NATIVE_CHAINUTILS_H_)")
    w("#error \"include velt/native/ChainUtils.h instead\"")
    w("#endif")
    w("")
    w("namespace velt::native {")
    w("")
    for name in sorted(model.structures):
        structure = model.structures[name]
        if not structure.chained:
            continue
        w("template <>")
        w("struct STypeOf<%s> {" % name)
        w("    static constexpr wgpu::SType kValue = wgpu::SType::%s;"
          % cpp_value_name(structure.stype))
        w("};")
    w("")
    for structure, accepts in roots:
        w("template <>")
        w("struct ChainTraits<%s> {" % structure.name)
        w("    static constexpr const char* kName = \"%s\";" % structure.name)
        w("    static constexpr bool kIsOutput = %s;"
          % ("true" if structure.extensible == "out" else "false"))
        w("    using Extensions = std::tuple<%s>;" % ", ".join(a.name for a in accepts))
        w("    static constexpr std::array<wgpu::SType, %d> kSTypes = {%s};"
          % (len(accepts), ", ".join("wgpu::SType::" + cpp_value_name(a.stype) for a in accepts)))
        w("};")
    w("")
    for structure, _ in roots:
        if structure.chain.get("validate"):
            w("ResultOrError<Unpacked<%s>> ValidateAndUnpack(%s root);"
              % (structure.name, _root_param(structure)))
    w("")
    for structure, _ in roots:
        if structure.chain.get("unpack"):
            w("Unpacked<%s> Unpack(%s root);" % (structure.name, _root_param(structure)))
    w("")
    w("}  // namespace velt::native")
    w("")
    w("#endif  // VELT_NATIVE_CHAINUTILS_AUTOGEN_H_")
    return "\n".join(out) + "\n"


def generate_chain_source(model, banner):
    roots = model.chain_roots()
    out = []
    w = out.append
    w("// " + banner)
    w("#include \"velt/native/ChainUtils.h\"")
    w("")
    w("namespace velt::native {")
    w("")
    for structure, _ in roots:
        if structure.chain.get("validate"):
            w("ResultOrError<Unpacked<%s>> ValidateAndUnpack(%s root) {"
              % (structure.name, _root_param(structure)))
            w("    return detail::ValidateAndUnpackRoot<%s>(root);" % structure.name)
            w("}")
            w("")
    for structure, _ in roots:
        if structure.chain.get("unpack"):
            w("Unpacked<%s> Unpack(%s root) {" % (structure.name, _root_param(structure)))
            w("    return detail::UnpackRoot<%s>(root);" % structure.name)
            w("}")
            w("")
    w("}  // namespace velt::native")
    return "\n".join(out) + "\n"


def generate(model, banner):
    return {
        "velt/native/ApiStructs_autogen.h": generate_struct_names(model, banner),
        "velt/native/EnumNames_autogen.h": generate_enum_names_header(model, banner),
        "velt/native/EnumNames_autogen.cc": generate_enum_names_source(model, banner),
        "velt/native/EnumFormat_autogen.h": generate_enum_format_header(model, banner),
        "velt/native/EnumFormat_autogen.cc": generate_enum_format_source(model, banner),
        "velt/native/ValidationUtils_autogen.h": generate_validation_header(model, banner),
        "velt/native/ValidationUtils_autogen.cc": generate_validation_source(model, banner),
        "velt/native/ChainUtils_autogen.h": generate_chain_header(model, banner),
        "velt/native/ChainUtils_autogen.cc": generate_chain_source(model, banner),
    }
