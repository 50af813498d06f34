#pragma once
// Textures whose staged replacement waits for a safe point to be swapped in. The frame
// drawing empties the queue before it draws anything, the draw decision draws a full frame
// while it is not empty, and a texture being destroyed takes itself out. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

struct Texture;

namespace TextureSwapQueue {
// Appends the texture unless it is already queued; null is ignored.
void Queue(Texture* texture);
// Swaps every queued texture's pending image in, in queue order, then empties the queue.
void Apply();
// Takes the texture out of the queue; a null or unqueued texture changes nothing.
void Remove(Texture* texture);
uint32_t Count();
}  // namespace TextureSwapQueue

}  // namespace Oskeldar::Quorvane::Graphics
