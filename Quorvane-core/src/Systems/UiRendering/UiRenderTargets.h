#pragma once
// What the screen and text passes share about one render target: its size, and binding
// the frame buffer's scene targets for UI. Main (render) thread only.
#include <cstdint>
#include <vector>

#include "Ui/Draw/UiDrawFrame.h"

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
class IShaderResourceBinding;
class IDeviceObject;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering::Systems {

// The frame buffer of a target (null stands for the swap chain).
Graphics::FrameBuffer* FrameBufferOf(const Ui::UiDrawTarget& target);
// Width and height of the target's colour texture, else of the swap chain; 0 when absent.
void UiTargetSize(const Ui::UiDrawTarget& target, uint32_t& width, uint32_t& height);
// One viewport over the whole target.
void SetFullViewport(uint32_t width, uint32_t height);
void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t width, uint32_t height);
// Binds the shared instance stream at slot 0; false when it does not exist.
bool BindInstanceStream();
// Sets a named variable of the binding when the binding has it; false when it has not.
bool SetBindingVariable(Graphics::IShaderResourceBinding* srb, bool pixelStage, const char* name,
                        Graphics::IDeviceObject* object);
// Clip mask 0 is the white stand-in, any other id that sprite slot's texture; false when
// the texture is missing. The binding need not have a "clipMask" variable.
bool BindClipMask(Graphics::IShaderResourceBinding* srb, uint32_t clipMask);
// Uploads a pass's paint contexts (kind 0 screen, 1 text); a frame without its own uploads
// the identity context, which every instance without a context reads.
bool UploadUiPaintContexts(uint8_t kind, bool present, const std::vector<float>& records);
// Instanced draw of one 4-vertex strip per instance.
void DrawQuads(uint32_t first, uint32_t count);

}  // namespace Oskeldar::Quorvane::Rendering::Systems
