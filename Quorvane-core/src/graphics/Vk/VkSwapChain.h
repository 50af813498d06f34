#pragma once
// What the window swap chain tells beyond ISwapChain (tests and the present step use it).
#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Graphics {

class ISwapChainVk : public ISwapChain {
public:
    // How many Vulkan swap chains were created so far (1 after creation; recreation on a
    // resize, a lost surface or a change of sync interval adds one).
    virtual Uint32 GetCreationCount() const = 0;
    virtual bool IsVSyncActive() const = 0;
};

}  // namespace Oskeldar::Quorvane::Graphics
