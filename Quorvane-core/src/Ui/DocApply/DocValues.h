#pragma once
// A declaration's blocks as the value records that spawn, add and stage UI rows. Each
// produces the cells that the matching in-place writer (UiDocRows.h) writes for the same
// block, so a row looks the same whether it was added or rewritten.
#include "Ui/Documents/UiDoc.h"
#include "Ui/NodeRows/UiValues.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiTextSpans.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

// The placement block; the parent and the sprite stay 0.
UiElementValues PlacementValues(const UiDocDecl& decl);
UiCanvasValues CanvasValues(const UiDocCanvas& canvas);
UiBoxValues BoxValues(const UiDocBox& box);
UiFlexValues FlexValues(const UiDocContainer& container);
UiImageValues ImageValues(const UiDocDecl& decl);
UiModelValues ModelValues(const UiDocDecl& decl);
UiPaintValues PaintValues(const UiDocDecl& decl);
UiTextInputValues TextInputValues(const UiDocDecl& decl);
// The byte range is left 0.
UiInlineDesc InlineDesc(const UiDocDecl& decl);
// The byte range and the target are left 0.
UiTextSpanDesc SpanDesc(const UiDocSpanStyle& span);

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
