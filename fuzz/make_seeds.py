#!/usr/bin/env python3
"""Writes a fuzz target's seed corpus at run time. For the WGSL target, from the shared test data
beside the source root (nothing of it is copied into the repository): every conformance case's
WGSL text and every example program of the WGSL specification, and a few generated programs at the
nesting and size limits. For the API target, call sequences that use each part of the interface
the way a program does: compute and render passes, bundles, submits, texture writes and copies,
queries and a surface's frames.

usage: make_seeds.py wgsl|api|spirv SHARED_DIR OUT_DIR [MAX]

For the SPIR-V reader target, what glslangValidator makes of a few GLSL and HLSL shaders that use
each part of the reader: structured control flow, functions, structures and arrays, pipeline
inputs and outputs, GLSL.std.450 functions, every kind of image and sampler instruction, and float
constants of every kind (scalars, vectors, matrices, f16, specialization constants, bitcasts);
what spirv-opt -O makes of each (constants folded into instructions); and a few modules assembled
with spirv-as whose instructions compute from constants alone.

MAX keeps that many seeds, taken evenly across all of them (libFuzzer runs every seed before it
starts mutating, whatever its time limit: a short run needs a smaller seed corpus).
"""
import hashlib
import html
import json
import os
import re
import sys


def write(out_dir, text):
    write_bytes(out_dir, text.encode("utf-8"))


def write_bytes(out_dir, data):
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(out_dir, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)


def conformance_cases(shared):
    folder = os.path.join(shared, "conformance", "wgsl")
    if not os.path.isdir(folder):
        return
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".jsonl"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    text = json.loads(line).get("wgsl")
                    if text:
                        yield text


def spec_examples(shared):
    path = os.path.join(shared, "reference", "wgsl-spec.bs")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        spec = f.read()
    for match in re.finditer(r"<xmp highlight=wgsl>(.*?)</xmp>", spec, re.S):
        yield html.unescape(match.group(1))


def deep_inputs():
    """Valid programs at the limits the reader and the back end must handle: statements nested as
    deep as WGSL requires, expressions as deep as the parser takes, long call chains and functions
    of many constructs. Kept small enough that one run stays quick under the sanitizers."""
    head = "@group(0) @binding(0) var<storage, read_write> out : array<u32, 4>;\n"
    # 126 nested `if`s inside the function body: 127 brace-enclosed statements.
    body = "".join("  " * i + "if (out[0] > %du) {\n" % i for i in range(126))
    body += "out[1] = 1u;\n" + "}\n" * 126
    yield head + "@compute @workgroup_size(1) fn main() {\n" + body + "}\n"
    # An expression nested in parentheses near the parser's depth limit.
    yield (head + "@compute @workgroup_size(1) fn main() {\n  out[0] = " + "(" * 100 + "out[1]" +
           " + 1u)" * 100 + ";\n}\n")
    # A chain of calls, each function calling the next.
    chain = head + "fn f0(x : u32) -> u32 { return x + out[2]; }\n"
    for i in range(1, 200):
        chain += "fn f%d(x : u32) -> u32 { return f%d(x + 1u); }\n" % (i, i - 1)
    yield chain + "@compute @workgroup_size(1) fn main() { out[0] = f199(0u); }\n"
    # One function of many sequential loops, switches and branches.
    loops = head + "@compute @workgroup_size(1) fn main() {\n  var acc = 0u;\n"
    for i in range(200):
        loops += ("  for (var i = 0u; i < %du; i++) { switch (i %% 3u) { case 0u: { acc += i; } "
                  "default: { if (acc > 9u) { break; } } } }\n" % (i % 7 + 1))
    yield loops + "  out[3] = acc;\n}\n"


# The API target's seeds: call sequences written in the bytes the target decodes (api_fuzzer.cc;
# each operation is one byte, its number in the target's Op list, then its fields). The writer
# keeps count of the objects each list holds, as the target does, because choosing from an empty
# list reads no byte.
API_OPS = [
    "CreateBuffer", "CreateBufferAgain", "CreateTexture", "CreateView", "CreateSampler",
    "CreateBindGroupLayout", "CreateBindGroup", "CreatePipelineLayout", "Encode", "MapBuffer",
    "WriteQueue", "ErrorScopes", "ReleaseOrMisc", "CreateShaderModule", "CreatePipeline",
    "BeginPass", "ComputePassCommand", "RenderPassCommand", "RenderPassCommandAgain",
    "BundleCommand", "Submit", "WriteTexture", "SurfaceCommand",
]
SIZES = [0, 1, 3, 4, 8, 16, 64, 256, 260, 1024, 4096, 65536, 1 << 20, 268435457, 1 << 32, 1 << 62,
         2**64 - 4, 2**64 - 1, "whole"]
EXTENTS = [0, 1, 2, 3, 4, 7, 8, 64, 256, 8192, 8193, 0xffffffff]
FORMATS = ["RGBA8Unorm", "RGBA8UnormSrgb", "BGRA8Unorm", "R8Unorm", "RG16Float", "RGBA16Float",
           "R32Float", "R32Uint", "RGBA32Float", "Depth16Unorm", "Depth24Plus",
           "Depth24PlusStencil8", "Depth32Float", "Stencil8"]
VERTEX_FORMATS = ["Float32x4", "Float32x2", "Unorm8x4", "Uint32"]
ENTRY_POINTS = ["main", "vs", "fs", None, "none"]
# WebGPU enum and flag values used below.
BUFFER_MAP_READ, BUFFER_COPY_SRC, BUFFER_COPY_DST, BUFFER_INDEX = 0x1, 0x4, 0x8, 0x10
BUFFER_VERTEX, BUFFER_UNIFORM, BUFFER_STORAGE, BUFFER_INDIRECT = 0x20, 0x40, 0x80, 0x100
BUFFER_QUERY_RESOLVE = 0x200
TEXTURE_COPY_SRC, TEXTURE_COPY_DST, TEXTURE_BINDING, TEXTURE_RENDER = 0x1, 0x2, 0x4, 0x10
LOAD_CLEAR, STORE_STORE, TOPOLOGY_TRIANGLE_LIST, INDEX_UINT16 = 2, 1, 4, 1
FEATURE_TIMESTAMP_QUERY = 3


class ApiSeed:
    def __init__(self, feature=None):
        self.data = bytearray()
        self.count = {}
        if feature is None:
            self.u8(0xff)
        else:
            self.u8(0)
            self.u32(feature)

    def u8(self, v):
        self.data.append(v & 0xff)

    def u16(self, v):
        self.data += (v & 0xffff).to_bytes(2, "little")

    def u32(self, v):
        self.data += (v & 0xffffffff).to_bytes(4, "little")

    def flag(self, v):
        self.u8(1 if v else 0)

    def size(self, v):
        self.u8(SIZES.index(v))

    def extent(self, v):
        self.u8(EXTENTS.index(v))

    def format(self, name):
        self.u8(FORMATS.index(name))

    def op(self, name):
        self.u8(API_OPS.index(name))

    def add(self, kind):
        self.count[kind] = min(self.count.get(kind, 0) + 1, 16)
        return self.count[kind] - 1

    def choose(self, kind, index):
        # The target reads a byte only when the list has something to choose from.
        assert index < self.count.get(kind, 0), (kind, index)
        self.u8(index)

    def buffer(self, usage, size, mapped=False):
        self.op("CreateBuffer")
        self.flag(True)
        self.u16(usage)
        self.size(size)
        self.flag(mapped)
        if mapped:
            self.flag(True)  # unmap again
        return self.add("buffer")

    def texture(self, usage, width, height, fmt="RGBA8Unorm", samples=1):
        self.op("CreateTexture")
        self.flag(True)
        self.u8(usage)
        self.u8(2)  # 2D
        self.extent(width)
        self.extent(height)
        self.u8(1)  # depth or array layers 1
        self.format(fmt)
        self.u8(1)
        self.u8(1)  # one mip level
        self.u8(1)
        self.flag(samples == 1)
        self.format(fmt)
        self.flag(False)  # no view formats
        return self.add("texture")

    def view(self, texture):
        self.op("CreateView")
        self.choose("texture", texture)
        # The descriptor's fields are read, then left out: the texture's default view.
        self.format("RGBA8Unorm")
        self.u8(0)
        self.u8(0)
        self.flag(True)
        self.u8(0)
        self.flag(True)
        self.u8(0)
        self.flag(True)
        self.flag(False)
        return self.add("view")

    def shader(self, index):
        self.op("CreateShaderModule")
        self.u8(index)
        return self.add("module")

    def layout_and_entry(self, entry):
        self.flag(True)  # layout "auto"
        self.u8(ENTRY_POINTS.index(entry))

    def compute_pipeline(self, module, get_group0=True):
        self.op("CreatePipeline")
        self.choose("module", module)
        self.flag(True)  # compute
        self.flag(True)  # a constant: scale = 2
        self.flag(True)
        self.layout_and_entry("main")
        self.flag(True)  # with the constant
        self.flag(get_group0)
        if get_group0:
            self.u8(0)
            self.add("bgl")
        return self.add("computePipeline")

    def render_pipeline(self, module, vertex_buffer=True, target="RGBA8Unorm", depth=None,
                        get_group0=True, samples=1):
        self.op("CreatePipeline")
        self.choose("module", module)
        self.flag(False)
        self.u8(1 if vertex_buffer else 0)
        if vertex_buffer:
            self.u8(1)  # step mode vertex
            self.flag(False)
            self.size(64)  # array stride
            self.u8(2)
            for offset, location in ((0, 0), (16, 1)):
                self.u8(VERTEX_FORMATS.index("Float32x4"))
                self.flag(offset == 0)
                if offset:
                    self.size(offset)
                self.u8(1)
                self.u8(location)
        self.layout_and_entry("vs")
        self.u8(TOPOLOGY_TRIANGLE_LIST)
        self.u8(0)
        self.u8(1)
        self.u8(1)
        self.u8(1)  # clipped depth
        self.u8(1)
        self.flag(samples == 1)
        self.flag(True)
        self.u8(1)  # no alpha to coverage
        self.flag(depth is not None)
        if depth is not None:
            self.format(depth)
            self.u8(1)  # depth writes
            self.u8(2)  # less
            self.u8(8)  # always
            self.u8(1)  # keep
            self.flag(True)
            self.flag(True)
            self.u8(128)
            self.u8(0)
            self.u8(0)
        self.u8(1)  # blend: add, one, zero
        self.u8(2)
        self.u8(1)
        self.u8(1)  # with a fragment stage
        self.flag(True)
        self.u8(ENTRY_POINTS.index("fs"))
        targets = [target] if isinstance(target, str) else list(target)
        self.u8(len(targets))
        for t in targets:
            self.format(t)
            self.flag(t == "RGBA8Unorm")
            self.flag(True)
        self.flag(get_group0)
        if get_group0:
            self.u8(0)
            self.add("bgl")
        return self.add("renderPipeline")

    def bind_group(self, layout, buffers):
        self.op("CreateBindGroup")
        self.choose("bgl", layout)
        self.u8(len(buffers))
        for binding, buffer in enumerate(buffers):
            self.u8(binding)
            self.u8(0)
            self.choose("buffer", buffer)
            self.size(0)
            self.size("whole")
        return self.add("bindGroup")

    def encoder(self):
        # Encode with no encoder to choose makes one (with some, it records into one).
        assert self.count.get("encoder", 0) == 0
        self.op("Encode")
        return self.add("encoder")

    def finish(self, encoder):
        self.op("Encode")
        self.choose("encoder", encoder)
        self.u8(8)
        self.flag(True)
        return self.add("commandBuffer")

    def compute_pass(self, encoder, timestamps=None):
        self.op("BeginPass")
        self.choose("encoder", encoder)
        self.flag(True)
        if timestamps is None:
            self.u8(1)
        else:
            self.u8(0)
            self.choose("querySet", timestamps)
            self.flag(False)
            self.u8(0)
            self.flag(False)
            self.u8(1)
        self.flag(True)
        return self.add("computePass")

    def render_pass(self, encoder, views, depth_view=None, occlusion=None):
        self.op("BeginPass")
        self.choose("encoder", encoder)
        self.flag(False)
        self.u8(len(views))
        for v in views:
            self.choose("view", v)
            self.flag(True)
            self.u8(1)  # no resolve target
            self.u8(LOAD_CLEAR)
            self.u8(STORE_STORE)
            self.u8(0)
            self.u8(1)
        self.flag(depth_view is not None)
        if depth_view is not None:
            self.choose("view", depth_view)
            self.u8(LOAD_CLEAR)
            self.u8(STORE_STORE)
            self.u8(1)
            self.flag(False)
            self.u8(0)  # no stencil aspect: undefined operations
            self.u8(0)
            self.u8(0)
            self.flag(False)
        if occlusion is None:
            self.u8(1)
        else:
            self.u8(0)
            self.choose("querySet", occlusion)
        self.u8(1)  # no timestamps
        return self.add("renderPass")

    def compute(self, p, command, *fields):
        self.op("ComputePassCommand")
        self.choose("computePass", p)
        self.u8(command)
        for f in fields:
            f()

    def render(self, p, command, *fields, bundle=False):
        if bundle:
            self.op("BundleCommand")
            self.u8(2)
            self.choose("bundleEncoder", p)
        else:
            self.op("RenderPassCommand")
            self.choose("renderPass", p)
        self.u8(command)
        for f in fields:
            f()

    def set_bind_group(self, kind, p, group, bundle=False):
        fields = (lambda: self.u8(1), lambda: self.u8(0), lambda: self.u8(1),
                  lambda: self.choose("bindGroup", group), lambda: self.u8(0))
        if kind == "compute":
            self.compute(p, 1, *fields)
        else:
            self.render(p, 1, *fields, bundle=bundle)

    def draw_calls(self, p, pipeline, group, vertex_buffer, bundle=False):
        self.render(p, 0, lambda: self.choose("renderPipeline", pipeline), bundle=bundle)
        if group is not None:
            self.set_bind_group("render", p, group, bundle=bundle)
        if vertex_buffer is not None:
            self.render(p, 2, lambda: self.u8(1), lambda: self.u8(0), lambda: self.u8(1),
                        lambda: self.choose("buffer", vertex_buffer), lambda: self.size(0),
                        lambda: self.size("whole"), bundle=bundle)
        self.render(p, 4, *(lambda v=v: self.extent(v) for v in (3, 1, 0, 0)), bundle=bundle)

    def end_render(self, p):
        self.op("RenderPassCommand")
        self.choose("renderPass", p)
        self.u8(17)

    def submit(self, command_buffers, wait=True):
        self.op("Submit")
        self.u8(len(command_buffers))
        for c in command_buffers:
            self.choose("commandBuffer", c)
        self.flag(wait)
        if wait:
            self.u8(2)  # AllowProcessEvents

    def query_set(self, kind, count):
        self.op("ReleaseOrMisc")
        self.flag(False)
        self.u8(0)
        self.u8(kind)
        self.flag(True)
        self.u8(count)
        return self.add("querySet")


def api_seeds():
    seeds = []

    # A compute shader bound to a storage and a uniform buffer, dispatched and submitted; then
    # the storage buffer copied out and mapped.
    s = ApiSeed()
    storage = s.buffer(BUFFER_STORAGE | BUFFER_COPY_SRC, 256)
    uniform = s.buffer(BUFFER_UNIFORM | BUFFER_COPY_DST, 16)
    readback = s.buffer(BUFFER_MAP_READ | BUFFER_COPY_DST, 256)
    module = s.shader(0)
    pipeline = s.compute_pipeline(module)
    group = s.bind_group(0, [storage, uniform])
    encoder = s.encoder()
    p = s.compute_pass(encoder)
    s.compute(p, 0, lambda: s.choose("computePipeline", pipeline))
    s.set_bind_group("compute", p, group)
    s.compute(p, 2, lambda: s.extent(4), lambda: s.extent(1), lambda: s.extent(1))
    s.compute(p, 7)
    s.op("Encode")
    s.choose("encoder", encoder)
    s.u8(0)  # copy the storage buffer to the readback buffer
    s.choose("buffer", storage)
    s.choose("buffer", readback)
    s.size(0)
    s.size(0)
    s.size(256)
    commands = s.finish(encoder)
    s.op("WriteQueue")
    s.choose("buffer", uniform)
    s.size(0)
    s.size(16)
    s.submit([commands])
    s.op("MapBuffer")
    s.choose("buffer", readback)
    s.u8(0)
    s.u8(2)
    s.flag(True)
    s.size(0)
    s.size(256)
    seeds.append(s)

    # A triangle: a vertex buffer, a uniform, a render pipeline and a pass clearing a texture.
    def triangle(s, bundle):
        texture = s.texture(TEXTURE_RENDER | TEXTURE_COPY_SRC, 64, 64)
        view = s.view(texture)
        vertices = s.buffer(BUFFER_VERTEX | BUFFER_COPY_DST, 256)
        uniform = s.buffer(BUFFER_UNIFORM, 16, mapped=True)
        module = s.shader(1)
        pipeline = s.render_pipeline(module)
        group = s.bind_group(0, [uniform])
        encoder = s.encoder()
        if bundle:
            s.op("BundleCommand")
            s.u8(0)
            s.u8(1)
            s.format("RGBA8Unorm")
            s.flag(True)
            s.u8(1)
            s.flag(True)
            s.flag(False)
            s.flag(False)
            b = s.add("bundleEncoder")
            s.draw_calls(b, pipeline, group, vertices, bundle=True)
            s.op("BundleCommand")
            s.u8(1)
            s.choose("bundleEncoder", b)
            s.flag(True)
            bundle_index = s.add("bundle")
        p = s.render_pass(encoder, [view])
        if bundle:
            s.op("RenderPassCommand")
            s.choose("renderPass", p)
            s.u8(9 + 6)
            s.u8(1)
            s.choose("bundle", bundle_index)
        else:
            s.draw_calls(p, pipeline, group, vertices)
        s.end_render(p)
        commands = s.finish(encoder)
        s.submit([commands])
        return texture, vertices

    s = ApiSeed()
    triangle(s, bundle=False)
    seeds.append(s)
    s = ApiSeed()
    triangle(s, bundle=True)
    seeds.append(s)

    # An indexed draw with a depth attachment, an occlusion query, a viewport and a scissor.
    s = ApiSeed()
    texture = s.texture(TEXTURE_RENDER, 64, 64)
    view = s.view(texture)
    depth = s.texture(TEXTURE_RENDER, 64, 64, fmt="Depth24Plus")
    depth_view = s.view(depth)
    vertices = s.buffer(BUFFER_VERTEX, 256)
    indices = s.buffer(BUFFER_INDEX | BUFFER_COPY_DST, 64)
    uniform = s.buffer(BUFFER_UNIFORM, 16)
    queries = s.query_set(1, 4)
    module = s.shader(1)
    pipeline = s.render_pipeline(module, depth="Depth24Plus")
    group = s.bind_group(0, [uniform])
    encoder = s.encoder()
    p = s.render_pass(encoder, [view], depth_view=depth_view, occlusion=queries)
    s.draw_calls(p, pipeline, group, vertices)
    s.render(p, 3, lambda: s.choose("buffer", indices), lambda: s.u8(INDEX_UINT16),
             lambda: s.size(0), lambda: s.size("whole"))
    s.render(p, 9 + 0, *(lambda v=v: s.u8(v) for v in (0, 0, 3, 3, 0, 1)))  # viewport 0,0,64,64
    s.render(p, 9 + 1, *(lambda v=v: s.extent(v) for v in (0, 0, 8, 8)))
    s.render(p, 9 + 4, lambda: s.u8(0))
    s.render(p, 5, *(lambda v=v: s.extent(v) for v in (3, 1, 0, 0, 0)))
    s.render(p, 9 + 5)
    s.end_render(p)
    commands = s.finish(encoder)
    s.submit([commands, commands])  # the second submit of one command buffer is an error
    seeds.append(s)

    # A surface: configured, a frame acquired, cleared through a pass, presented, unconfigured.
    s = ApiSeed()
    s.op("SurfaceCommand")
    s.u8(0)
    s.u8(1)
    s.add("surface")
    s.op("SurfaceCommand")
    s.u8(1)
    s.choose("surface", 0)
    s.format("RGBA8Unorm")  # view format, left out below
    s.u8(0)  # BGRA8Unorm
    s.flag(True)
    s.extent(64)
    s.extent(64)
    s.flag(False)
    s.u8(0)
    s.u8(1)
    s.op("SurfaceCommand")
    s.u8(2)
    s.choose("surface", 0)
    frame = s.add("texture")
    view = s.view(frame)
    encoder = s.encoder()
    p = s.render_pass(encoder, [view])
    s.end_render(p)
    commands = s.finish(encoder)
    s.submit([commands])
    for what in (4, 2, 5, 6):  # present, acquire the next frame, unconfigure, capabilities
        s.op("SurfaceCommand")
        s.u8(what)
        s.choose("surface", 0)
        if what == 2:
            s.add("texture")
    seeds.append(s)

    # WriteTexture, then the texture copied to a buffer that is mapped.
    s = ApiSeed()
    texture = s.texture(TEXTURE_COPY_DST | TEXTURE_COPY_SRC, 8, 8)
    readback = s.buffer(BUFFER_MAP_READ | BUFFER_COPY_DST, 4096)
    s.op("WriteTexture")
    s.choose("texture", texture)
    s.u8(0)  # mip level, origin, aspect all
    s.extent(0)
    s.u8(1)
    s.u8(0)
    s.u8(1)
    s.size(0)
    s.flag(False)
    s.flag(True)  # 256 bytes per row
    s.flag(True)
    s.extent(8)
    s.extent(8)
    s.u8(1)
    s.size(4096)
    encoder = s.encoder()
    s.op("Encode")
    s.choose("encoder", encoder)
    s.u8(3)
    s.choose("buffer", readback)
    s.choose("texture", texture)
    s.size(0)  # buffer layout
    s.flag(False)
    s.u8(1)
    s.u8(0)
    s.flag(True)
    s.u8(0)  # texture
    s.extent(0)
    s.u8(1)
    s.u8(0)
    s.u8(1)
    s.extent(8)
    s.extent(8)
    s.u8(1)
    s.flag(False)  # texture to buffer
    commands = s.finish(encoder)
    s.submit([commands])
    s.op("MapBuffer")
    s.choose("buffer", readback)
    s.u8(0)
    s.u8(2)
    s.flag(True)
    s.size(0)
    s.size("whole")
    seeds.append(s)

    # Timestamps (the device has the feature): a compute pass writing both ends into a set.
    s = ApiSeed(feature=FEATURE_TIMESTAMP_QUERY)
    storage = s.buffer(BUFFER_STORAGE, 256)
    uniform = s.buffer(BUFFER_UNIFORM, 16)
    queries = s.query_set(2, 4)
    module = s.shader(0)
    pipeline = s.compute_pipeline(module)
    group = s.bind_group(0, [storage, uniform])
    encoder = s.encoder()
    p = s.compute_pass(encoder, timestamps=queries)
    s.compute(p, 0, lambda: s.choose("computePipeline", pipeline))
    s.set_bind_group("compute", p, group)
    s.compute(p, 2, lambda: s.extent(2), lambda: s.extent(1), lambda: s.extent(1))
    s.compute(p, 7)
    commands = s.finish(encoder)
    s.submit([commands])
    seeds.append(s)

    # A pipeline with two colour targets and a depth output drawing without vertex buffers.
    s = ApiSeed()
    color = s.texture(TEXTURE_RENDER, 8, 8)
    ids = s.texture(TEXTURE_RENDER, 8, 8, fmt="R32Uint")
    depth = s.texture(TEXTURE_RENDER, 8, 8, fmt="Depth32Float")
    views = [s.view(color), s.view(ids)]
    depth_view = s.view(depth)
    module = s.shader(2)
    pipeline = s.render_pipeline(module, vertex_buffer=False, target=["RGBA8Unorm", "R32Uint"],
                                 depth="Depth32Float", get_group0=False)
    encoder = s.encoder()
    p = s.render_pass(encoder, views, depth_view=depth_view)
    s.draw_calls(p, pipeline, None, None)
    s.end_render(p)
    commands = s.finish(encoder)
    s.submit([commands])
    seeds.append(s)
    return [bytes(seed.data) for seed in seeds]


# (glslangValidator stage, source language, source) of the SPIR-V reader's seeds.
SPIRV_SHADERS = [
    ("comp", "glsl", """#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Data { int a[8]; float f[8]; mat3 m; uint bits; } data;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D img;
layout(set = 0, binding = 2, r32f) uniform readonly image2D src;
shared int tile[8];
struct Pair { int x; float y; };
Pair make_pair(int i) { Pair p; p.x = i * 3 - 5; p.y = float(p.x) * 0.5; return p; }
void main() {
  uint lid = gl_LocalInvocationID.x;
  int i = int(lid);
  tile[lid] = data.a[i] % 3;
  barrier();
  int sum = 0;
  for (int k = 0; k < 8; ++k) { if (tile[k] < 0) { continue; } sum += tile[k]; }
  switch (i & 3) { case 0: sum += 1; break; case 1: sum -= 2; break; default: sum *= 2; break; }
  data.a[i] = sum;
  Pair p = make_pair(i);
  data.f[i] = p.y + inversesqrt(abs(data.f[i]) + 1.0) + determinant(data.m);
  data.bits = uint(findMSB(sum)) ^ bitfieldExtract(data.bits, 2, 3);
  imageStore(img, ivec2(i, 0), vec4(imageLoad(src, ivec2(i, 1)).x));
  data.m = inverse(data.m) * transpose(data.m);
}
"""),
    ("vert", "glsl", """#version 450
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; float scale[2]; } camera;
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out int v_index;
void main() {
  v_uv = uv * camera.scale[gl_VertexIndex % 2];
  v_index = gl_VertexIndex;
  gl_Position = camera.view_proj * vec4(position, 1.0);
  gl_PointSize = 1.0;
}
"""),
    ("frag", "glsl", """#version 450
layout(set = 0, binding = 0) uniform sampler2D s2d;
layout(set = 0, binding = 1) uniform sampler2DArray s2darr;
layout(set = 0, binding = 2) uniform sampler2DShadow sshadow;
layout(set = 0, binding = 3) uniform samplerCube scube;
layout(set = 0, binding = 4) uniform isampler2D si2d;
layout(set = 0, binding = 5) uniform sampler2DMS sms;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec3 uvw;
layout(location = 2) flat in int index;
layout(location = 0) out vec4 color;
void main() {
  vec4 c = texture(s2d, uv);
  c += texture(s2d, uv, 0.5) + textureLod(s2d, uv, 1.0) + textureGrad(s2d, uv, dFdx(uv), dFdy(uv));
  c += textureOffset(s2d, uv, ivec2(1, -1)) + textureProj(s2d, vec3(uv, 2.0));
  c += texture(s2darr, vec3(uv, 1.0)) + textureGather(s2d, uv, 1);
  c.x += texture(sshadow, vec3(uv, 0.5)) + textureLod(sshadow, vec3(uv, 0.5), 0.0);
  c += textureGather(sshadow, uv, 0.5) + texture(scube, uvw);
  c += vec4(texelFetch(si2d, ivec2(uv), 0)) + texelFetch(sms, ivec2(uv), 2);
  c.xy += vec2(textureSize(s2d, 0)) + float(textureQueryLevels(s2d) + textureSamples(sms));
  for (int k = 0; k < index; ++k) { if (c.x > 0.5) { c.y += 0.1; } else { c.z -= 0.1; } }
  if (c.w < 0.0) { discard; }
  color = c;
}
"""),
    ("frag", "hlsl", """
Texture2D<float4> t : register(t0);
SamplerState s : register(s1);
Texture2D<float> d : register(t3);
SamplerComparisonState sc : register(s4);
struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; nointerpolation uint id : TEXCOORD1; };
float4 main(PSInput input) : SV_Target {
  float4 c = t.Sample(s, input.uv) + t.SampleLevel(s, input.uv, 2.0);
  c.x += d.SampleCmp(sc, input.uv, 0.5) + d.SampleCmpLevelZero(sc, input.uv, 0.5);
  switch (input.id % 3) { case 0: c.x = 1; break; case 1: c.y = 1; break; default: c.z = 1; break; }
  uint w, h;
  t.GetDimensions(w, h);
  return c + float4(w, h, 0, 0) + t.Load(int3(input.pos.xy, 0));
}
"""),
    # Float constants: scalars at the edges of f32, vectors, a matrix and its inverse, NaN markers
    # made from their bits, specialization constants.
    ("comp", "glsl", """#version 450
layout(local_size_x = 4) in;
layout(constant_id = 0) const float kScale = 2.5;
layout(constant_id = 1) const uint kBits = 0x3f800000u;
layout(std430, set = 0, binding = 0) buffer Data { float v[4]; vec4 q; mat2 m; uint u[4]; } data;
void main() {
  uint i = gl_LocalInvocationID.x;
  float x = data.v[i];
  data.v[i] = x < 0.0 ? uintBitsToFloat(0x7fc00000u) : x * kScale + 0.125;
  data.q = vec4(1.5, -0.0, 3.4028234e38, 1.0e-38) * uintBitsToFloat(kBits) +
           vec4(uintBitsToFloat(0x7f800000u), uintBitsToFloat(0xff800000u), 0.0, 1.0);
  data.m = inverse(mat2(1.0, 2.0, 3.0, 4.0)) * data.m;
  data.u[i] = floatBitsToUint(exp2(x) + 1.0e-45) ^ floatBitsToUint(kScale);
}
"""),
    # 16-bit floats: constants, arithmetic and conversions.
    ("comp", "glsl", """#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
layout(local_size_x = 4) in;
layout(std430, set = 0, binding = 0) buffer Data { float v[4]; } data;
void main() {
  uint i = gl_LocalInvocationID.x;
  float16_t h = float16_t(data.v[i]) * float16_t(0.5) + float16_t(65504.0);
  f16vec2 p = f16vec2(h, float16_t(-0.0)) * f16vec2(float16_t(1.0e-7), float16_t(2.0));
  data.v[i] = float(p.x + p.y);
}
"""),
    ("comp", "hlsl", """
RWStructuredBuffer<int> data : register(u0);
groupshared int tile[8];
int twice(int v) { return v * 2; }
void bump(inout int v) { v += 3; }
[numthreads(8, 1, 1)]
void main(uint3 id : SV_DispatchThreadID, uint li : SV_GroupIndex) {
  int x = data[id.x];
  tile[li] = x;
  GroupMemoryBarrierWithGroupSync();
  int s = 0;
  [loop] for (int k = 0; k < 8; ++k) { s += tile[k]; }
  bump(s);
  data[id.x + 8] = twice(s) + ((x > s) ? x - s : s - x);
}
"""),
]


# Modules for spirv-as (Vulkan 1.1) whose instructions compute from constants alone: bitcasts of
# u32 words to f32 and f16, arithmetic and GLSL.std.450 functions of float constants, the inverse of
# a constant matrix, and float specialization constants.
SPIRV_ASSEMBLY = [
    """OpCapability Shader
OpCapability Float16
%1 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %arr ArrayStride 4
OpDecorate %Buf Block
OpMemberDecorate %Buf 0 Offset 0
OpMemberDecorate %Buf 1 Offset 16
OpMemberDecorate %Buf 1 ColMajor
OpMemberDecorate %Buf 1 MatrixStride 8
OpMemberDecorate %Buf 2 Offset 32
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %spec SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%v2float = OpTypeVector %float 2
%v2half = OpTypeVector %half 2
%mat2 = OpTypeMatrix %v2float 2
%uint_4 = OpConstant %uint 4
%arr = OpTypeArray %float %uint_4
%Buf = OpTypeStruct %arr %mat2 %v2float
%ptr_buf = OpTypePointer StorageBuffer %Buf
%ptr_f = OpTypePointer StorageBuffer %float
%ptr_m = OpTypePointer StorageBuffer %mat2
%ptr_v2 = OpTypePointer StorageBuffer %v2float
%int_0 = OpConstant %int 0
%int_1 = OpConstant %int 1
%int_2 = OpConstant %int 2
%int_3 = OpConstant %int 3
%bits = OpConstant %uint 0x3f800000
%hbits = OpConstant %uint 0x3c003c00
%one = OpConstant %float 1
%two = OpConstant %float 2
%four = OpConstant %float 4
%zero = OpConstant %float 0
%half_one = OpConstant %half 1
%col0 = OpConstantComposite %v2float %one %two
%col1 = OpConstantComposite %v2float %two %four
%m = OpConstantComposite %mat2 %col0 %col1
%spec = OpSpecConstant %float 0.5
%buf = OpVariable %ptr_buf StorageBuffer
%main = OpFunction %void None %fn
%entry = OpLabel
%b = OpBitcast %float %bits
%p0 = OpAccessChain %ptr_f %buf %int_0 %int_0
OpStore %p0 %b
%q = OpFDiv %float %one %zero
%p1 = OpAccessChain %ptr_f %buf %int_0 %int_1
OpStore %p1 %q
%l = OpExtInst %float %1 Log %zero
%s = OpFMul %float %l %spec
%p2 = OpAccessChain %ptr_f %buf %int_0 %int_2
OpStore %p2 %s
%h = OpBitcast %v2half %hbits
%hx = OpCompositeExtract %half %h 0
%hs = OpFAdd %half %hx %half_one
%hf = OpFConvert %float %hs
%p3 = OpAccessChain %ptr_f %buf %int_0 %int_3
OpStore %p3 %hf
%inv = OpExtInst %mat2 %1 MatrixInverse %m
%pm = OpAccessChain %ptr_m %buf %int_1
OpStore %pm %inv
%v = OpVectorTimesScalar %v2float %col0 %two
%pv = OpAccessChain %ptr_v2 %buf %int_2
OpStore %pv %v
OpReturn
OpFunctionEnd
""",
]


def spirv_seeds():
    """What glslangValidator makes of SPIRV_SHADERS, what spirv-opt -O makes of that, and what
    spirv-as makes of SPIRV_ASSEMBLY; those a tool refuses (or without the tool) are left out."""
    import subprocess
    import tempfile

    def run(args):
        try:
            return subprocess.run(args, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            return False

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    seeds = []
    with tempfile.TemporaryDirectory() as tmp:
        for n, (stage, language, source) in enumerate(SPIRV_SHADERS):
            src = os.path.join(tmp, f"shader{n}.{stage}")
            out = os.path.join(tmp, f"shader{n}.spv")
            with open(src, "w", encoding="utf-8") as f:
                f.write(source)
            args = ["glslangValidator", "-V", "-S", stage, "-o", out, src]
            if language == "hlsl":
                args[1:1] = ["-D", "-e", "main"]
            if not run(args):
                continue
            seeds.append(read(out))
            # The optimizer folds constants into the instructions that use them.
            optimized = os.path.join(tmp, f"shader{n}.opt.spv")
            if run(["spirv-opt", "-O", "--target-env=vulkan1.1", "-o", optimized, out]):
                seeds.append(read(optimized))
        for n, text in enumerate(SPIRV_ASSEMBLY):
            src = os.path.join(tmp, f"module{n}.spvasm")
            out = os.path.join(tmp, f"module{n}.spv")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text)
            if run(["spirv-as", "--target-env", "vulkan1.1", "-o", out, src]):
                seeds.append(read(out))
    return seeds


def main():
    target, shared, out_dir = sys.argv[1:4]
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    os.makedirs(out_dir, exist_ok=True)
    if target == "api":
        for data in api_seeds():
            write_bytes(out_dir, data)
        print(f"{len(api_seeds())} seeds in {out_dir}")
        return
    if target == "spirv":
        seeds = spirv_seeds()
        for data in seeds:
            write_bytes(out_dir, data)
        print(f"{len(seeds)} seeds in {out_dir}")
        return
    if target != "wgsl":
        return
    texts = list(conformance_cases(shared)) + list(spec_examples(shared))
    if 0 < limit < len(texts):
        texts = [texts[i * len(texts) // limit] for i in range(limit)]
    texts += list(deep_inputs())
    count = 0
    for text in texts:
        write(out_dir, text)
        count += 1
    print(f"{count} seeds in {out_dir}")


if __name__ == "__main__":
    main()
