#pragma once
// Appending element quads to the instance stream: the paint context and its flags, and
// the batching of consecutive quads that share textures and a scissor rectangle. Main
// thread only.
#include <cstdint>
#include <vector>

#include "Ui/Draw/PaintContexts.h"
#include "Ui/Layout/InlineFragments.h"

namespace Oskeldar::Quorvane::Ui {

struct UiInstanceStream {
    std::vector<UiInstance>* instances = nullptr;
    std::vector<UiInstanceBatch>* batches = nullptr;
    UiSpriteSlotView slots;                   // valid only on the bindless path
    const PaintContextSet* contexts = nullptr;  // null: every context is the identity
    int32_t layer = 0;                          // UiDrawLayer of the quads appended now
};

// Appends the quad with texture id `texture` under `scissor` in paint context `context`;
// with a fragment entry (and the flat list's codes) one copy per line fragment, each at
// the fragment's packed rectangle. Joins the last batch when the textures, the clip mask
// and the scissor rectangle allow it and it holds the same layer.
void AppendUiInstance(const UiInstanceStream& stream, UiInstance instance, uint32_t texture, const UiScissor& scissor,
                      uint16_t context, const UiInlineFragmentSpan* fragment = nullptr,
                      const UiInlineFragmentCode* codes = nullptr);

}  // namespace Oskeldar::Quorvane::Ui
