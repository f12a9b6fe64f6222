#!/usr/bin/env python3
"""Turns a dialect's intrinsic definition file (*.def) into C++ sources.

Usage: gen_intrinsics.py DEF_FILE --dialect {core,hlsl,spirv,wgsl}
           [--table OUT_CC --namespace NS --header H [--ctor-conv-namespace CNS]
            [--summary OUT_TXT]]
           [--builtin-fns OUT_INC] [--builtin-families OUT_INC] [--ctor-convs OUT_INC]

--table writes the intrinsic table: `NS::kData` (a `lumo::core::intrinsic::TableData`; --data-name
names it otherwise), the union
and number-set matchers of the dialect, `NS::kIntrinsicNames` (the name of every `builtins` entry,
for tests) and `CNS::ToString(CtorConv)`, the names of the value constructors and conversions. The
optional summary lists the table sizes. --ctor-conv-namespace is needed only by a dialect
with value constructors or conversions.

The HLSL and SPIR-V dialects differ from the core and WGSL ones in a few points (DIALECT_RULES):
their number of template matchers; their type sets, which list declared types and try them in the
written order (so Any and abstract numbers take the first member that accepts them); their number
sets; print functions that leave the caller's text style as they found it; `@member` overloads,
which only a method call selects; `alias B = A` lines, which give builtin B the overloads of A;
and, having no operators, one shared empty entry that every operator refers to.

--builtin-fns writes one `LUMO_BUILTIN_FN(enumerator, spelling)` line per builtin function, in
table order, from which the dialect's BuiltinFn enumeration and spelling table are expanded.

--builtin-families writes the families of the builtins (BUILTIN_FAMILIES), expanded inside the
namespace of the dialect's BuiltinFn: the BuiltinFamily enumeration with FamilyOf(BuiltinFn), and
one enumeration per family (TextureBuiltin, AtomicBuiltin, ...) with a checked conversion from
BuiltinFn (AsTexture, AsAtomic, ...) and ToBuiltinFn back, so that a switch over one family lists
its members without a default.

--ctor-convs writes one `LUMO_CTOR_CONV(enumerator, spelling)` line per value constructor or
conversion, in table order, from which the dialect's CtorConv enumeration is expanded.

Output is deterministic.
"""

import argparse
import os
import re
import sys

OPERATORS = [
    ('binary_add', '+', 2), ('binary_subtract', '-', 2), ('binary_multiply', '*', 2),
    ('binary_divide', '/', 2), ('binary_modulo', '%', 2), ('binary_xor', '^', 2),
    ('binary_and', '&', 2), ('binary_or', '|', 2), ('binary_logical_and', '&&', 2),
    ('binary_logical_or', '||', 2), ('binary_equal', '==', 2), ('binary_not_equal', '!=', 2),
    ('binary_less_than', '<', 2), ('binary_greater_than', '>', 2),
    ('binary_less_than_equal', '<=', 2), ('binary_greater_than_equal', '>=', 2),
    ('binary_shift_left', '<<', 2), ('binary_shift_right', '>>', 2),
    ('unary_not', '!', 1), ('unary_complement', '~', 1), ('unary_negation', '-', 1),
    ('unary_indirection', '*', 1), ('unary_address_of', '&', 1),
]

# The fixed matching order of scalar unions, and each member's C++ bit.
UNION_ORDER = ['ia', 'fa', 'i32', 'u32', 'f32', 'f16', 'bool']
UNION_BIT = {'ia': 'kAbstractInt', 'fa': 'kAbstractFloat', 'i32': 'kI32', 'u32': 'kU32',
             'f32': 'kF32', 'f16': 'kF16', 'bool': 'kBool'}
UNION_PRINT = {'ia': 'abstract-int', 'fa': 'abstract-float'}

PARAMETER_USAGES = [
    'array_index', 'base', 'bias', 'bits', 'compare_value', 'component', 'coords', 'count', 'ddx',
    'ddy', 'delta', 'depth', 'depth_ref', 'dref', 'e', 'elements', 'exp', 'height', 'i', 'id',
    'image_operands', 'input_attachment', 'insert', 'level', 'location', 'mask', 'num_levels',
    'offset', 'original_value', 'refz', 'result', 'sample_index', 'sampler', 'samples',
    'sourceLaneIndex', 'texture', 'value', 'w', 'width', 'x', 'xy', 'xyz', 'y', 'yz', 'z', 'zw',
    'zyw']
USAGE_NONE = len(PARAMETER_USAGES)

FLAG_BITS = {'fn': 0, 'op': 1, 'ctor': 2, 'conv': 3}
STAGE_BITS = {'vertex': 4, 'fragment': 5, 'compute': 6}
MUST_USE_BIT = 7
MEMBER_BIT = 8

# What sets the dialects apart (see the module comment).
#   templates: the number of template matchers (type and number alike) in front of the others.
#   ordered_sets: type sets list declared types, tried in the written order.
#   number_sets: how a number set matches: 'valid' (a valid number in the set), 'value' (the
#       value's low byte alone is tested, whatever its state) or 'or_any' (a valid number in the
#       set, and the any-number, which becomes the first member).
#   keep_style: every print function restores the caller's text style when it ends.
#   tail_overlap: a packed sequence may start in the tail of the one before it (see Lut).
DIALECT_RULES = {
    'core': {'templates': 6, 'ordered_sets': False, 'number_sets': 'valid', 'keep_style': False,
             'tail_overlap': True},
    'wgsl': {'templates': 6, 'ordered_sets': False, 'number_sets': 'valid', 'keep_style': False,
             'tail_overlap': True},
    'hlsl': {'templates': 4, 'ordered_sets': True, 'number_sets': 'value', 'keep_style': True,
             'tail_overlap': False},
    'spirv': {'templates': 7, 'ordered_sets': True, 'number_sets': 'or_any', 'keep_style': True,
              'tail_overlap': False},
}
# The shapes of argument type (ParamShape in table_data.h) that each matcher family can accept. A
# parameter's shapes let overload resolution skip an overload before running any matcher, so a
# family must list every shape of type it may accept; a family left out accepts any shape.
FAMILY_SHAPE = {}
for _family in ('Bool', 'I8', 'U8', 'AbstractInt', 'AbstractFloat', 'I32', 'U32', 'F32', 'F16'):
    FAMILY_SHAPE[_family] = 'kShapeScalar'
for _family in ('Vec2', 'Vec3', 'Vec4', 'VecN'):
    FAMILY_SHAPE[_family] = 'kShapeVector'
for _family in ('Mat2x2', 'Mat2x3', 'Mat2x4', 'Mat3x2', 'Mat3x3', 'Mat3x4', 'Mat4x2', 'Mat4x3',
                'Mat4x4', 'MatCxR'):
    FAMILY_SHAPE[_family] = 'kShapeMatrix'
FAMILY_SHAPE['Ptr'] = 'kShapePointer'
SHAPE_ORDER = ['kShapeScalar', 'kShapeVector', 'kShapeMatrix', 'kShapePointer']
SHAPE_ANY = 'kShapeAny'

# TemplateBindings::kMaxTemplates: no dialect may have more templates.
MAX_TEMPLATES = 8
assert all(rules['templates'] <= MAX_TEMPLATES for rules in DIALECT_RULES.values())

NUMBER_SET_FUNCTION = {'valid': 'MatchNumberSet', 'value': 'MatchNumberValue',
                       'or_any': 'MatchNumberSetOrAny'}

# How each dialect spells a builtin as a C++ enumerator. WGSL's enumeration also starts a word
# after each digit (pack2x16float -> kPack2X16Float); the core IR keeps the builtin's own casing
# (kPack2x16float).
BUILTIN_ENUMERATOR_STYLE = {'core': 'words', 'wgsl': 'words_and_digits', 'hlsl': 'words',
                            'spirv': 'words'}


# The family of every builtin function, by name. Each builtin belongs to exactly one family, and a
# builtin that none lists stops the generator: a new builtin is given its family here, and the
# family enumeration it joins flags, through -Wswitch, every switch that must handle it.
BUILTIN_FAMILIES = [
    ('logical', ['all', 'any', 'select']),
    ('array', ['arrayLength']),
    ('bitcast', ['bitcast']),
    ('numeric', ['abs', 'ceil', 'clamp', 'floor', 'fma', 'fract', 'frexp', 'ldexp', 'max', 'min',
                 'mix', 'modf', 'quantizeToF16', 'round', 'saturate', 'sign', 'smoothstep', 'step',
                 'trunc']),
    ('transcendental', ['acos', 'acosh', 'asin', 'asinh', 'atan', 'atan2', 'atanh', 'cos', 'cosh',
                        'degrees', 'exp', 'exp2', 'inverseSqrt', 'log', 'log2', 'pow', 'radians',
                        'sin', 'sinh', 'sqrt', 'tan', 'tanh']),
    ('bits', ['countLeadingZeros', 'countOneBits', 'countTrailingZeros', 'extractBits',
              'firstLeadingBit', 'firstTrailingBit', 'insertBits', 'reverseBits']),
    ('geometric', ['cross', 'determinant', 'distance', 'dot', 'faceForward', 'length',
                   'normalize', 'reflect', 'refract', 'transpose']),
    ('packed_dot', ['dot4I8Packed', 'dot4U8Packed']),
    ('pack', ['pack2x16float', 'pack2x16snorm', 'pack2x16unorm', 'pack4x8snorm', 'pack4x8unorm',
              'pack4xI8', 'pack4xU8', 'pack4xI8Clamp', 'pack4xU8Clamp']),
    ('unpack', ['unpack2x16float', 'unpack2x16snorm', 'unpack2x16unorm', 'unpack4x8snorm',
                'unpack4x8unorm', 'unpack4xI8', 'unpack4xU8']),
    ('derivative', ['dpdx', 'dpdxCoarse', 'dpdxFine', 'dpdy', 'dpdyCoarse', 'dpdyFine', 'fwidth',
                    'fwidthCoarse', 'fwidthFine']),
    ('synchronization', ['storageBarrier', 'textureBarrier', 'workgroupBarrier',
                         'workgroupUniformLoad']),
    ('texture', ['textureDimensions', 'textureGather', 'textureGatherCompare', 'textureLoad',
                 'textureNumLayers', 'textureNumLevels', 'textureNumSamples', 'textureSample',
                 'textureSampleBias', 'textureSampleCompare', 'textureSampleCompareLevel',
                 'textureSampleGrad', 'textureSampleLevel', 'textureSampleBaseClampToEdge',
                 'textureStore', 'inputAttachmentLoad']),
    ('atomic', ['atomicLoad', 'atomicStore', 'atomicAdd', 'atomicSub', 'atomicMax', 'atomicMin',
                'atomicAnd', 'atomicOr', 'atomicXor', 'atomicExchange',
                'atomicCompareExchangeWeak']),
    ('subgroup', ['subgroupBallot', 'subgroupElect', 'subgroupBroadcast',
                  'subgroupBroadcastFirst', 'subgroupShuffle', 'subgroupShuffleXor',
                  'subgroupShuffleUp', 'subgroupShuffleDown', 'subgroupAdd',
                  'subgroupInclusiveAdd', 'subgroupExclusiveAdd', 'subgroupMul',
                  'subgroupInclusiveMul', 'subgroupExclusiveMul', 'subgroupAnd', 'subgroupOr',
                  'subgroupXor', 'subgroupMin', 'subgroupMax', 'subgroupAll', 'subgroupAny',
                  'quadBroadcast', 'quadSwapX', 'quadSwapY', 'quadSwapDiagonal']),
    ('subgroup_matrix', ['subgroupMatrixLoad', 'subgroupMatrixStore', 'subgroupMatrixMultiply',
                         'subgroupMatrixMultiplyAccumulate']),
    ('internal', ['__lumo_materialize']),
]
BUILTIN_FAMILY_OF = {}
for _family, _names in BUILTIN_FAMILIES:
    for _name in _names:
        assert _name not in BUILTIN_FAMILY_OF, _name
        BUILTIN_FAMILY_OF[_name] = _family


class DefError(Exception):
    pass


def split_top(text, sep=','):
    """Splits at `sep` outside angle brackets and parentheses."""
    parts, depth, cur = [], 0, ''
    for ch in text:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur.strip())
            cur = ''
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def matching_close(text, start):
    """Index of the bracket that closes the one at `start`."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] in '<(':
            depth += 1
        elif text[i] in '>)':
            depth -= 1
            if depth == 0:
                return i
    raise DefError('unbalanced brackets in "%s"' % text)


def parse_pattern(text):
    """'vec<N, T>' -> ('vec', [('N', []), ('T', [])])."""
    text = text.strip()
    m = re.match(r'^([A-Za-z_][A-Za-z0-9_]*)\s*(?:<(.*)>)?$', text)
    if not m:
        raise DefError('bad type pattern "%s"' % text)
    args = [parse_pattern(a) for a in split_top(m.group(2))] if m.group(2) else []
    return (m.group(1), args)


class Dialect:
    def __init__(self, rules):
        self.rules = rules
        self.num_templates = rules['templates']
        self.enums = {}            # 'access.read' -> (value, 'read')
        self.type_decls = []       # (name, [arg kinds], family)
        self.type_index = {}       # (name, arity) -> (matcher index, arg kinds)
        self.type_unions = []      # (name, [members])
        self.type_order = []       # ('decl' | 'union', position in its list), in index order
        self.number_matchers = []  # (name, [(value, printed)])
        self.number_index = {}
        self.intrinsics = {}       # key -> list of overloads; key is ('fn', name) etc.
        self.fn_order = []
        self.ctor_order = []
        self.const_members = {}    # folding role -> Eval member, where the two differ
        self.aliases = {}          # builtin -> the builtin whose overloads it shares

    def type_matcher_count(self):
        return self.num_templates + len(self.type_decls) + len(self.type_unions)

    def next_type_index(self):
        return self.num_templates + len(self.type_order)


def parse_def(path, rules):
    d = Dialect(rules)
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for lineno, raw in enumerate(lines, 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        try:
            parse_line(d, line)
        except DefError as e:
            raise DefError('%s:%d: %s' % (path, lineno, e))
    return d


def parse_line(d, line):
    if line.startswith('enum '):
        m = re.match(r'^enum\s+(\w+)\s*\{(.*)\}$', line)
        if not m:
            raise DefError('bad enum')
        for item in split_top(m.group(2)):
            name, value = [s.strip() for s in item.split('=')]
            d.enums['%s.%s' % (m.group(1), name)] = (int(value), name)
        return
    if line.startswith('type '):
        m = re.match(r'^type\s+(.+?)\s*=\s*(\w+)$', line)
        if not m:
            raise DefError('bad type declaration')
        name, args = parse_pattern(m.group(1).replace(': num', ''))
        kinds = []
        for arg in split_top(m.group(1)[m.group(1).find('<') + 1:-1]) if args else []:
            kinds.append('num' if arg.endswith(': num') else 'type')
        index = d.next_type_index()
        d.type_order.append(('decl', len(d.type_decls)))
        d.type_decls.append((name, kinds, m.group(2)))
        d.type_index[(name, len(kinds))] = (index, kinds)
        return
    if line.startswith('const '):
        m = re.match(r'^const\s+(\w+)\s*=\s*(\w+)$', line)
        if not m:
            raise DefError('bad const declaration')
        d.const_members[m.group(1)] = m.group(2)
        return
    if line.startswith('alias '):
        m = re.match(r'^alias\s+(\w+)\s*=\s*(\w+)$', line)
        if not m:
            raise DefError('bad alias')
        if ('fn', m.group(1)) in d.intrinsics or m.group(1) in d.aliases:
            raise DefError('"%s" already has overloads' % m.group(1))
        d.aliases[m.group(1)] = m.group(2)
        d.fn_order.append(m.group(1))
        return
    if line.startswith('match '):
        m = re.match(r'^match\s+(\w+)\s*:\s*(.+)$', line)
        if not m:
            raise DefError('bad match')
        members = [s.strip() for s in m.group(2).split('|')]
        if all('.' in s for s in members):
            values = []
            for s in members:
                if s not in d.enums:
                    raise DefError('unknown enumerator "%s"' % s)
                values.append(d.enums[s])
            d.number_index[m.group(1)] = d.num_templates + len(d.number_matchers)
            d.number_matchers.append((m.group(1), values))
        else:
            for s in members:
                if d.rules['ordered_sets']:
                    if (s, 0) not in d.type_index or any(n == s for n, _ in d.type_unions):
                        raise DefError('"%s" is no declared type without arguments' % s)
                elif s not in UNION_BIT:
                    raise DefError('"%s" cannot be a union member' % s)
            index = d.next_type_index()
            d.type_order.append(('union', len(d.type_unions)))
            d.type_index[(m.group(1), 0)] = (index, [])
            d.type_unions.append((m.group(1), members))
        return
    parse_overload(d, line)


def parse_overload(d, line):
    attrs = {'must_use': False, 'const': None, 'stages': ['vertex', 'fragment', 'compute'],
             'member': False}
    while line.startswith('@'):
        m = re.match(r'^@(\w+)(?:\(([^)]*)\))?\s*', line)
        name, arg = m.group(1), m.group(2)
        if name == 'must_use':
            attrs['must_use'] = True
        elif name == 'const':
            attrs['const'] = arg.strip()
        elif name == 'stage':
            attrs['stages'] = [s.strip() for s in arg.split(',')]
        elif name == 'member':
            attrs['member'] = True
        else:
            raise DefError('unknown attribute @%s' % name)
        line = line[m.end():]
    m = re.match(r'^(fn|op|ctor|conv)\s+', line)
    if not m:
        raise DefError('bad overload "%s"' % line)
    kind, rest = m.group(1), line[m.end():]
    if kind == 'op':
        for name in ('<<', '>>', '<=', '>=', '==', '!=', '&&', '||', '+', '-', '*', '/', '%',
                     '^', '&', '|', '!', '~', '<', '>'):
            if rest.startswith(name) and rest[len(name):len(name) + 1] in ('<', '('):
                break
        else:
            raise DefError('unknown operator in "%s"' % line)
    else:
        name = re.match(r'^[A-Za-z_][A-Za-z0-9_]*', rest).group(0)
    rest = rest[len(name):]
    templates_text = None
    if rest.startswith('<'):
        close = matching_close(rest, 0)
        templates_text, rest = rest[:close + 1], rest[close + 1:]
    if not rest.startswith('('):
        raise DefError('expected parameters in "%s"' % line)
    close = matching_close(rest, 0)
    params_text, rest = rest[1:close], rest[close + 1:].strip()
    ret_text = None
    if rest:
        if not rest.startswith('->'):
            raise DefError('unexpected "%s"' % rest)
        ret_text = rest[2:].strip()
    templates = []
    if templates_text:
        for t in split_top(templates_text[1:-1]):
            explicit = t.startswith('explicit ')
            if explicit:
                t = t[len('explicit '):]
            if ':' in t:
                tname, constraint = [s.strip() for s in t.split(':', 1)]
            else:
                tname, constraint = t.strip(), None
            templates.append({'name': tname, 'explicit': explicit, 'constraint': constraint})
    seen_inferred = False
    for t in templates:
        if t['explicit'] and seen_inferred:
            raise DefError('explicit templates must come first')
        seen_inferred = seen_inferred or not t['explicit']
    params = []
    for p in split_top(params_text):
        m3 = re.match(r'^(\w+)\s*:\s*(.+)$', p)
        if m3:
            if m3.group(1) not in PARAMETER_USAGES:
                raise DefError('unknown parameter usage "%s"' % m3.group(1))
            params.append((PARAMETER_USAGES.index(m3.group(1)), m3.group(2)))
        else:
            params.append((USAGE_NONE, p))
    overload = {'kind': kind, 'name': name, 'attrs': attrs, 'templates': templates,
                'params': params, 'ret': ret_text.strip() if ret_text else None}
    if kind == 'fn':
        key = ('fn', name)
        if name in d.aliases:
            raise DefError('"%s" is an alias' % name)
        if key not in d.intrinsics:
            d.fn_order.append(name)
    elif kind in ('ctor', 'conv'):
        key = ('ctor', name)
        if key not in d.intrinsics:
            d.ctor_order.append(name)
    else:
        arity = len(params)
        key = ('op%d' % arity, name)
    d.intrinsics.setdefault(key, []).append(overload)


def param_shapes(d, overload, pattern, seen=()):
    """The shapes (a set of SHAPE_ORDER names, or SHAPE_ANY) of the argument types that a
    parameter of type `pattern` can take. A template stands for the shapes of its constraint: an
    argument bound to it has the shape of the type it is finally bound to (the common type of the
    arguments bound to it, which keeps their shape; the lookup gives a reference argument its
    store type's shape too, for the common type of a reference and a value is the value's)."""
    name, args = pattern
    templates = {t['name']: t for t in overload['templates']}
    if name in templates and not args:
        constraint = templates[name]['constraint']
        if constraint is None or constraint == 'num' or name in seen:
            return SHAPE_ANY
        return param_shapes(d, overload, parse_pattern(constraint), seen + (name,))
    return type_shapes(d, name, len(args))


def type_shapes(d, name, arity):
    """The shapes of the types that declared type or union `name` accepts."""
    for union, members in d.type_unions:
        if union == name and arity == 0:
            if not d.rules['ordered_sets']:
                return {'kShapeScalar'}  # the members are UNION_ORDER's scalars
            shapes = set()
            for member in members:
                member_shapes = type_shapes(d, member, 0)
                if member_shapes == SHAPE_ANY:
                    return SHAPE_ANY
                shapes |= member_shapes
            return shapes
    for decl, kinds, family in d.type_decls:
        if decl == name and len(kinds) == arity:
            return {FAMILY_SHAPE[family]} if family in FAMILY_SHAPE else SHAPE_ANY
    return SHAPE_ANY


def shape_expression(shapes):
    if shapes == SHAPE_ANY:
        return SHAPE_ANY
    return ' | '.join(s for s in SHAPE_ORDER if s in shapes)


def template_kind(d, t):
    c = t['constraint']
    if c == 'num' or (c is not None and c in d.number_index):
        return 1
    return 0


class Encoder:
    """Encodes type patterns of one overload into matcher-index streams."""

    def __init__(self, d, overload):
        self.d = d
        self.templates = {t['name']: (i, template_kind(d, t))
                          for i, t in enumerate(overload['templates'])}
        if len(self.templates) > d.num_templates:
            raise DefError('%s has more than %d templates' % (overload['name'], d.num_templates))

    def encode(self, text, want='type'):
        out = []
        self._encode(parse_pattern(text), want, out)
        return tuple(out)

    def _encode(self, pattern, want, out):
        name, args = pattern
        if name in self.templates and not args:
            index, kind = self.templates[name]
            if (kind == 1) != (want == 'num'):
                raise DefError('template %s used as a %s' % (name, want))
            out.append(index)
            return
        if want == 'num':
            if name not in self.d.number_index or args:
                raise DefError('unknown number matcher "%s"' % name)
            out.append(self.d.number_index[name])
            return
        key = (name, len(args))
        if key not in self.d.type_index:
            raise DefError('unknown type matcher "%s" with %d arguments' % (name, len(args)))
        index, kinds = self.d.type_index[key]
        out.append(index)
        for arg, kind in zip(args, kinds):
            self._encode(arg, 'num' if kind == 'num' else 'type', out)


class Lut:
    """Packs sequences into one list, storing each distinct sequence once and letting sequences
    overlap: longest sequences first, each reuses an existing run when it occurs in the list,
    else extends the list by the part that does not overlap its tail (or, without
    `tail_overlap`, by the whole sequence)."""

    def __init__(self, tail_overlap=True):
        self.tail_overlap = tail_overlap
        self.sequences = []

    def add(self, seq):
        seq = tuple(seq)
        self.sequences.append(seq)
        return seq

    def compact(self):
        unique = sorted(set(self.sequences), key=lambda s: (-len(s), repr(s)))
        out = []
        index = {}
        for seq in unique:
            found = find_sub(out, seq)
            if found < 0:
                overlap = 0
                for k in range(min(len(seq) - 1, len(out)) if self.tail_overlap else 0, 0, -1):
                    if tuple(out[len(out) - k:]) == seq[:k]:
                        overlap = k
                        break
                found = len(out) - overlap
                out.extend(seq[overlap:])
            index[seq] = found
        return out, index


def find_sub(lst, seq):
    n, m = len(lst), len(seq)
    for i in range(n - m + 1):
        if tuple(lst[i:i + m]) == seq:
            return i
    return -1


def overload_key(record):
    """What an overload entry holds: two overloads with the same key are one entry."""
    return (record['flags'], record['params'], record['templates'], record['num_explicit'],
            record['ret'], record['const'])


def build(d, dialect):
    builtin_keys = [('fn', n) for n in d.fn_order]
    ctor_keys = [('ctor', n) for n in d.ctor_order]
    op_keys = [('op%d' % arity, sym) for _, sym, arity in OPERATORS]
    for key in d.intrinsics:
        if key not in builtin_keys and key not in ctor_keys and key not in op_keys:
            raise DefError('overloads of unknown operator %s' % (key,))
    for name, target in d.aliases.items():
        if ('fn', target) not in d.intrinsics:
            raise DefError('alias "%s" of "%s", which has no overloads' % (name, target))
        d.intrinsics[('fn', name)] = d.intrinsics[('fn', target)]

    tail_overlap = d.rules['tail_overlap']
    streams = Lut(tail_overlap)
    template_runs = Lut(tail_overlap)
    param_runs = Lut(tail_overlap)
    const_fns = []
    overload_records = []  # in table order
    intrinsic_ranges = {}

    for key in builtin_keys + op_keys + ctor_keys:
        first = len(overload_records)
        for o in d.intrinsics.get(key, []):
            enc = Encoder(d, o)
            trun = []
            for t in o['templates']:
                c = t['constraint']
                stream = None
                if c is not None and c != 'num':
                    stream = streams.add(enc.encode(c, 'num' if template_kind(d, t) else 'type'))
                trun.append((t['name'], stream, template_kind(d, t)))
            prun = [(usage, streams.add(enc.encode(p)),
                     shape_expression(param_shapes(d, o, parse_pattern(p))))
                    for usage, p in o['params']]
            ret = streams.add(enc.encode(o['ret'])) if o['ret'] else None
            flags = 1 << FLAG_BITS[o['kind']]
            for s in o['attrs']['stages']:
                flags |= 1 << STAGE_BITS[s]
            if o['attrs']['must_use']:
                flags |= 1 << MUST_USE_BIT
            if o['attrs']['member']:
                flags |= 1 << MEMBER_BIT
            cfn = o['attrs']['const']
            if cfn is not None and cfn not in const_fns:
                const_fns.append(cfn)
            overload_records.append({
                'flags': flags, 'params': tuple(prun), 'templates': tuple(trun),
                'num_explicit': sum(1 for t in o['templates'] if t['explicit']),
                'ret': ret, 'const': cfn, 'sig': o, 'user': key[1]})
            if trun:
                template_runs.add(tuple(trun))
            if prun:
                param_runs.add(tuple(prun))
        intrinsic_ranges[key] = (first, len(overload_records) - first)

    # Intrinsics whose overloads are alike (the derivative builtins, the atomic read-modify-write
    # builtins, the subgroup reductions, ...) share one run of overload entries.
    overload_runs = Lut(tail_overlap)
    run_of = {}
    for key, (first, count) in intrinsic_ranges.items():
        if count:
            run_of[key] = overload_runs.add(
                tuple(overload_key(r) for r in overload_records[first:first + count]))
    overload_list, overload_index = overload_runs.compact()
    record_of, users = {}, {}
    for r in overload_records:
        record_of.setdefault(overload_key(r), r)
        names = users.setdefault(overload_key(r), [])
        if r['user'] not in names:
            names.append(r['user'])
    overloads = [dict(record_of[k], users=users[k]) for k in overload_list]
    ranges = {}
    for key, (first, count) in intrinsic_ranges.items():
        ranges[key] = (overload_index[run_of[key]] if count else 0, count)

    matcher_list, stream_index = streams.compact()
    template_list, template_index = template_runs.compact()
    param_list, param_index = param_runs.compact()
    const_fns.sort()
    return {
        'builtin_keys': builtin_keys, 'op_keys': op_keys, 'ctor_keys': ctor_keys,
        'matcher_list': matcher_list, 'stream_index': stream_index,
        'template_list': template_list, 'template_index': template_index,
        'param_list': param_list, 'param_index': param_index,
        'overloads': overloads, 'ranges': ranges, 'const_fns': const_fns,
    }


def cxx_string(s):
    return '"%s"' % s.replace('\\', '\\\\').replace('"', '\\"')


def enumerator(name, style='words'):
    """'subgroup_matrix_left' -> 'kSubgroupMatrixLeft'; leading underscores are dropped. With
    'words_and_digits' a letter after a digit also starts a word ('pack4xI8' -> 'kPack4XI8')."""
    out = 'k'
    for word in name.split('_'):
        if not word:
            continue
        chars = list(word)
        chars[0] = chars[0].upper()
        if style == 'words_and_digits':
            for i in range(1, len(chars)):
                if chars[i - 1].isdigit():
                    chars[i] = chars[i].upper()
        out += ''.join(chars)
    return out


def unique_enumerators(names, style):
    """The enumerator of each name, refusing two names that would share one."""
    seen = {}
    for name in names:
        e = enumerator(name, style)
        if e in seen:
            raise DefError('"%s" and "%s" both become the enumerator %s' % (seen[e], name, e))
        seen[e] = name
    return list(seen.items())


def generated_line(def_rel, gen_rel):
    return '// generated from %s by %s; do not edit' % (def_rel, gen_rel)


def emit_builtin_fns(t, dialect, def_rel, gen_rel):
    o = [generated_line(def_rel, gen_rel),
         '// LUMO_BUILTIN_FN(enumerator, spelling) for each builtin function, in the order of the',
         '// builtins of the intrinsic table, which the enumerator values index.']
    names = [key[1] for key in t['builtin_keys']]
    for e, name in unique_enumerators(names, BUILTIN_ENUMERATOR_STYLE[dialect]):
        o.append('LUMO_BUILTIN_FN(%s, %s)' % (e, cxx_string(name)))
    return '\n'.join(o) + '\n'


def family_type(family):
    """'packed_dot' -> 'PackedDotBuiltin', the name of a family's own enumeration."""
    return enumerator(family)[1:] + 'Builtin'


def emit_builtin_families(t, dialect, def_rel, gen_rel):
    """The families of the dialect's builtins, expanded inside the namespace of its BuiltinFn:
    the BuiltinFamily enumeration and FamilyOf(BuiltinFn), and for each family the enumeration of
    its members with As<Family>(BuiltinFn), a checked conversion, and ToBuiltinFn back."""
    names = [key[1] for key in t['builtin_keys']]
    fns = unique_enumerators(names, BUILTIN_ENUMERATOR_STYLE[dialect])
    members = {}
    for e, name in fns:
        family = BUILTIN_FAMILY_OF.get(name)
        if family is None:
            raise DefError('builtin "%s" has no family: add it to BUILTIN_FAMILIES in %s'
                           % (name, os.path.basename(__file__)))
        members.setdefault(family, []).append(e)
    families = [f for f, _ in BUILTIN_FAMILIES if f in members]
    index_in_family = {}
    for f in families:
        for i, e in enumerate(members[f]):
            index_in_family[e] = i
    family_of = {e: BUILTIN_FAMILY_OF[name] for e, name in fns}
    o = [generated_line(def_rel, gen_rel),
         '// The builtin families, expanded inside the namespace of BuiltinFn after its',
         '// definition. Every builtin belongs to one family; kNone belongs to none.',
         '',
         '/// The family of a builtin function.',
         'enum class BuiltinFamily : uint8_t {']
    o += ['    %s,' % enumerator(f) for f in families]
    o += ['    /// The family of BuiltinFn::kNone and of values outside the enumeration.',
          '    kNone,', '};', '']
    for f in families:
        o.append('/// The builtins of the %s family.' % f.replace('_', ' '))
        o.append('enum class %s : uint8_t {' % family_type(f))
        o += ['    %s,' % e for e in members[f]]
        o += ['};', '']
    o += ['namespace builtin_family_detail {', '',
          'struct Member {', '    BuiltinFamily family;', '    uint8_t index;', '};', '',
          '// The family of each BuiltinFn and its index in the family\'s enumeration.',
          'inline constexpr Member kMembers[] = {']
    o += ['    {BuiltinFamily::%s, %d},' % (enumerator(family_of[e]), index_in_family[e])
          for e, _ in fns]
    o += ['};', 'static_assert(sizeof(kMembers) / sizeof(kMembers[0]) ==',
          '              static_cast<size_t>(BuiltinFn::kNone));', '']
    for f in families:
        o.append('inline constexpr BuiltinFn k%sFns[] = {' % family_type(f))
        o += ['    BuiltinFn::%s,' % e for e in members[f]]
        o += ['};', '']
    o += ['}  // namespace builtin_family_detail', '',
          '/// The family of `fn`: BuiltinFamily::kNone for kNone and values outside the enum.',
          'constexpr BuiltinFamily FamilyOf(BuiltinFn fn) {',
          '    const auto i = static_cast<size_t>(fn);',
          '    return i < std::size(builtin_family_detail::kMembers)',
          '               ? builtin_family_detail::kMembers[i].family',
          '               : BuiltinFamily::kNone;', '}', '']
    for f in families:
        ft = family_type(f)
        fe = enumerator(f)
        o += ['/// `fn` as a %s, or nothing when `fn` is of another family.' % ft,
              'constexpr std::optional<%s> As%s(BuiltinFn fn) {' % (ft, fe[1:]),
              '    if (FamilyOf(fn) != BuiltinFamily::%s) {' % fe,
              '        return std::nullopt;', '    }',
              '    return static_cast<%s>(' % ft,
              '        builtin_family_detail::kMembers[static_cast<size_t>(fn)].index);', '}', '',
              '/// The BuiltinFn of `fn`.',
              'constexpr BuiltinFn ToBuiltinFn(%s fn) {' % ft,
              '    return builtin_family_detail::k%sFns[static_cast<size_t>(fn)];' % ft, '}', '']
    return '\n'.join(o)


def ctor_conv_enumerators(t):
    return unique_enumerators([key[1] for key in t['ctor_keys']], 'words')


def emit_ctor_convs(t, def_rel, gen_rel):
    o = [generated_line(def_rel, gen_rel),
         '// LUMO_CTOR_CONV(enumerator, spelling) for each value constructor or conversion, in the',
         '// order of the ctor_conv entries of the intrinsic table, which the enumerator values',
         '// index.']
    for e, name in ctor_conv_enumerators(t):
        o.append('LUMO_CTOR_CONV(%s, %s)' % (e, cxx_string(name)))
    return '\n'.join(o) + '\n'


def emit_matcher_array(w, d, element_type, array, template_kind_name, named):
    """Writes a matcher array: the template matchers, whose indices come first in every stream,
    then one {match, print} pair per (comment suffix, match function, print function) of `named`."""
    def printer(fn):
        return 'PrintKeepingStyle<&%s>' % fn if d.rules['keep_style'] else fn
    w('constexpr %s %s[] = {' % (element_type, array))
    for i in range(d.num_templates):
        w('    /* [%d] */ {&Match%s<%d>, &%s},'
          % (i, template_kind_name, i, printer('Print%s<%d>' % (template_kind_name, i))))
    for i, (suffix, match, print_fn) in enumerate(named, d.num_templates):
        w('    /* [%d]%s */ {&%s, &%s},' % (i, suffix, match, printer(print_fn)))
    w('};')
    w('')


def emit(d, t, args, def_rel, gen_rel):
    o = []
    w = o.append
    w(generated_line(def_rel, gen_rel))
    w('')
    w('#include "%s"' % args.header)
    w('')
    w('#include "lumo/lang/core/constant/eval.h"')
    w('#include "lumo/lang/core/intrinsic/type_matchers.h"')
    w('')
    w('namespace %s {' % args.namespace)
    w('namespace {')
    w('')
    w('using namespace ::lumo::core::intrinsic;  // NOLINT(build/namespaces)')
    w('using ::lumo::core::constant::Eval;')
    w('')
    # Union matchers.
    families = {name: family for name, _, family in d.type_decls}
    for name, members in d.type_unions if d.rules['ordered_sets'] else []:
        fns = ', '.join('&%sMatcher::Match' % families[m] for m in members)
        names = ', '.join(cxx_string(m) for m in members)
        w('/// The set %s: its members are tried in this order.' % name)
        w('const core::type::Type* Match_%s(MatchState& state, const core::type::Type* type) {'
          % name)
        w('    static constexpr TypeMatchFn kMembers[] = {%s};' % fns)
        w('    return MatchFirstOf(state, type, kMembers);')
        w('}')
        w('void Print_%s(MatchState*, StyledText& out) {' % name)
        w('    static constexpr const char* kNames[] = {%s};' % names)
        w('    PrintUnion(out, kNames, kStyleType);')
        w('}')
        w('')
    for name, members in [] if d.rules['ordered_sets'] else d.type_unions:
        bits = ' | '.join('UnionMember::%s' % UNION_BIT[m]
                          for m in UNION_ORDER if m in members)
        names = ', '.join(cxx_string(UNION_PRINT.get(m, m)) for m in members)
        w('/// The union %s.' % name)
        w('const core::type::Type* Match_%s(MatchState& state, const core::type::Type* type) {'
          % name)
        w('    return MatchScalarUnion(state, type, %s);' % bits)
        w('}')
        w('void Print_%s(MatchState*, StyledText& out) {' % name)
        w('    static constexpr const char* kNames[] = {%s};' % names)
        w('    PrintUnion(out, kNames, kStyleType);')
        w('}')
        w('')
    for name, values in d.number_matchers:
        vals = ', '.join(str(v) for v, _ in values)
        names = ', '.join(cxx_string(n) for _, n in values)
        w('/// The number matcher %s.' % name)
        w('TemplateNumber Match_%s(MatchState&, TemplateNumber number) {' % name)
        if len(values) == 1:
            w('    return MatchSingleNumber(number, %s);' % vals)
        else:
            w('    static constexpr uint32_t kValues[] = {%s};' % vals)
            w('    return %s(number, kValues);' % NUMBER_SET_FUNCTION[d.rules['number_sets']])
        w('}')
        w('void Print_%s(MatchState*, StyledText& out) {' % name)
        w('    static constexpr const char* kNames[] = {%s};' % names)
        w('    PrintUnion(out, kNames, kStyleEnum);')
        w('}')
        w('')
    # Templates.
    w('constexpr TemplateEntry kTemplates[] = {')
    for i, (name, stream, kind) in enumerate(t['template_list']):
        idx = t['stream_index'][stream] if stream is not None else 0xffff
        w('    /* [%d] */ {%s, %d, %d},' % (i, cxx_string(name), idx, kind))
    w('};')
    w('')
    w('constexpr MatcherIndex kMatcherIndices[] = {')
    ml = t['matcher_list']
    for i in range(0, len(ml), 16):
        w('    /* [%d] */ %s,' % (i, ', '.join(str(x) for x in ml[i:i + 16])))
    w('};')
    w('')
    type_matchers = []
    for what, i in d.type_order:
        if what == 'decl':
            name, _, family = d.type_decls[i]
            type_matchers.append((' ' + name, '%sMatcher::Match' % family,
                                  '%sMatcher::Print' % family))
        else:
            name = d.type_unions[i][0]
            type_matchers.append(('', 'Match_' + name, 'Print_' + name))
    emit_matcher_array(w, d, 'TypeMatcher', 'kTypeMatchers', 'TemplateType', type_matchers)
    number_matchers = [('', 'Match_' + name, 'Print_' + name) for name, _ in d.number_matchers]
    emit_matcher_array(w, d, 'NumberMatcher', 'kNumberMatchers', 'TemplateNumber',
                       number_matchers)
    w('constexpr ParamEntry kParameters[] = {')
    for i, (usage, stream, shapes) in enumerate(t['param_list']):
        w('    /* [%d] */ {static_cast<core::ParameterUsage>(%d), %d, %s},'
          % (i, usage, t['stream_index'][stream], shapes))
    w('};')
    w('')
    w('constexpr OverloadEntry kOverloads[] = {')
    for i, r in enumerate(t['overloads']):
        tidx = t['template_index'][r['templates']] if r['templates'] else 0xff
        pidx = t['param_index'][r['params']] if r['params'] else 0xffff
        ridx = t['stream_index'][r['ret']] if r['ret'] is not None else 0xffff
        cidx = t['const_fns'].index(r['const']) if r['const'] is not None else 0xff
        w('    /* [%d] %s %s */ {0x%x, %d, %d, %d, %d, %d, %d, %d},' % (
            i, r['sig']['kind'], ', '.join(r['users']), r['flags'], len(r['params']),
            r['num_explicit'], len(r['templates']), tidx, pidx, ridx, cidx))
    w('};')
    w('')
    # C++ has no empty arrays: a list without entries is left out and its slice is empty.
    empty_lists = set()
    if t['const_fns']:
        w('constexpr ConstEvalFn kConstEvalFunctions[] = {')
        for i, fn in enumerate(t['const_fns']):
            member = d.const_members.get(fn, fn)
            if member != fn:
                w('    /* [%d] %s */ &Eval::%s,' % (i, fn, member))
            else:
                w('    /* [%d] */ &Eval::%s,' % (i, fn))
        w('};')
        w('')
    else:
        empty_lists.add('kConstEvalFunctions')

    def entry(key):
        first, count = t['ranges'][key]
        return '{%d, %d}' % (count, first if count else 0xffff)

    if t['ctor_keys']:
        w('constexpr IntrinsicEntry kCtorConv[] = {')
        for key in t['ctor_keys']:
            w('    /* %s */ %s,' % (key[1], entry(key)))
        w('};')
        w('')
    else:
        empty_lists.add('kCtorConv')
    w('constexpr IntrinsicEntry kBuiltins[] = {')
    for i, key in enumerate(t['builtin_keys']):
        w('    /* [%d] %s */ %s,' % (i, key[1], entry(key)))
    w('};')
    w('')
    # A dialect without operators refers every operator to one empty entry.
    has_operators = any(key in d.intrinsics for key in t['op_keys'])
    if has_operators:
        for (field, _, _), key in zip(OPERATORS, t['op_keys']):
            w('constexpr IntrinsicEntry k_%s = %s;' % (field, entry(key)))
    else:
        w('constexpr IntrinsicEntry kNoOperator = {0, 0xffff};')
    w('')
    w('template <typename T, size_t N>')
    w('constexpr Slice<const T> MakeSlice(const T (&array)[N]) {')
    w('    return Slice<const T>{array, N, N};')
    w('}')
    w('')
    w('}  // namespace')
    w('')
    w('const core::intrinsic::TableData %s = {' % args.data_name)
    for field in ('kTemplates', 'kMatcherIndices', 'kTypeMatchers', 'kNumberMatchers',
                  'kParameters', 'kOverloads', 'kConstEvalFunctions', 'kCtorConv', 'kBuiltins'):
        w('    {},' if field in empty_lists else '    MakeSlice(%s),' % field)
    for field, _, _ in OPERATORS:
        w('    k_%s,' % field if has_operators else '    kNoOperator,')
    w('};')
    w('')
    w('const char* const kIntrinsicNames[] = {')
    for key in t['builtin_keys']:
        w('    %s,' % cxx_string(key[1]))
    w('};')
    w('')
    w('const size_t kIntrinsicNameCount = %d;' % len(t['builtin_keys']))
    w('')
    w('}  // namespace %s' % args.namespace)
    w('')
    if not args.ctor_conv_namespace:
        if t['ctor_keys']:
            raise DefError('the value constructors and conversions need --ctor-conv-namespace')
        return '\n'.join(o) + '\n'
    # The switch names every enumerator and has no default: the CtorConv enumeration is expanded
    # from the --ctor-convs list of the same definition file, and -Wswitch would catch a header
    # that stopped doing so.
    w('namespace %s {' % args.ctor_conv_namespace)
    w('')
    w('std::string_view ToString(CtorConv value) {')
    w('    switch (value) {')
    for e, name in ctor_conv_enumerators(t) + [('kNone', '<none>')]:
        w('        case CtorConv::%s:' % e)
        w('            return %s;' % cxx_string(name))
    w('    }')
    w('    return "<unknown>";')
    w('}')
    w('')
    w('}  // namespace %s' % args.ctor_conv_namespace)
    return '\n'.join(o) + '\n'


def write(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('def_file')
    p.add_argument('--dialect', required=True, choices=sorted(BUILTIN_ENUMERATOR_STYLE))
    p.add_argument('--table', default=None, help='the intrinsic table to write (.cc)')
    p.add_argument('--namespace', default=None, help='with --table: the namespace of kData')
    p.add_argument('--data-name', default='kData',
                   help='with --table: the name of the TableData constant')
    p.add_argument('--header', default=None,
                   help='with --table: the hand-written header declaring kData and CtorConv')
    p.add_argument('--ctor-conv-namespace', default=None,
                   help='with --table: the namespace of the CtorConv enumeration')
    p.add_argument('--summary', default=None, help='with --table: the table sizes to write')
    p.add_argument('--builtin-fns', default=None, help='the builtin function list to write')
    p.add_argument('--builtin-families', default=None,
                   help='the builtin family enumerations and conversions to write')
    p.add_argument('--ctor-convs', default=None,
                   help='the constructor-and-conversion list to write')
    p.add_argument('--source-root', default=None)
    args = p.parse_args()
    if args.table and not (args.namespace and args.header):
        p.error('--table needs --namespace and --header')
    if args.summary and not args.table:
        p.error('--summary needs --table')
    if not (args.table or args.builtin_fns or args.builtin_families or args.ctor_convs):
        p.error('nothing to write: give --table, --builtin-fns, --builtin-families and/or '
                '--ctor-convs')
    root = args.source_root or os.path.dirname(os.path.abspath(args.def_file))
    def_rel = os.path.relpath(os.path.abspath(args.def_file), root)
    gen_rel = os.path.relpath(os.path.abspath(__file__), root)
    try:
        d = parse_def(args.def_file, DIALECT_RULES[args.dialect])
        t = build(d, args.dialect)
        table_text = emit(d, t, args, def_rel, gen_rel) if args.table else None
        fns_text = emit_builtin_fns(t, args.dialect, def_rel, gen_rel) if args.builtin_fns else None
        families_text = (emit_builtin_families(t, args.dialect, def_rel, gen_rel)
                         if args.builtin_families else None)
        convs_text = emit_ctor_convs(t, def_rel, gen_rel) if args.ctor_convs else None
    except DefError as e:
        sys.stderr.write('error: %s\n' % e)
        return 1
    if fns_text is not None:
        write(args.builtin_fns, fns_text)
    if families_text is not None:
        write(args.builtin_families, families_text)
    if convs_text is not None:
        write(args.ctor_convs, convs_text)
    if table_text is None:
        return 0
    write(args.table, table_text)
    sizes = [
        ('templates', len(t['template_list'])),
        ('matcher_indices', len(t['matcher_list'])),
        ('type_matchers', d.type_matcher_count()),
        ('number_matchers', d.num_templates + len(d.number_matchers)),
        ('parameters', len(t['param_list'])),
        ('overloads', len(t['overloads'])),
        ('const_eval_functions', len(t['const_fns'])),
        ('ctor_conv', len(t['ctor_keys'])),
        ('builtins', len(t['builtin_keys'])),
    ]
    if args.summary:
        with open(args.summary, 'w', encoding='utf-8') as f:
            for name, size in sizes:
                f.write('%s %d\n' % (name, size))
    return 0


if __name__ == '__main__':
    sys.exit(main())
