#!/usr/bin/env python3
"""The generated header's initializer macros against the published WebGPU C header's.

Both headers are read as text. Every WGPU_*_INIT macro of the published header must be defined by
webgpu/webgpu.h for each structure the header has, and give the same members the same values in
the same order; values compare after normalisation (an enum value by its number in the header
that names it, a constant by its definition, 0 and 0.0f alike). The only differences allowed are
those of Velt's own structures, listed below. Every structure of webgpu/webgpu.h has a macro.

  webgpu_init_macros_test.py --header BUILD/gen/webgpu/webgpu.h
                             --published ../shared/reference/webgpu-c/webgpu.h

Without --header the header is generated from the description in a temporary folder. The
published header's tests skip when it is not there. With VELT_TEST_SUMMARY naming a file, the run
writes its counts and skip reasons there as the GoogleTest binaries do; a run whose tests all
skipped exits with 77.
"""

import argparse
import difflib
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import webgpu_c  # noqa: E402
import webgpu_model  # noqa: E402

DEFAULT_PUBLISHED = os.path.join(HERE, "..", "..", "shared", "reference", "webgpu-c", "webgpu.h")
PUBLISHED_MISSING = ("the published C header (../shared/reference/webgpu-c/webgpu.h) is not next "
                     "to the checkout")

# The published header's macros: 84, for 84 structures, of which Velt's header lacks these three.
PUBLISHED_MACRO_COUNT = 84
ABSENT_STRUCTURES = {"WGPURequestAdapterWebXROptions", "WGPUSurfaceColorManagement",
                     "WGPUSurfaceSourceAndroidNativeWindow"}

U32_UNDEFINED = ("number", 0xFFFFFFFF)
# Where Velt's structures differ from the published ones: WGPULimits has four more per-stage
# limits, undefined like the others, and WGPUPipelineLayoutDescriptor the immediate-data size, 0.
EXPECTED_DIFFERENCES = [
    ("WGPU_LIMITS_INIT", "only in Velt's", "maxStorageBuffersInVertexStage", U32_UNDEFINED),
    ("WGPU_LIMITS_INIT", "only in Velt's", "maxStorageTexturesInVertexStage", U32_UNDEFINED),
    ("WGPU_LIMITS_INIT", "only in Velt's", "maxStorageBuffersInFragmentStage", U32_UNDEFINED),
    ("WGPU_LIMITS_INIT", "only in Velt's", "maxStorageTexturesInFragmentStage", U32_UNDEFINED),
    ("WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT", "only in Velt's", "immediateDataRangeByteSize",
     ("number", 0)),
]

# The helpers each header builds its macros with: a structure value, an enum's 0, a structure
# of zeros, and the separator the published header passes its member list with.
PUBLISHED_HELPERS = {"struct": "_wgpu_MAKE_INIT_STRUCT", "enum zero": "_wgpu_ENUM_ZERO_INIT",
                     "zero": "_wgpu_STRUCT_ZERO_INIT", "comma": "_wgpu_COMMA"}
VELT_HELPERS = {"struct": webgpu_c.STRUCT_VALUE_MACRO, "enum zero": webgpu_c.ENUM_ZERO_MACRO,
                "zero": webgpu_c.STRUCT_ZERO_MACRO, "comma": None}

# Limits of the C library's types that the macros use.
C_LIMITS = {"UINT32_MAX": ("number", 0xFFFFFFFF), "UINT64_MAX": ("number", 0xFFFFFFFFFFFFFFFF),
            "SIZE_MAX": ("SIZE_MAX",), "NAN": ("nan",), "NULL": ("null",)}

TOKEN = re.compile(r"\s*(?:(0[xX][0-9A-Fa-f]+|\d+\.?\d*(?:[eE][-+]?\d+)?[fFuUlL]*|\.\d+[fF]?)"
                   r"|([A-Za-z_]\w*)|(.))")


class Header:
    """A C header as the test sees it: its macros, named enum and flag values, and structures."""

    def __init__(self, path, helpers):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.helpers = helpers
        # Comments go first (whichever of // and /* starts first), then line continuations.
        text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
        text = text.replace("\\\n", " ")
        self.defines = {}
        for name, body in re.findall(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(?![\w(])[ \t]*(.*)$",
                                     text, flags=re.M):
            self.defines[name] = body.strip()
        self.values = {}
        for body in re.findall(r"typedef\s+enum\s+\w+\s*\{(.*?)\}", text, flags=re.S):
            for name, value in re.findall(r"(\w+)\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)", body):
                self.values[name] = int(value, 0)
        for name, value in re.findall(r"static\s+const\s+\w+\s+(\w+)\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)",
                                      text):
            self.values[name] = int(value, 0)
        self.structures = {}
        for name, body in re.findall(r"struct\s+(WGPU\w+)\s*\{(.*?)\}", text, flags=re.S):
            members = [re.findall(r"\w+", d)[-1] for d in body.split(";") if d.strip()]
            self.structures[name] = members
        # WGPU_*_INIT macros by name: (structure type, normalised member values).
        self.macros = {}
        for name, body in self.defines.items():
            if name.startswith("WGPU_") and name.endswith("_INIT"):
                value = self.normalise(parse(tokenize(body, helpers["comma"])))
                if value[0] != "struct":
                    raise AssertionError("%s is not a structure value: %s" % (name, body))
                self.macros[name] = value[1:]

    def normalise(self, node, depth=0):
        """A value of a macro as a comparable tuple: a number, null, NaN, SIZE_MAX, another
        macro by name, a structure of zeros or a structure value with its members' values."""
        if depth > 20:
            raise AssertionError("macros nest too deep at %r" % (node,))
        kind = node[0]
        if kind == "number":
            return node
        if kind == "group":
            items = [self.normalise(n, depth + 1) for n in node[1]]
            return ("group", items)
        if kind == "call":
            name, args = node[1], node[2]
            if name == self.helpers["struct"]:
                type_name = args[0][1]
                members = args[1:]
                if len(members) == 1 and members[0][0] == "group":
                    members = members[0][1]
                return ("struct", type_name, [self.normalise(m, depth + 1) for m in members])
            if name == self.helpers["enum zero"]:
                return ("number", 0)
            if re.fullmatch(r"U?INT(8|16|32|64)_C", name) and len(args) == 1:
                return self.normalise(args[0], depth + 1)
            raise AssertionError("unknown call %s" % name)
        if kind == "paren":
            return self.normalise(node[1], depth + 1)
        name = node[1]
        if name == self.helpers["zero"]:
            return ("zero",)
        if name in C_LIMITS:
            return C_LIMITS[name]
        if name in self.values:
            return ("number", self.values[name])
        if name.startswith("WGPU_") and name.endswith("_INIT"):
            return ("init", name)
        if name in self.defines:
            return self.normalise(parse(tokenize(self.defines[name], None)), depth + 1)
        raise AssertionError("unknown name %s" % name)

    def constant(self, name):
        return self.normalise(parse(tokenize(self.defines[name], None)))


def tokenize(text, comma):
    tokens = []
    for number, name, other in TOKEN.findall(text):
        if number:
            tokens.append(("number", number))
        elif name:
            tokens.append(("," if name == comma else "name", name))
        elif other.strip():
            tokens.append((other, other))
    return tokens


def parse(tokens):
    """One expression of a macro's body: a number, a name, a call, a brace list or parentheses."""
    position = [0]

    def peek():
        return tokens[position[0]][0] if position[0] < len(tokens) else None

    def take(kind=None):
        token = tokens[position[0]]
        if kind is not None and token[0] != kind:
            raise AssertionError("expected %s, found %r" % (kind, token))
        position[0] += 1
        return token

    def items(close):
        result = []
        while peek() != close:
            result.append(expression())
            if peek() == ",":
                take(",")
        take(close)
        return result

    def expression():
        token = take()
        if token[0] == "number":
            text = token[1]
            if text[:2] in ("0x", "0X"):
                return ("number", int(text.rstrip("uUlL"), 16))
            text = text.rstrip("fFuUlL")
            if re.fullmatch(r"\d+", text):
                return ("number", int(text))
            return ("number", float(text))
        if token[0] == "{":
            return ("group", items("}"))
        if token[0] == "(":
            inner = expression()
            take(")")
            return ("paren", inner)
        if token[0] == "name":
            if peek() == "(":
                take("(")
                return ("call", token[1], items(")"))
            return ("name", token[1])
        raise AssertionError("unexpected %r" % (token,))

    result = expression()
    if position[0] != len(tokens):
        raise AssertionError("trailing tokens %r" % (tokens[position[0]:],))
    return result


def describe(value):
    """A normalised value as text, for the failure messages."""
    if value[0] == "number":
        number = value[1]
        return "%#x" % number if isinstance(number, int) and number > 0xFFFF else str(number)
    if value[0] == "struct":
        return "%s{%s}" % (value[1], ", ".join(describe(v) for v in value[2]))
    return " ".join(str(v) for v in value)


class Paths:
    header = None
    published = None
    loaded = {}

    @classmethod
    def velt(cls):
        if "velt" not in cls.loaded:
            cls.loaded["velt"] = Header(cls.header, VELT_HELPERS)
        return cls.loaded["velt"]

    @classmethod
    def reference(cls):
        if "published" not in cls.loaded:
            cls.loaded["published"] = Header(cls.published, PUBLISHED_HELPERS)
        return cls.loaded["published"]


class PublishedMacrosTest(unittest.TestCase):
    """The published header's macros, compared with webgpu/webgpu.h's."""

    def setUp(self):
        if not os.path.isfile(Paths.published):
            self.skipTest(PUBLISHED_MISSING)
        self.velt = Paths.velt()
        self.published = Paths.reference()

    def test_every_macro_of_a_structure_velt_has_is_defined(self):
        self.assertEqual(len(self.published.macros), PUBLISHED_MACRO_COUNT)
        absent = set()
        missing = []
        for name, (type_name, _) in sorted(self.published.macros.items()):
            if type_name not in self.velt.structures:
                absent.add(type_name)
            elif name not in self.velt.macros:
                missing.append(name)
            else:
                self.assertEqual(self.velt.macros[name][0], type_name, name)
        self.assertEqual(missing, [])
        self.assertEqual(absent, ABSENT_STRUCTURES)

    def test_members_and_values_are_the_published_ones_but_for_velts_own(self):
        differences = []
        for name, (type_name, published_values) in sorted(self.published.macros.items()):
            if type_name in ABSENT_STRUCTURES or name not in self.velt.macros:
                continue
            published_members = self.published.structures[type_name]
            velt_members = self.velt.structures[type_name]
            velt_values = self.velt.macros[name][1]
            # Each macro gives one value per member, in the structure's order.
            self.assertEqual(len(published_values), len(published_members), name)
            self.assertEqual(len(velt_values), len(velt_members), name)
            published = dict(zip(published_members, published_values))
            velt = dict(zip(velt_members, velt_values))
            matcher = difflib.SequenceMatcher(a=published_members, b=velt_members, autojunk=False)
            for op, a0, a1, b0, b1 in matcher.get_opcodes():
                for member in published_members[a0:a1]:
                    if op == "equal":
                        if published[member] != velt[member]:
                            differences.append((name, "value", member, published[member],
                                                velt[member]))
                    else:
                        differences.append((name, "only in the published", member,
                                            published[member]))
                if op != "equal":
                    for member in velt_members[b0:b1]:
                        differences.append((name, "only in Velt's", member, velt[member]))
        self.assertEqual(
            differences, EXPECTED_DIFFERENCES,
            "\n".join("%s: %s %s %s" % (d[0], d[1], d[2], " -> ".join(describe(v) for v in d[3:]))
                      for d in differences))

    def test_constants_and_booleans_are_the_published_ones(self):
        # The constants: the header's attribute and export macros are empty or compiler words.
        names = [name for name, body in self.published.defines.items()
                 if name.startswith("WGPU_") and not name.endswith("_INIT") and body
                 and not body.startswith("__")]
        self.assertIn("WGPU_TRUE", names)
        self.assertIn("WGPU_FALSE", names)
        for name in names:
            self.assertIn(name, self.velt.defines)
            self.assertEqual(self.velt.constant(name), self.published.constant(name), name)
        self.assertEqual(self.velt.constant("WGPU_TRUE"), ("number", 1))
        self.assertEqual(self.velt.constant("WGPU_FALSE"), ("number", 0))


class OwnMacrosTest(unittest.TestCase):
    """webgpu/webgpu.h alone: Velt's own structures get their macros in the same form."""

    def test_every_structure_has_one_macro_with_a_value_per_member(self):
        velt = Paths.velt()
        by_type = {}
        for name, (type_name, values) in velt.macros.items():
            self.assertNotIn(type_name, by_type, name)
            by_type[type_name] = name
            self.assertEqual(len(values), len(velt.structures[type_name]), name)
        structures = set(velt.structures) - {"WGPUChainedStruct"}
        self.assertEqual(sorted(structures - set(by_type)), [])
        self.assertIn("WGPU_VELT_INSTANCE_DESCRIPTOR_INIT", velt.macros)
        # A chained structure's chain header names its own sType.
        chain = velt.macros["WGPU_SHADER_SOURCE_WGSL_INIT"][1][0]
        stype = velt.values["WGPUSType_ShaderSourceWGSL"]
        self.assertEqual(chain, ("struct", "WGPUChainedStruct", [("null",), ("number", stype)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--header", help="the generated webgpu/webgpu.h")
    parser.add_argument("--published", default=DEFAULT_PUBLISHED,
                        help="the published webgpu.h (default: ../shared beside the checkout)")
    args = parser.parse_args()
    Paths.published = args.published
    with tempfile.TemporaryDirectory(prefix="webgpu_init_macros_") as tmp:
        Paths.header = args.header
        if Paths.header is None:
            model = webgpu_model.load_model(os.path.join(HERE, "..", "src", "velt", "api",
                                                         "webgpu.json"))
            Paths.header = os.path.join(tmp, "webgpu.h")
            with open(Paths.header, "w", encoding="utf-8") as f:
                f.write(webgpu_c.generate(model, "test")["webgpu/webgpu.h"])
        suite = unittest.TestSuite()
        for case in (PublishedMacrosTest, OwnMacrosTest):
            suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    summary = os.environ.get("VELT_TEST_SUMMARY")
    if summary:
        with open(summary, "w", encoding="utf-8") as f:
            f.write("passed %d\nskipped %d\nfailed %d\n" % (passed, skipped, failed))
            for test, reason in result.skipped:
                name = "%s.%s" % (type(test).__name__, test._testMethodName)
                f.write("skip %s\t%s\n" % (name, reason))
    if failed:
        return 1
    return 77 if passed == 0 and skipped > 0 else 0


if __name__ == "__main__":
    sys.exit(main())
