// Snapshots of a canvas tree and their restore. A snapshot refers to entities by handle,
// since a restore creates new entities: each handle is rebound to the entity that
// replaces its old one, so parent and span-target links between records survive.
#include <unordered_set>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Host/Log.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

uint64_t HandleOf(uint64_t entity) { return entity ? EntityHandles::Instance().HandleOf(entity) : 0; }
uint64_t EntityOf(uint64_t handle) { return handle ? EntityHandles::Instance().EntityOf(handle) : 0; }

void Skip(std::vector<UiDocWarning>& warnings, const std::string& name, std::string text) {
    LogLine::BeginWarn() << text;
    warnings.push_back({0, name, std::move(text)});
}

}  // namespace

namespace {

// Fills a record that is still as default-constructed; records are large, so the
// snapshot fills its own in place.
void CaptureElementInto(uint64_t e, UiCapturedElement& c) {
    const UiDocStateSlots& slots = StateSlots();
    UiStore::ReadElementRow(e, c.rows, c.parent);
    c.name = EntityRegistry::Instance().NameOf(e);
    c.tags = UiStore::ReadTags(UiTables::kElement, e);
    c.parentHandle = HandleOf(c.parent);
    c.hasText = UiStore::ReadTextRow(e, c.rows);
    if (UiTextEntry* entry = UiTextStore::FindEntry(e)) {
        c.hasContent = true;
        c.localized = entry->localized;
        c.content = entry->source;
    }
    c.hasFlex = UiStore::ReadFlexRow(e, c.rows.container);
    c.hasBox = UiStore::ReadBoxRow(e, c.rows.box);
    c.hasViewport = UiStore::ReadViewportRow(e, c.camera, c.rate);
    c.hasSpan = UiStore::ReadTextSpan(e, c.span);
    c.hasInline = UiStore::ReadInline(e, c.inlineItem);
    c.hasVector = UiStore::ReadVectorRow(e, c.vectorFit);
    if (c.hasVector && slots.vectorDataOf) slots.vectorDataOf(e, c.vector, c.vectorSource);
    c.hasInput = UiStore::ReadTextInputRow(e, c.inputBits, c.inputColour, c.placeholderColour);
    if (c.hasInput) {
        c.hasInputStyle = slots.readInputStyle && slots.readInputStyle(e, c.inputStyle);
        if (slots.inputTextsOf) slots.inputTextsOf(e, c.inputValue, c.placeholder);
    }
    c.hasImage = UiStore::ReadImageRow(e, c.fit, c.fitpos);
    if (c.hasImage) UiImageState::Instance().GetSource(e, c.imageSource);
    c.hasModel = UiStore::ReadModelRow(e, c.stage, c.playback);
    if (c.hasModel && slots.modelSourceOf) slots.modelSourceOf(e, c.modelSource);
    c.hasPaint = UiStore::ReadPaintRow(e, c.transform, c.origin);
    if (c.hasPaint && slots.paintDataOf) c.paint = slots.paintDataOf(e);
    // A texture slot does not survive a restore.
    if (c.hasImage || c.hasVector || c.hasModel) c.rows.sprite = 0;
    c.targetHandle = c.hasSpan ? HandleOf(c.span.target) : 0;
}

}  // namespace

UiCapturedElement CaptureElement(uint64_t e) {
    UiCapturedElement c;
    CaptureElementInto(e, c);
    return c;
}

void CaptureCanvas(uint64_t entity, std::vector<UiDocCaptured>& snapshot) {
    snapshot.clear();
    if (entity == 0 || !UiStore::HasUiNode(entity)) return;
    std::vector<uint64_t> tree;
    UiStore::CollectSubtree(entity, tree);
    // Records are large: fill each in place rather than moving it into a growing list.
    snapshot.reserve(tree.size());
    for (uint64_t e : tree) {
        UiDocCaptured& r = snapshot.emplace_back();
        r.handle = HandleOf(e);
        r.isCanvas = UiStore::HasUiCanvas(e);
        if (r.isCanvas) {
            UiStore::ReadCanvasRow(e, r.canvas);
            r.name = EntityRegistry::Instance().NameOf(e);
            r.canvasTags = UiStore::ReadTags(UiTables::kCanvas, e);
        } else {
            CaptureElementInto(e, r.element);
            r.name = r.element.name;
        }
    }
}

void DestroyCaptured(const std::vector<UiDocCaptured>& snapshot) {
    std::vector<uint64_t> live;
    for (const UiDocCaptured& r : snapshot)
        if (const uint64_t e = EntityOf(r.handle)) live.push_back(e);
    if (!live.empty()) UiStore::ReleaseEntities(live, false);
}

void RestoreElementRows(uint64_t e, const UiCapturedElement& c) {
    const UiDocStateSlots& slots = StateSlots();
    if (c.hasText) UiStore::AddUiText(e, TextValues(c.rows));
    if (c.hasSpan) {
        UiTextSpanDesc span = c.span;
        span.target = EntityOf(c.targetHandle);
        UiStore::SpawnTextSpan(e, span);
    }
    if (c.hasInline) UiStore::SpawnInline(e, c.inlineItem);
    if (c.hasContent) UiTextStore::Upsert(e, c.localized, c.content);
    if (c.hasFlex) UiStore::AddUiFlex(e, FlexValues(c.rows.container));
    if (c.hasBox) UiStore::AddUiBox(e, BoxValues(c.rows.box));
    if (c.hasViewport) UiStore::AddUiViewport(e, UiViewportValues{c.camera, c.rate});
    if (c.hasVector) {
        UiStore::AddUiVector(e, UiVectorValues{UiEncode::VectorAspect(c.vectorFit)});
        if (slots.setVectorData) slots.setVectorData(e, c.vector, c.vectorSource);
    }
    if (c.hasPaint) {
        UiDocDecl paint;
        paint.transform = c.transform;
        paint.origin = c.origin;
        UiStore::AddUiPaint(e, PaintValues(paint));
        if (slots.setPaintData) slots.setPaintData(e, c.paint);
        UiDocDecl has;
        has.transform = c.transform;
        has.paint = c.paint ? std::make_shared<UiPaintData>(*c.paint) : nullptr;
        WritePaintHas(e, has);
    }
    if (c.hasInput) {
        UiTextInputValues v;
        v.flags = c.inputBits;
        std::copy(c.inputColour, c.inputColour + 4, v.textColour);
        std::copy(c.placeholderColour, c.placeholderColour + 4, v.placeholderColour);
        if (slots.configureInput)
            slots.configureInput(e, v, c.inputStyle, c.inputValue, c.placeholder);
        else
            UiStore::AddUiTextInput(e, v);
    }
    if (c.hasModel) {
        UiDocDecl model;
        model.stage = c.stage;
        model.playback = c.playback;
        UiStore::AddUiModel(e, ModelValues(model));
        if (slots.setModelSource) slots.setModelSource(e, c.modelSource);
    }
    if (c.hasImage) {
        UiDocDecl image;
        image.fit = c.fit;
        image.fitpos = c.fitpos;
        UiStore::AddUiImage(e, ImageValues(image));
        UiImageState::Instance().SetSource(e, c.imageSource);
    }
}

uint64_t RestoreCaptured(const UiDocCaptured& r, std::vector<UiDocWarning>& warnings) {
    const uint64_t e = AllocateEntityId1();
    if (e == 0) {
        Skip(warnings, r.name, "[Ui] restore failed: no entity id available");
        return 0;
    }
    if (r.isCanvas) {
        if (UiStore::SpawnCanvasRow(e, CanvasValues(r.canvas), r.canvasTags) < 0) {
            Skip(warnings, r.name, "[Ui] restore of canvas '" + r.name + "' was refused by the store");
            return 0;
        }
    } else {
        UiElementValues v = PlacementValues(r.element.rows);
        v.parent = EntityOf(r.element.parentHandle);
        if (UiStore::SpawnElementRow(e, v, r.element.tags) < 0) {
            Skip(warnings, r.name, "[Ui] restore of element '" + r.name + "' was refused by the store");
            return 0;
        }
    }
    if (!r.name.empty()) EntityRegistry::Instance().SetName(e, r.name);
    if (!r.isCanvas) RestoreElementRows(e, r.element);
    EntityHandles::Instance().Rebind(r.handle, e);
    return e;
}

void RestoreCanvas(uint64_t canvas, const std::vector<UiDocCaptured>& snapshot, std::vector<UiDocWarning>& warnings) {
    if (canvas != 0 && UiStore::HasUiCanvas(canvas)) {
        std::vector<UiDocCaptured> present;
        CaptureCanvas(canvas, present);
        DestroyCaptured(present);
        UiHierarchy::Update();
    }
    // A record whose parent in this snapshot was not restored is skipped too: restoring it
    // without a parent would leave a root of no canvas holding its name.
    std::unordered_set<uint64_t> lost;
    std::vector<uint64_t> restored(snapshot.size(), 0);
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const UiDocCaptured& r = snapshot[i];
        if (!r.isCanvas && r.element.parentHandle && lost.count(r.element.parentHandle)) {
            Skip(warnings, r.name, "[Ui] restore of element '" + r.name + "' was skipped: its parent was not restored");
            lost.insert(r.handle);
            continue;
        }
        restored[i] = RestoreCaptured(r, warnings);
        if (restored[i] == 0) lost.insert(r.handle);
    }
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const UiCapturedElement& c = snapshot[i].element;
        if (restored[i] == 0 || snapshot[i].isCanvas || !c.hasSpan || c.targetHandle == 0) continue;
        const uint64_t target = EntityOf(c.targetHandle);
        if (target == 0) continue;
        UiTextSpanDesc span = c.span;
        span.target = target;
        UiStore::WriteTextSpan(restored[i], span);
    }
    UiHierarchy::Update();
    if (!restored.empty()) UiDirtyCanvases::Mark(restored[0]);
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
