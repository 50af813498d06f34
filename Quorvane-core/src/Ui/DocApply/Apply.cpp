// The one door through which uidoc text becomes UI entities: parse, check the canvas
// name, hand the document to fresh spawn or to reconcile by name, and the tail both
// share once every row is in the store. An apply refuses before it touches the store.
#include "Ecs/EntityRegistry.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

constexpr uint32_t kRedrawUiDocument = 0x20;

UiDocApplyResult Refuse(std::string message, uint32_t line) {
    UiDocApplyResult r;
    r.message = std::move(message);
    r.line = line;
    return r;
}

}  // namespace

std::string PrintForm(std::string_view program, const UiDocWarning& w) {
    std::string out(program);
    out += ": uidoc line " + std::to_string(w.line) + ": ";
    out += w.name + ": " + w.message;
    return out;
}

std::string LogForm(std::string_view asset, const UiDocWarning& w) {
    std::string out = "[UiDoc] ";
    out.append(asset);
    out += ": line " + std::to_string(w.line) + ": " + w.name + ": " + w.message;
    return out;
}

void LogWarning(std::string_view asset, const UiDocWarning& w) { LogLine::BeginWarn() << LogForm(asset, w); }

UiDocApplyResult Apply(std::string_view text, bool capture, bool fresh) {
    const UiDocParse doc = Parse(text);
    if (!doc.ok) return Refuse(doc.message, doc.line);
    return ApplyParsed(doc, capture, fresh);
}

UiDocApplyResult ApplyParsed(const UiDocParse& doc, bool capture, bool fresh) {
    if (doc.declarations.empty() || !doc.declarations[0].is_canvas) return Refuse("the document has no canvas", 0);
    const UiDocDecl& canvasDecl = doc.declarations[0];
    const uint64_t canvas = EntityRegistry::Instance().FindByName(canvasDecl.name);
    if (canvas != 0 && !UiStore::HasUiCanvas(canvas))
        return Refuse("'" + canvasDecl.name + "' already names an entity that is not a UiCanvas", canvasDecl.line);
    return fresh ? SpawnFresh(doc, canvas, capture, UiDocApplyResult{})
                 : Reconcile(doc, canvas, capture, UiDocApplyResult{});
}

void FinishApply(const UiDocParse& doc, const std::vector<uint64_t>& entities, uint64_t canvas, bool capture,
                 UiDocApplyResult& result, bool markCanvas) {
    ResolveSpanTargets(doc, entities, result.warnings);
    UiHierarchy::Update();
    if (markCanvas) UiDirtyCanvases::Mark(canvas);
    if (capture) CaptureCanvas(canvas, result.after);
    result.ok = true;
    result.canvas = canvas;
    JobScheduler::RequestRedraw(kRedrawUiDocument);
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
