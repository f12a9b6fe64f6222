// The input layout of a render pipeline in both Direct3D backends: one
// "TEXCOORD" element per used attribute location, in location order.
// D3D11_INPUT_ELEMENT_DESC and D3D12_INPUT_ELEMENT_DESC have the same fields,
// so one template fills either.
#ifndef VELT_NATIVE_D3D_INPUTLAYOUTD3D_H_
#define VELT_NATIVE_D3D_INPUTLAYOUTD3D_H_

#include <windows.h>

#include <cstdint>
#include <vector>

#include "velt/native/BitSetIterator.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/d3d/UtilsD3D.h"

namespace velt::native::d3d {

// `perVertex` and `perInstance` are the backend's input classifications; an
// instance-stepped buffer steps once per instance.
template <typename ElementDesc, typename Classification>
std::vector<ElementDesc> MakeInputElements(const RenderPipelineBase& pipeline,
                                           Classification perVertex,
                                           Classification perInstance) {
    std::vector<ElementDesc> elements;
    for (uint32_t location : IterateBitSet(pipeline.GetAttributeLocationsUsed())) {
        const VertexAttributeInfo& attribute = pipeline.GetAttribute(location);
        const VertexBufferInfo& buffer = pipeline.GetVertexBuffer(attribute.vertexBufferSlot);
        ElementDesc element = {};
        element.SemanticName = "TEXCOORD";
        element.SemanticIndex = location;
        element.Format = ToDXGIVertexFormat(attribute.format);
        element.InputSlot = attribute.vertexBufferSlot;
        element.AlignedByteOffset = static_cast<UINT>(attribute.offset);
        const bool perInstanceData = buffer.stepMode == wgpu::VertexStepMode::Instance;
        element.InputSlotClass = perInstanceData ? perInstance : perVertex;
        element.InstanceDataStepRate = perInstanceData ? 1 : 0;
        elements.push_back(element);
    }
    return elements;
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_INPUTLAYOUTD3D_H_
