// The object factories the two Direct3D devices share: each makes the
// backend's class of the object, named by `Types` (an ObjectTypes). Each
// backend's device derives from DeviceWithFactories<its types> and
// instantiates it once, in its own .cc, where the types are complete.
#ifndef VELT_NATIVE_D3D_DEVICEFACTORIESD3D_H_
#define VELT_NATIVE_D3D_DEVICEFACTORIESD3D_H_

#include <memory>
#include <utility>
#include <vector>

#include "velt/native/d3d/DeviceD3D.h"

namespace velt::native::d3d {

// The classes of one backend, as DeviceWithFactories names them.
template <typename DeviceT,
          typename CommandBufferT,
          typename TextureT,
          typename TextureViewT,
          typename BindGroupT,
          typename QuerySetT,
          typename PipelineLayoutT,
          typename ShaderModuleT,
          typename ComputePipelineT,
          typename RenderPipelineT>
struct ObjectTypes {
    using Device = DeviceT;
    using CommandBuffer = CommandBufferT;
    using Texture = TextureT;
    using TextureView = TextureViewT;
    using BindGroup = BindGroupT;
    using QuerySet = QuerySetT;
    using PipelineLayout = PipelineLayoutT;
    using ShaderModule = ShaderModuleT;
    using ComputePipeline = ComputePipelineT;
    using RenderPipeline = RenderPipelineT;
};

// The ObjectTypes of the Direct3D backend in whose namespace it is written:
// its Device (declared before), then its classes of the same names as
// ObjectTypes' members (declared by it when not yet).
#define VELT_D3D_BACKEND_OBJECT_TYPES                                                    \
    ::velt::native::d3d::ObjectTypes<Device, class CommandBuffer, class Texture,         \
                                     class TextureView, class BindGroup, class QuerySet, \
                                     class PipelineLayout, class ShaderModule,           \
                                     class ComputePipeline, class RenderPipeline>

// Implements the creation hooks once for both backends. Each one calls a static function of the
// matching class in `Types` and widens the resulting Ref to the base class the frontend expects.
// Types::Device has to derive from this template with the same `Types`, or the cast in ToBackend
// would not hold. Where creation can fail, VELT_TRY_ASSIGN passes the error on; command buffers,
// texture views and uninitialised pipelines are returned directly.
template <typename Types>
class DeviceWithFactories : public Device {
  public:
    using Device::Device;

  protected:
    ResultOrError<Ref<CommandBufferBase>> CreateCommandBuffer(
        CommandEncoder* encoder,
        const CommandBufferDescriptor* descriptor) override;
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override;
    ResultOrError<Ref<TextureViewBase>> CreateTextureViewImpl(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor) override;
    ResultOrError<Ref<BindGroupBase>> CreateBindGroupImpl(
        const BindGroupDescriptor* descriptor) override;
    ResultOrError<Ref<QuerySetBase>> CreateQuerySetImpl(
        const QuerySetDescriptor* descriptor) override;
    ResultOrError<Ref<PipelineLayoutBase>> CreatePipelineLayoutImpl(
        const Unpacked<PipelineLayoutDescriptor>& descriptor) override;
    // The only hook that also takes ownership of an argument: `program` arrives by value and is
    // moved on to the backend's module.
    ResultOrError<Ref<ShaderModuleBase>> CreateShaderModuleImpl(
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages) override;
    // The pipeline comes back before its initialisation, which is a separate step; the
    // asynchronous path runs it through InitializeComputePipelineAsyncImpl.
    ResultOrError<Ref<ComputePipelineBase>> CreateUninitializedComputePipelineImpl(
        const ComputePipelineDescriptor* descriptor) override;
    ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipelineImpl(
        const Unpacked<RenderPipelineDescriptor>& descriptor) override;

  private:
    // A static downcast with no run-time check. It compiles only where Types::Device is complete,
    // which is why the template is instantiated in the backend's own source file. The qualified
    // name matters, as plain Device means the shared base here.
    typename Types::Device* ToBackend() { return static_cast<typename Types::Device*>(this); }
};

template <typename Types>
ResultOrError<Ref<CommandBufferBase>> DeviceWithFactories<Types>::CreateCommandBuffer(
    CommandEncoder* encoder,
    const CommandBufferDescriptor* descriptor) {
    // The backend's Create is given the encoder and not the device, so ToBackend is not needed. It
    // yields an object and not a result, so no error can arise at this step.
    return Ref<CommandBufferBase>(Types::CommandBuffer::Create(encoder, descriptor));
}

template <typename Types>
ResultOrError<Ref<TextureBase>> DeviceWithFactories<Types>::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    Ref<typename Types::Texture> texture;
    // On failure this line returns the error from the function, so the return below runs only with
    // a texture in hand.
    VELT_TRY_ASSIGN(texture, Types::Texture::Create(ToBackend(), descriptor));
    // Moving hands over the reference already held instead of adding one and dropping the other.
    return Ref<TextureBase>(std::move(texture));
}

template <typename Types>
ResultOrError<Ref<TextureViewBase>> DeviceWithFactories<Types>::CreateTextureViewImpl(
    TextureBase* texture,
    const Unpacked<TextureViewDescriptor>& descriptor) {
    // The view is made from its texture alone, without the device, and its Create has no error to
    // pass on.
    return Ref<TextureViewBase>(Types::TextureView::Create(texture, descriptor));
}

template <typename Types>
ResultOrError<Ref<BindGroupBase>> DeviceWithFactories<Types>::CreateBindGroupImpl(
    const BindGroupDescriptor* descriptor) {
    Ref<typename Types::BindGroup> bindGroup;
    // The backend's bind group creation may fail, and its error leaves the function here
    // unchanged.
    VELT_TRY_ASSIGN(bindGroup, Types::BindGroup::Create(ToBackend(), descriptor));
    return Ref<BindGroupBase>(std::move(bindGroup));
}

template <typename Types>
ResultOrError<Ref<QuerySetBase>> DeviceWithFactories<Types>::CreateQuerySetImpl(
    const QuerySetDescriptor* descriptor) {
    Ref<typename Types::QuerySet> querySet;
    // As with textures, the backend's Create receives the concrete device, and its error is
    // returned before the Ref is widened.
    VELT_TRY_ASSIGN(querySet, Types::QuerySet::Create(ToBackend(), descriptor));
    return Ref<QuerySetBase>(std::move(querySet));
}

template <typename Types>
ResultOrError<Ref<PipelineLayoutBase>> DeviceWithFactories<Types>::CreatePipelineLayoutImpl(
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    Ref<typename Types::PipelineLayout> layout;
    // The local has the backend's own type because that is what Create yields; it becomes a base
    // Ref only once creation has succeeded.
    VELT_TRY_ASSIGN(layout, Types::PipelineLayout::Create(ToBackend(), descriptor));
    return Ref<PipelineLayoutBase>(std::move(layout));
}

template <typename Types>
ResultOrError<Ref<ShaderModuleBase>> DeviceWithFactories<Types>::CreateShaderModuleImpl(
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    Ref<typename Types::ShaderModule> module;
    // `program` is moved because this is its last use. `compilationMessages` is passed through as
    // the caller's own pointer, so anything the backend writes there reaches the caller even
    // though this function never looks at it.
    VELT_TRY_ASSIGN(module, Types::ShaderModule::Create(ToBackend(), descriptor, internalExtensions,
                                                        std::move(program), compilationMessages));
    return Ref<ShaderModuleBase>(std::move(module));
}

template <typename Types>
ResultOrError<Ref<ComputePipelineBase>>
DeviceWithFactories<Types>::CreateUninitializedComputePipelineImpl(
    const ComputePipelineDescriptor* descriptor) {
    // There is no VELT_TRY, since CreateUninitialized returns the object itself; failures that
    // need real compilation work belong to the later initialisation.
    return Ref<ComputePipelineBase>(
        Types::ComputePipeline::CreateUninitialized(ToBackend(), descriptor));
}

template <typename Types>
ResultOrError<Ref<RenderPipelineBase>>
DeviceWithFactories<Types>::CreateUninitializedRenderPipelineImpl(
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    // Works like the compute version, except that the descriptor is handed on in its unpacked
    // form.
    return Ref<RenderPipelineBase>(
        Types::RenderPipeline::CreateUninitialized(ToBackend(), descriptor));
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_DEVICEFACTORIESD3D_H_
