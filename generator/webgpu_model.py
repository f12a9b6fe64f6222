"""The API description read into a checked model shared by every WebGPU generator.

The description is validated while it is read: every type must resolve, names must be unique and
the entry table must have its fixed shape, so a slip in the JSON fails the build instead of
producing a header that disagrees with the table.
"""

import json

# The C scalars a member may have, and every scalar written as it is in C.
INTEGER_SCALARS = {
    "int", "size_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
    "int8_t", "int16_t", "int32_t", "int64_t",
}
FLOAT_SCALARS = {"float", "double"}
C_SCALARS = {"void", "char"} | INTEGER_SCALARS | FLOAT_SCALARS
# Description names of the header's own basic types.
BASIC_TYPES = {"Bool": "WGPUBool", "StringView": "WGPUStringView", "Proc": "WGPUProc",
               "Flags": "WGPUFlags"}

# Pointer suffixes a type may carry, longest first so that parsing is unambiguous.
POINTER_SUFFIXES = [" const* const*", " const*", "*"]

EXPECTED_SLOTS = 253
EXPECTED_METHODS = 241
EXPECTED_LOCKING = 88


def parse_int(value):
    return value if isinstance(value, int) else int(value, 0)


def init_macro_name(name):
    """The initializer macro of a structure: WGPU_, its name in upper-case words joined by _, and
    _INIT. A word starts at an upper-case letter after a lower-case one, at the last upper-case
    letter of a run (digits count as upper case) when a lower-case one follows, and at a digit
    after a lower-case letter:
    BufferDescriptor, Extent3D and SurfaceSourceXCBWindow give WGPU_BUFFER_DESCRIPTOR_INIT,
    WGPU_EXTENT_3D_INIT and WGPU_SURFACE_SOURCE_XCB_WINDOW_INIT."""
    words = []
    for i, c in enumerate(name):
        previous = name[i - 1] if i > 0 else ""
        following = name[i + 1] if i + 1 < len(name) else ""
        starts = i > 0 and (
            (c.isupper() and previous.islower()) or
            (c.isupper() and (previous.isupper() or previous.isdigit()) and following.islower()) or
            (c.isdigit() and previous.islower()))
        if starts or not words:
            words.append("")
        words[-1] += c
    return "WGPU_%s_INIT" % "_".join(w.upper() for w in words)


class TypeRef:
    """A member, argument or result type: a base name and a pointer suffix."""

    def __init__(self, text):
        self.text = text
        self.suffix = ""
        base = text
        for suffix in POINTER_SUFFIXES:
            if text.endswith(suffix):
                self.suffix = suffix
                base = text[: -len(suffix)]
                break
        self.base = base.strip()

    @property
    def is_pointer(self):
        return self.suffix != ""


class Field:
    """A structure member or a function argument."""

    def __init__(self, raw, where):
        if not isinstance(raw, list) or len(raw) not in (2, 3):
            raise ValueError("%s: a field is [name, type] or [name, type, extras]: %r" % (where, raw))
        self.name = raw[0]
        self.type = TypeRef(raw[1])
        extras = raw[2] if len(raw) == 3 else {}
        unknown = set(extras) - {"length", "optional", "default"}
        if unknown:
            raise ValueError("%s.%s: unknown extras %s" % (where, self.name, sorted(unknown)))
        self.length = extras.get("length")
        self.optional = bool(extras.get("optional", False))
        # The member's value in its structure's initializer macro; None takes its kind's default
        # (Model.member_default).
        self.default = extras.get("default")


class Enum:
    def __init__(self, name, raw):
        self.name = name
        self.extension = bool(raw.get("extension", False))
        self.values = []  # (value, name) in description order
        for first, names in raw["blocks"]:
            value = parse_int(first)
            for value_name in names:
                self.values.append((value, value_name))
                value += 1
        seen_names = set()
        seen_values = set()
        for value, value_name in self.values:
            if value_name in seen_names or value in seen_values:
                raise ValueError("enum %s: duplicate %s = %#x" % (name, value_name, value))
            seen_names.add(value_name)
            seen_values.add(value)
        self.format = bool(raw.get("format", False))
        # None, or the names the validator refuses although they are named values.
        self.validate = None
        validate = raw.get("validate")
        if validate is not None:
            refused = [] if validate is True else validate.get("refuse", [])
            unknown = set(refused) - seen_names
            if unknown:
                raise ValueError("enum %s: refuses unknown values %s" % (name, sorted(unknown)))
            self.validate = refused

    def accepted_ranges(self):
        """The validator's accepted values as sorted inclusive [first, last] ranges."""
        values = sorted(v for v, n in self.values if n not in self.validate)
        ranges = []
        for value in values:
            if ranges and ranges[-1][1] + 1 == value:
                ranges[-1][1] = value
            else:
                ranges.append([value, value])
        return ranges


class Flags:
    def __init__(self, name, raw):
        self.name = name
        self.extension = bool(raw.get("extension", False))
        self.bits = [(1 << i, bit_name) for i, bit_name in enumerate(raw["bits"])]
        self.aliases = [(alias, parse_int(value)) for alias, value in raw.get("aliases", [])]
        self.format = bool(raw.get("format", False))
        self.validate = bool(raw.get("validate", False))

    @property
    def mask(self):
        mask = 0
        for value, _ in self.bits:
            mask |= value
        return mask


class Callback:
    """A callback of the asynchronous API: its arguments, then userdata1 and userdata2."""

    def __init__(self, name, raw):
        self.name = name
        self.args = [Field(a, name) for a in raw["args"]]


class FunctionPointer:
    """A plain function-pointer type whose full signature the description gives."""

    def __init__(self, name, raw):
        self.name = name
        self.extension = bool(raw.get("extension", False))
        self.returns = TypeRef(raw["returns"])
        self.args = [Field(a, name) for a in raw["args"]]


class Structure:
    def __init__(self, name, raw, stypes):
        self.name = name
        self.extensible = raw.get("extensible")  # None, "in" or "out"
        self.chained = raw.get("chained")  # None, "in" or "out"
        self.extension = bool(raw.get("extension", False))
        self.callback = raw.get("callback")  # set for callback-info structures
        self.mode = bool(raw.get("mode", False))
        self.members = [Field(m, name) for m in raw.get("members", [])]
        self.stype = None
        if self.chained:
            self.stype = raw.get("stype", name)
            if self.stype not in stypes:
                raise ValueError("chained structure %s: no sType %s" % (name, self.stype))
            if self.extensible:
                raise ValueError("structure %s is both chained and extensible" % name)
        # Chained-structure unpacking of a root: accepted chained structures in presence-bit order.
        self.chain = raw.get("chain")
        if self.chain is not None:
            if not self.extensible:
                raise ValueError("chain root %s is not extensible" % name)
            unknown = set(self.chain) - {"accepts", "validate", "unpack"}
            if unknown:
                raise ValueError("chain root %s: unknown keys %s" % (name, sorted(unknown)))
        for member in self.members:
            if member.length and member.length not in {m.name for m in self.members}:
                raise ValueError("%s.%s: length member %s is missing"
                                 % (name, member.name, member.length))


class Entry:
    """One slot of the entry table."""

    def __init__(self, slot, object_name, method, returns, args, locks):
        self.slot = slot
        self.object = object_name  # None for the free functions
        self.method = method
        self.returns = returns
        self.args = args  # without the object handle
        self.locks = locks

    @property
    def id(self):
        """The entry's identifier: type name and method name ("DeviceCreateBuffer")."""
        return (self.object or "") + self.method

    @property
    def c_name(self):
        return "wgpu" + self.id

    @property
    def member(self):
        """The entry's member name in VeltProcTable ("deviceCreateBuffer")."""
        return self.id[0].lower() + self.id[1:]

    @property
    def handle_name(self):
        return self.object[0].lower() + self.object[1:]


class Model:
    def __init__(self, raw):
        self.constants = raw["constants"]
        self.constant_types = {name: ctype for name, ctype, _ in self.constants}
        self.enums = {n: Enum(n, r) for n, r in raw["enums"].items()}
        self.flags = {n: Flags(n, r) for n, r in raw["flags"].items()}
        self.callbacks = {n: Callback(n, r) for n, r in raw["callbacks"].items()}
        self.function_pointers = {n: FunctionPointer(n, r)
                                  for n, r in raw["function pointers"].items()}
        stypes = {value_name for _, value_name in self.enums["SType"].values}
        self.structures = {n: Structure(n, r, stypes) for n, r in raw["structures"].items()}
        for name, info in raw["callback infos"].items():
            if info["callback"] not in self.callbacks:
                raise ValueError("callback info %s: unknown callback %s" % (name, info["callback"]))
            self.structures[name] = Structure(
                name, {"callback": info["callback"], "mode": info["mode"]}, stypes)
        self.objects = [o["name"] for o in raw["objects"]]
        if self.objects != sorted(self.objects):
            raise ValueError("objects must be listed in name order")

        self.entries = []
        for name, returns, args in raw["functions"]:
            self.entries.append(Entry(len(self.entries), None, name, TypeRef(returns),
                                      [Field(a, name) for a in args], False))
        self.function_count = len(self.entries)
        for obj in raw["objects"]:
            methods = list(obj["methods"]) + [["AddRef", "void", []], ["Release", "void", []]]
            for method in methods:
                name, returns, args = method[0], method[1], method[2]
                marks = method[3] if len(method) > 3 else ""
                if marks not in ("", "L"):
                    raise ValueError("%s%s: unknown marks %r" % (obj["name"], name, marks))
                self.entries.append(Entry(len(self.entries), obj["name"], name, TypeRef(returns),
                                          [Field(a, obj["name"] + name) for a in args],
                                          marks == "L"))
        # Entries the native side does not implement yet: their slot logs and returns zero.
        self.unserved = set(raw.get("unserved entries", []))
        unknown = self.unserved - {e.id for e in self.entries}
        if unknown:
            raise ValueError("unserved entries name no entry: %s" % sorted(unknown))
        self._check()

    @property
    def methods(self):
        return [e for e in self.entries if e.object is not None]

    def kind_of(self, base):
        if base in C_SCALARS:
            return "scalar"
        if base in BASIC_TYPES:
            return "basic"
        if base in self.enums:
            return "enum"
        if base in self.flags:
            return "flags"
        if base in self.structures:
            return "structure"
        if base in self.callbacks:
            return "callback"
        if base in self.function_pointers:
            return "function pointer"
        if base in self.objects:
            return "object"
        return None

    def chain_roots(self):
        """Roots of chained-structure unpacking in name order, with their accepted structures."""
        roots = []
        for name in sorted(self.structures):
            structure = self.structures[name]
            if structure.chain is None:
                continue
            accepts = [self.structures[a] for a in structure.chain["accepts"]]
            roots.append((structure, accepts))
        return roots

    def _check_chains(self):
        for structure, _ in self.chain_roots():
            seen = set()
            for accepted in structure.chain["accepts"]:
                chained = self.structures.get(accepted)
                if chained is None or not chained.chained:
                    raise ValueError("chain root %s accepts %s, which is not a chained structure"
                                     % (structure.name, accepted))
                if accepted in seen:
                    raise ValueError("chain root %s accepts %s twice" % (structure.name, accepted))
                seen.add(accepted)

    def _check_type(self, type_ref, where):
        if self.kind_of(type_ref.base) is None:
            raise ValueError("%s: unknown type %s" % (where, type_ref.text))

    def _check(self):
        self._check_chains()
        for structure in self.structures.values():
            for member in structure.members:
                self._check_type(member.type, structure.name + "." + member.name)
        for callback in self.callbacks.values():
            for arg in callback.args:
                self._check_type(arg.type, callback.name)
        for fp in self.function_pointers.values():
            self._check_type(fp.returns, fp.name)
            for arg in fp.args:
                self._check_type(arg.type, fp.name)
        for entry in self.entries:
            self._check_type(entry.returns, entry.c_name)
            for arg in entry.args:
                self._check_type(arg.type, entry.c_name)
        ids = [e.id for e in self.entries]
        if len(set(ids)) != len(ids):
            raise ValueError("duplicate entries")
        if len(self.entries) != EXPECTED_SLOTS:
            raise ValueError("%d entries, expected %d" % (len(self.entries), EXPECTED_SLOTS))
        if len(self.methods) != EXPECTED_METHODS:
            raise ValueError("%d methods, expected %d" % (len(self.methods), EXPECTED_METHODS))
        locking = sum(1 for e in self.entries if e.locks)
        if locking != EXPECTED_LOCKING:
            raise ValueError("%d locking entries, expected %d" % (locking, EXPECTED_LOCKING))
        self._check_init_macros()

    def member_default(self, owner, member):
        """The value of `member` (of structure `owner`) in the structure's initializer macro, as
        one of:
          ("null",)                    a pointer, object, callback or function pointer
          ("constant", NAME)           a constant of the member's type (WGPU_NAME)
          ("number", value)            an integer or floating-point literal of the member's type
          ("enum", Enum, Value)        a named enum value, or a named flag bit (or None) of flags
          ("enum zero", Enum)          the enum's 0, which names no value
          ("init", Structure)          the embedded structure's own initializer macro
          ("zero",)                    the embedded structure with every member 0
        Without a 'default' extra: null for pointers and handles, FALSE for Bool, 0, the enum's
        Undefined value (else its value 0), the flags' None, the structure's initializer."""
        where = "%s.%s" % (owner, member.name)
        type_ref = member.type
        kind = self.kind_of(type_ref.base)
        default = member.default
        if type_ref.is_pointer or kind in ("object", "callback", "function pointer"):
            if default is not None:
                raise ValueError("%s: a pointer or handle takes no default" % where)
            return ("null",)
        if kind == "basic" and type_ref.base == "Bool":
            if default is None:
                return ("constant", "FALSE")
            if self.constant_types.get(default) != "Bool":
                raise ValueError("%s: a Bool defaults to TRUE or FALSE, not %r" % (where, default))
            return ("constant", default)
        if kind == "basic" and type_ref.base == "StringView":
            if default is not None:
                raise ValueError("%s: a string view takes no default" % where)
            return ("init", "StringView")
        if kind == "structure":
            if default is None:
                return ("init", type_ref.base)
            if default != "zero":
                raise ValueError("%s: an embedded structure defaults to its initializer or to "
                                 "\"zero\", not %r" % (where, default))
            return ("zero",)
        if kind == "enum":
            enum = self.enums[type_ref.base]
            names = {value_name: value for value, value_name in enum.values}
            if default is None:
                if "Undefined" in names:
                    return ("enum", enum.name, "Undefined")
                zero = [value_name for value, value_name in enum.values if value == 0]
                return ("enum", enum.name, zero[0]) if zero else ("enum zero", enum.name)
            if default not in names:
                raise ValueError("%s: %r is no value of %s" % (where, default, enum.name))
            return ("enum", enum.name, default)
        if kind == "flags":
            flags = self.flags[type_ref.base]
            if default is None:
                return ("enum", flags.name, "None")
            names = {bit_name for _, bit_name in flags.bits} | {a for a, _ in flags.aliases}
            if default not in names:
                raise ValueError("%s: %r is no value of %s" % (where, default, flags.name))
            return ("enum", flags.name, default)
        if kind == "scalar" and type_ref.base in INTEGER_SCALARS | FLOAT_SCALARS:
            if default is None:
                return ("number", 0.0 if type_ref.base in FLOAT_SCALARS else 0)
            if isinstance(default, str) and self.constant_types.get(default) == type_ref.base:
                return ("constant", default)
            if type_ref.base in FLOAT_SCALARS and isinstance(default, (int, float)) \
                    and not isinstance(default, bool):
                return ("number", float(default))
            if type_ref.base in INTEGER_SCALARS and not isinstance(default, (bool, float)):
                try:
                    value = parse_int(default)
                except (TypeError, ValueError):
                    value = None
                bits = {"uint8_t": 8, "uint16_t": 16, "uint32_t": 32}.get(type_ref.base, 64)
                if value is not None and 0 <= value < (1 << bits):
                    return ("number", value)
            raise ValueError("%s: %r is no value of %s" % (where, default, type_ref.base))
        raise ValueError("%s: no default for a member of type %s" % (where, type_ref.text))

    def init_members(self, structure):
        """The members of `structure` in order, as (name, default) with the defaults of
        member_default: nextInChain, or the chain header ("chain", its sType), then a callback
        info's mode (the CallbackMode's 0), callback and userdata, then the described members."""
        members = []
        if structure.extensible or structure.callback:
            members.append(("nextInChain", ("null",)))
        if structure.chained:
            members.append(("chain", ("chain", structure.stype)))
        if structure.callback:
            if structure.mode:
                members.append(("mode", ("enum zero", "CallbackMode")))
            members += [("callback", ("null",)), ("userdata1", ("null",)),
                        ("userdata2", ("null",))]
        for member in structure.members:
            members.append((member.name, self.member_default(structure.name, member)))
        return members

    def _check_init_macros(self):
        seen = {init_macro_name("StringView"): "StringView"}
        for name, structure in self.structures.items():
            macro = init_macro_name(name)
            if macro in seen:
                raise ValueError("structures %s and %s have the same initializer macro %s"
                                 % (seen[macro], name, macro))
            seen[macro] = name
            self.init_members(structure)

    def structure_order(self):
        """Structures in name order, moved after the structures they embed by value."""
        ordered = []
        done = set()

        def visit(name, path):
            if name in done:
                return
            if name in path:
                raise ValueError("structures embed each other: %s" % " -> ".join(path + [name]))
            for member in self.structures[name].members:
                if not member.type.is_pointer and member.type.base in self.structures:
                    visit(member.type.base, path + [name])
            done.add(name)
            ordered.append(name)

        for name in sorted(self.structures):
            visit(name, [])
        return ordered


def load_model(path):
    with open(path, encoding="utf-8") as f:
        return Model(json.load(f))
