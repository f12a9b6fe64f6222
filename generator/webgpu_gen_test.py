#!/usr/bin/env python3
"""Tests of the WebGPU generator: a method added to the description reaches every generated layer
(header, entry table, forwarders, name map and the native entry that calls the implementation),
with no hand-written file involved; the description's unserved entries keep no native entry."""

import copy
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import webgpu_c  # noqa: E402
import webgpu_model  # noqa: E402
import webgpu_native  # noqa: E402
import webgpu_native_utils  # noqa: E402

DESCRIPTION = os.path.join(HERE, "..", "src", "velt", "api", "webgpu.json")


def load_raw():
    with open(DESCRIPTION, encoding="utf-8") as f:
        return json.load(f)


def generate(raw, added_methods=0, added_locking=0):
    """Every output of the generator for the description `raw`. The model insists on the entry
    table's fixed shape; a test that adds methods widens it by as many."""
    saved = (webgpu_model.EXPECTED_SLOTS, webgpu_model.EXPECTED_METHODS,
             webgpu_model.EXPECTED_LOCKING)
    webgpu_model.EXPECTED_SLOTS += added_methods
    webgpu_model.EXPECTED_METHODS += added_methods
    webgpu_model.EXPECTED_LOCKING += added_locking
    try:
        model = webgpu_model.Model(copy.deepcopy(raw))
        outputs = {}
        outputs.update(webgpu_c.generate(model, "test"))
        outputs.update(webgpu_native.generate(model, "test"))
        outputs.update(webgpu_native_utils.generate(model, "test"))
        return model, outputs
    finally:
        (webgpu_model.EXPECTED_SLOTS, webgpu_model.EXPECTED_METHODS,
         webgpu_model.EXPECTED_LOCKING) = saved


def add_method(raw, object_name, method):
    for obj in raw["objects"]:
        if obj["name"] == object_name:
            obj["methods"].append(method)
            return
    raise AssertionError("no object %s" % object_name)


class AddedMethodTest(unittest.TestCase):
    """A method added to a pass encoder and one added to the device, as a new extension would."""

    @classmethod
    def setUpClass(cls):
        raw = load_raw()
        add_method(raw, "RenderPassEncoder",
                   ["SetShadingRate", "void",
                    [["rate", "uint32_t"], ["buffer", "Buffer"], ["format", "TextureFormat"],
                     ["bundles", "RenderBundle const*", {"length": "bundleCount"}],
                     ["bundleCount", "size_t"]]])
        add_method(raw, "Device",
                   ["CreateShadingRateView", "TextureView",
                    [["texture", "Texture", {"optional": True}], ["usage", "TextureUsage"]], "L"])
        cls.model, cls.outputs = generate(raw, added_methods=2, added_locking=1)
        _, cls.baseline = generate(load_raw())

    def test_header_and_table_have_the_new_entries(self):
        header = self.outputs["webgpu/webgpu.h"]
        self.assertIn("wgpuRenderPassEncoderSetShadingRate(", header)
        self.assertIn("wgpuDeviceCreateShadingRateView(", header)
        forwarders = self.outputs["velt/native/ProcForwarders_autogen.h"]
        self.assertIn("&ProcForwarders<Api>::RenderPassEncoderSetShadingRate,", forwarders)
        table = self.outputs["velt/native/ProcTable_autogen.cc"]
        self.assertIn("\"wgpuRenderPassEncoderSetShadingRate\"", table)
        self.assertIn("\"wgpuDeviceCreateShadingRateView\"", table)

    def test_forwarder_refuses_nulls_then_calls_the_native_entry(self):
        forwarders = self.outputs["velt/native/ProcForwarders_autogen.h"]
        start = forwarders.index("static void RenderPassEncoderSetShadingRate(")
        body = forwarders[start:forwarders.index("\n    }\n", start)]
        self.assertIn("if (renderPassEncoder == nullptr)", body)
        self.assertIn("if (buffer == nullptr)", body)
        self.assertIn("if (bundles == nullptr && bundleCount != 0)", body)
        self.assertIn("Api::template Call<ProcId::RenderPassEncoderSetShadingRate, void>("
                      "renderPassEncoder, rate, buffer, format, bundles, bundleCount);", body)
        start = forwarders.index("static WGPUTextureView DeviceCreateShadingRateView(")
        body = forwarders[start:forwarders.index("\n    }\n", start)]
        self.assertIn("Api::LockDevice(device)", body)

    def test_native_entry_is_declared_and_converts_each_argument_kind(self):
        declarations = self.outputs["velt/native/NativeEntries_autogen.h"]
        self.assertIn("struct NativeEntry<ProcId::RenderPassEncoderSetShadingRate> {\n"
                      "    static constexpr bool kServed = true;\n"
                      "    static void Call(WGPURenderPassEncoder renderPassEncoder, uint32_t rate, "
                      "WGPUBuffer buffer, WGPUTextureFormat format, WGPURenderBundle const * "
                      "bundles, size_t bundleCount);", declarations)
        source = self.outputs["velt/native/NativeEntries_autogen.cc"]
        # Scalars pass as they are, handles become native objects, arrays of handles arrays of
        # native objects and enums their wgpu:: type.
        self.assertIn("    FromAPI(renderPassEncoder)->APISetShadingRate(rate, FromAPI(buffer), "
                      "static_cast<wgpu::TextureFormat>(format), NativeHandleArray(bundles), "
                      "bundleCount);\n", source)
        # An object result goes back as a handle, flag sets as their wgpu:: type.
        self.assertIn("    return ToAPI(FromAPI(device)->APICreateShadingRateView(FromAPI(texture), "
                      "static_cast<wgpu::TextureUsage>(usage)));\n", source)

    def test_other_native_entries_stay_as_they_were(self):
        """Adding methods adds their own native entries and changes no other one."""
        for path in ("velt/native/NativeEntries_autogen.h", "velt/native/NativeEntries_autogen.cc"):
            lines = set(self.outputs[path].splitlines())
            missing = [line for line in self.baseline[path].splitlines() if line not in lines]
            self.assertEqual(missing, [], path)


class UnservedEntryTest(unittest.TestCase):

    def test_every_served_entry_of_the_description_has_a_native_entry(self):
        model, outputs = generate(load_raw())
        declarations = outputs["velt/native/NativeEntries_autogen.h"]
        source = outputs["velt/native/NativeEntries_autogen.cc"]
        for entry in model.entries:
            declared = "struct NativeEntry<ProcId::%s> {" % entry.id in declarations
            defined = " NativeEntry<ProcId::%s>::Call(" % entry.id in source
            served = entry.id not in model.unserved
            self.assertEqual(declared, served, entry.id)
            self.assertEqual(defined, served, entry.id)

    def test_an_unserved_entry_keeps_the_primary_template(self):
        raw = load_raw()
        raw["unserved entries"] = raw.get("unserved entries", []) + ["RenderPassEncoderDraw"]
        _, outputs = generate(raw)
        self.assertNotIn("NativeEntry<ProcId::RenderPassEncoderDraw>",
                         outputs["velt/native/NativeEntries_autogen.h"])
        self.assertNotIn("NativeEntry<ProcId::RenderPassEncoderDraw>",
                         outputs["velt/native/NativeEntries_autogen.cc"])
        # Its forwarder and slot stay: the slot logs that the entry is not implemented.
        self.assertIn("static void RenderPassEncoderDraw(",
                      outputs["velt/native/ProcForwarders_autogen.h"])

    def test_an_unserved_name_that_is_no_entry_is_refused(self):
        raw = load_raw()
        raw["unserved entries"] = ["RenderPassEncoderDrawEverything"]
        with self.assertRaisesRegex(ValueError, "RenderPassEncoderDrawEverything"):
            generate(raw)


def set_default(raw, structure, member_name, default):
    """Gives `member_name` of `structure` the extra 'default' (None removes it)."""
    for member in raw["structures"][structure]["members"]:
        if member[0] == member_name:
            if len(member) == 2:
                member.append({})
            if default is None:
                member[2].pop("default", None)
            else:
                member[2]["default"] = default
            return
    raise AssertionError("no member %s.%s" % (structure, member_name))


def init_macro(header, macro):
    start = header.index("#define %s " % macro)
    return header[start:header.index("\n\n", start)]


class InitMacroTest(unittest.TestCase):
    """Each structure's WGPU_*_INIT macro takes its members' defaults from the description."""

    def test_an_explicit_default_replaces_the_kinds_default(self):
        raw = load_raw()
        set_default(raw, "TextureDescriptor", "sampleCount", 4)
        set_default(raw, "TextureDescriptor", "dimension", "3D")
        set_default(raw, "TextureDescriptor", "usage", "CopyDst")
        set_default(raw, "SamplerDescriptor", "lodMaxClamp", 1000)
        set_default(raw, "BufferDescriptor", "mappedAtCreation", "TRUE")
        set_default(raw, "ComputePipelineDescriptor", "compute", "zero")
        set_default(raw, "MultisampleState", "mask", None)
        _, outputs = generate(raw)
        header = outputs["webgpu/webgpu.h"]
        texture = init_macro(header, "WGPU_TEXTURE_DESCRIPTOR_INIT")
        self.assertIn("/* sampleCount */ 4, ", texture)
        self.assertIn("/* dimension */ WGPUTextureDimension_3D, ", texture)
        self.assertIn("/* usage */ WGPUTextureUsage_CopyDst, ", texture)
        self.assertIn("/* lodMaxClamp */ 1000.0f, ",
                      init_macro(header, "WGPU_SAMPLER_DESCRIPTOR_INIT"))
        self.assertIn("/* mappedAtCreation */ WGPU_TRUE)",
                      init_macro(header, "WGPU_BUFFER_DESCRIPTOR_INIT"))
        self.assertIn("/* compute */ VELT_STRUCT_ZERO)",
                      init_macro(header, "WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT"))
        self.assertIn("/* mask */ 0, ", init_macro(header, "WGPU_MULTISAMPLE_STATE_INIT"))

    def test_defaults_that_fit_no_member_are_refused(self):
        cases = [
            ("TextureDescriptor", "dimension", "4D", "'4D' is no value of TextureDimension"),
            ("TextureDescriptor", "usage", "Everything", "'Everything' is no value of TextureUsage"),
            ("TextureDescriptor", "label", "x", "a string view takes no default"),
            ("TextureDescriptor", "viewFormats", 0, "a pointer or handle takes no default"),
            ("TexelCopyBufferInfo", "buffer", 0, "a pointer or handle takes no default"),
            ("TextureDescriptor", "size", "ones", "an embedded structure defaults to"),
            ("TextureDescriptor", "sampleCount", "NO_SUCH_CONSTANT", "is no value of uint32_t"),
            ("TextureDescriptor", "sampleCount", "WHOLE_SIZE", "is no value of uint32_t"),
            ("TextureDescriptor", "sampleCount", 1.5, "is no value of uint32_t"),
            ("TextureDescriptor", "sampleCount", 1 << 32, "is no value of uint32_t"),
            ("SamplerDescriptor", "maxAnisotropy", 65536, "is no value of uint16_t"),
            ("BufferDescriptor", "mappedAtCreation", 1, "a Bool defaults to TRUE or FALSE"),
        ]
        for structure, member, default, message in cases:
            with self.subTest(structure=structure, member=member, default=default):
                raw = load_raw()
                set_default(raw, structure, member, default)
                with self.assertRaisesRegex(ValueError, "%s.%s: .*%s" % (
                        structure, member, re.escape(message))):
                    generate(raw)

    def test_two_structures_with_one_macro_name_are_refused(self):
        raw = load_raw()
        raw["structures"]["Extent_3D"] = raw["structures"]["Extent3D"]
        with self.assertRaisesRegex(ValueError, "the same initializer macro WGPU_EXTENT_3D_INIT"):
            generate(raw)


if __name__ == "__main__":
    unittest.main()
