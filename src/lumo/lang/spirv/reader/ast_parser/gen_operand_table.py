#!/usr/bin/env python3
"""Writes the operand table of the reader's SPIR-V word walk from the SPIR-V grammar.

Usage: gen_operand_table.py CORE_GRAMMAR_JSON GLSL_STD_450_GRAMMAR_JSON OUTPUT

The core grammar lists each instruction's operands as (kind, quantifier); the walk in
spirv_module.cc reads an instruction by this list. Only the operand kinds named in KINDS below are
known to the walk: an instruction with any other kind is left out, and a module holding it is read
by SPIRV-Tools' parser instead. So are the enumerants whose parameters have such a kind.
OpSpecConstantOp is left out too: its operands are those of the instruction it names.
"""

import json
import sys

# Grammar kind -> (the walk's class of operand, SPIRV-Tools' operand type).
KINDS = {
    "IdRef": ("kId", "SPV_OPERAND_TYPE_ID"),
    "IdResultType": ("kTypeId", "SPV_OPERAND_TYPE_TYPE_ID"),
    "IdResult": ("kResultId", "SPV_OPERAND_TYPE_RESULT_ID"),
    "IdMemorySemantics": ("kId", "SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID"),
    "IdScope": ("kId", "SPV_OPERAND_TYPE_SCOPE_ID"),
    "LiteralInteger": ("kWord", "SPV_OPERAND_TYPE_LITERAL_INTEGER"),
    "LiteralString": ("kString", "SPV_OPERAND_TYPE_LITERAL_STRING"),
    "LiteralContextDependentNumber": ("kTypedNumber", "SPV_OPERAND_TYPE_TYPED_LITERAL_NUMBER"),
    "LiteralExtInstInteger": ("kExtInstNumber", "SPV_OPERAND_TYPE_EXTENSION_INSTRUCTION_NUMBER"),
    "PairIdRefIdRef": ("kPairIdId", "SPV_OPERAND_TYPE_ID"),
    "PairIdRefLiteralInteger": ("kPairIdWord", "SPV_OPERAND_TYPE_ID"),
    "PairLiteralIntegerIdRef": ("kPairCaseLabel", "SPV_OPERAND_TYPE_TYPED_LITERAL_NUMBER"),
    "SourceLanguage": ("kValueEnum", "SPV_OPERAND_TYPE_SOURCE_LANGUAGE"),
    "ExecutionModel": ("kValueEnum", "SPV_OPERAND_TYPE_EXECUTION_MODEL"),
    "AddressingModel": ("kValueEnum", "SPV_OPERAND_TYPE_ADDRESSING_MODEL"),
    "MemoryModel": ("kValueEnum", "SPV_OPERAND_TYPE_MEMORY_MODEL"),
    "ExecutionMode": ("kValueEnum", "SPV_OPERAND_TYPE_EXECUTION_MODE"),
    "StorageClass": ("kValueEnum", "SPV_OPERAND_TYPE_STORAGE_CLASS"),
    "Dim": ("kValueEnum", "SPV_OPERAND_TYPE_DIMENSIONALITY"),
    "ImageFormat": ("kValueEnum", "SPV_OPERAND_TYPE_SAMPLER_IMAGE_FORMAT"),
    "AccessQualifier": ("kValueEnum", "SPV_OPERAND_TYPE_ACCESS_QUALIFIER"),
    "Decoration": ("kValueEnum", "SPV_OPERAND_TYPE_DECORATION"),
    "BuiltIn": ("kValueEnum", "SPV_OPERAND_TYPE_BUILT_IN"),
    "GroupOperation": ("kValueEnum", "SPV_OPERAND_TYPE_GROUP_OPERATION"),
    "Capability": ("kValueEnum", "SPV_OPERAND_TYPE_CAPABILITY"),
    "FunctionParameterAttribute": ("kValueEnum",
                                   "SPV_OPERAND_TYPE_FUNCTION_PARAMETER_ATTRIBUTE"),
    "FPRoundingMode": ("kValueEnum", "SPV_OPERAND_TYPE_FP_ROUNDING_MODE"),
    "LinkageType": ("kValueEnum", "SPV_OPERAND_TYPE_LINKAGE_TYPE"),
    "ImageOperands": ("kBitEnum", "SPV_OPERAND_TYPE_IMAGE"),
    "FPFastMathMode": ("kBitEnum", "SPV_OPERAND_TYPE_FP_FAST_MATH_MODE"),
    "SelectionControl": ("kBitEnum", "SPV_OPERAND_TYPE_SELECTION_CONTROL"),
    "LoopControl": ("kBitEnum", "SPV_OPERAND_TYPE_LOOP_CONTROL"),
    "FunctionControl": ("kBitEnum", "SPV_OPERAND_TYPE_FUNCTION_CONTROL"),
    "MemoryAccess": ("kBitEnum", "SPV_OPERAND_TYPE_MEMORY_ACCESS"),
}
QUANTIFIERS = {"": "kOne", "?": "kOptional", "*": "kAny"}
LEFT_OUT = {"OpSpecConstantOp"}


def main():
    core_path, glsl_path, output_path = sys.argv[1:4]
    with open(core_path) as f:
        core = json.load(f)
    with open(glsl_path) as f:
        glsl = json.load(f)
    kind_names = list(KINDS)
    kind_index = {name: i for i, name in enumerate(kind_names)}

    # Operand lists, each a run of slots in one array.
    slots = []

    def add_slots(operands):
        first = len(slots)
        for operand in operands:
            slots.append((kind_index[operand["kind"]], QUANTIFIERS[operand.get("quantifier", "")]))
        return first, len(slots) - first

    def known(operands):
        return all(o["kind"] in KINDS for o in operands)

    # Enumerants of the enum kinds: value -> parameters, the first of each value.
    enumerants = []  # (kind index, value, first slot, slot count)
    for operand_kind in core["operand_kinds"]:
        name = operand_kind["kind"]
        if name not in KINDS or KINDS[name][0] not in ("kValueEnum", "kBitEnum"):
            continue
        seen = set()
        for e in operand_kind["enumerants"]:
            value = e["value"]
            value = int(value, 16) if isinstance(value, str) else value
            if value in seen:
                continue
            seen.add(value)
            parameters = e.get("parameters", [])
            if not known(parameters):
                continue  # An enumerant the walk cannot read: SPIRV-Tools reads its module.
            first, count = add_slots(parameters)
            enumerants.append((kind_index[name], value, first, count))
    enumerants.sort()

    instructions = []  # (opcode, first slot, slot count)
    seen = set()
    for inst in core["instructions"]:
        opcode = inst["opcode"]
        if opcode in seen:
            continue
        seen.add(opcode)
        operands = inst.get("operands", [])
        if inst["opname"] in LEFT_OUT or not known(operands):
            continue
        first, count = add_slots(operands)
        instructions.append((opcode, first, count))
    instructions.sort()

    glsl_operands = []  # (instruction number, operand count); every operand is an id
    for inst in glsl["instructions"]:
        operands = inst.get("operands", [])
        if all(o["kind"] == "IdRef" and "quantifier" not in o for o in operands):
            glsl_operands.append((inst["opcode"], len(operands)))
    glsl_operands.sort()

    out = []
    out.append("// Generated by gen_operand_table.py from the SPIR-V grammar "
               f"{core['major_version']}.{core['minor_version']} revision {core['revision']}.")
    out.append("// Do not edit.")
    out.append("")
    out.append("namespace grammar_kind {")
    out.append("enum : uint8_t {")
    for name in kind_names:
        out.append(f"    k{name},")
    out.append("};")
    out.append("}  // namespace grammar_kind")
    out.append("")
    out.append("constexpr OperandKindInfo kOperandKinds[] = {")
    for name in kind_names:
        walk_class, tools_type = KINDS[name]
        out.append(f"    {{OperandClass::{walk_class}, {tools_type}}},  // {name}")
    out.append("};")
    out.append("")
    out.append("constexpr OperandSlot kOperandSlots[] = {")
    for kind, quantifier in slots:
        out.append(f"    {{grammar_kind::k{kind_names[kind]}, Quantifier::{quantifier}}},")
    out.append("};")
    out.append("")
    out.append("// Sorted by opcode.")
    out.append("constexpr OperandList kInstructionOperands[] = {")
    for opcode, first, count in instructions:
        out.append(f"    {{{opcode}, {first}, {count}}},")
    out.append("};")
    out.append("")
    out.append("// Sorted by kind, then value.")
    out.append("constexpr EnumerantOperands kEnumerants[] = {")
    for kind, value, first, count in enumerants:
        out.append(f"    {{grammar_kind::k{kind_names[kind]}, {value}u, {first}, {count}}},")
    out.append("};")
    out.append("")
    out.append("// GLSL.std.450 instruction numbers and how many ids each takes, sorted.")
    out.append("constexpr ExtInstOperands kGlslStd450Operands[] = {")
    for number, count in glsl_operands:
        out.append(f"    {{{number}, {count}}},")
    out.append("};")
    with open(output_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
