/*
 * Adds one quad to the shared instance list and keeps the batch list in step. The quad gets its
 * context and flags, then the last batch is extended or a new one opened, and the number of pushed
 * instances is added to it. Only the last batch is compared, so append order is kept.
 */
#include "Ui/Draw/UiInstances.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

// Id 0 passes without a lookup; any other id must lie inside the table and have a non-zero slot.
bool ReachableBindless(const UiSpriteSlotView& slots, uint32_t texture) {
    return texture == 0 || (slots.slots && texture < slots.count && slots.slots[texture] != 0);
}

bool SameScissor(const UiScissor& a, const UiScissor& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

void AppendUiInstance(const UiInstanceStream& s, UiInstance instance, uint32_t texture, const UiScissor& scissor,
                      uint16_t context, const UiInlineFragmentSpan* fragment, const UiInlineFragmentCode* codes) {
    instance.context = context;
    if (PaintContextSet::IsTransformed(s.contexts, context)) instance.flags |= kUiInstanceUnsnapped;
    const uint32_t mask =
        (s.contexts && context != 0 && context < s.contexts->table.size()) ? s.contexts->table[context].maskId : 0;
    const bool bindless = s.slots.valid && ReachableBindless(s.slots, texture) && ReachableBindless(s.slots, mask);

    std::vector<UiInstanceBatch>& batches = *s.batches;
    std::vector<UiInstance>& out = *s.instances;
    const UiInstanceBatch* last = batches.empty() ? nullptr : &batches.back();
    // A bindless batch ignores texture and mask, so quads with textures 5 and 9 can share it;
    // otherwise they need separate batches.
    const bool joins = last && last->layer == s.layer && last->bindless == bindless && SameScissor(last->scissor, scissor) &&
                       (bindless || (last->texture == texture && last->clipMask == mask));
    if (!joins) {
        UiInstanceBatch b;
        b.texture = bindless ? 0 : texture;
        b.first = uint32_t(out.size());
        b.count = 0;
        b.bindless = bindless;
        b.scissor = scissor;
        b.clipMask = bindless ? 0 : mask;
        b.layer = s.layer;
        batches.push_back(b);
    }
    uint32_t added = 0;
    if (fragment && codes) {
        for (uint32_t i = 0; i < fragment->codeCount; ++i) {
            // With firstCode 4 and codeCount 3, codes 4 to 6 give three instances.
            const UiInlineFragmentCode& c = codes[fragment->firstCode + i];
            UiInstance piece = instance;
            piece.x = c.x, piece.y = c.y, piece.w = c.width, piece.h = c.height;
            out.push_back(piece);
            ++added;
        }
    } else {
        out.push_back(instance);
        added = 1;
    }
    batches.back().count += added;
}

}  // namespace Oskeldar::Quorvane::Ui
