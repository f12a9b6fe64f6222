// The replay of an ExecuteBundles command both Direct3D backends' render
// pass recorders share.
#ifndef VELT_NATIVE_D3D_RENDERBUNDLEREPLAYD3D_H_
#define VELT_NATIVE_D3D_RENDERBUNDLEREPLAYD3D_H_

#include <cstdint>

#include "velt/native/Commands.h"
#include "velt/native/Error.h"
#include "velt/native/RenderBundle.h"

namespace velt::native::d3d {

// Takes the ExecuteBundles command next in `commands` and runs each bundle's
// commands, from the start of its stream, through `encode(iterator, type)`
// (a MaybeError), bundle by bundle in order. The first error ends it.
template <typename EncodeRenderCommand>
MaybeError ReplayRenderBundles(CommandIterator* commands, EncodeRenderCommand&& encode) {
    auto* cmd = commands->NextCommand<ExecuteBundlesCmd>();
    RenderBundleRef* bundles = commands->NextData<RenderBundleRef>(cmd->count);
    for (uint32_t i = 0; i < cmd->count; ++i) {
        CommandIterator* bundleCommands = bundles[i]->GetCommands();
        bundleCommands->Reset();
        Command bundleType;
        while (bundleCommands->NextCommandId(&bundleType)) {
            VELT_TRY(encode(bundleCommands, bundleType));
        }
    }
    return {};
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_RENDERBUNDLEREPLAYD3D_H_
