// Outside uidoc text through the parser and, when it parses, through the document facts
// and shape (one chunk inline against worker count + 1 chunks on two workers: every
// result must agree) and WriteElement of every declaration onto fresh entities of one
// store, which is emptied every 256 inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* const kTables[] = {"UiCanvas", "UiElement", "UiBox",      "UiFlex",     "UiImage",  "UiModel", "UiPaint",
                               "UiText",   "UiTextInput", "UiVector", "UiViewport", "UiTextSpan", "UiInline"};

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

void Boot() {
    if (!Ecs::DoDB::EnsureRuntime()) std::abort();
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
    if (!ApplyManifestAtBoot(1, 0x01).applied) std::abort();
    JobScheduler::Init(2);
}

void EmptyStore() {
    for (const char* t : kTables) dodb_table_clear(t, std::strlen(t));
    EntityRegistry::Instance().Clear();
    EntityHandles::Instance().Clear();
    UiTextStore::Clear();
}

void Same(bool equal) {
    if (!equal) std::abort();
}

void CompareFacts(const UiDocFacts& a, const UiDocFacts& b) {
    Same(a.parent == b.parent && a.flags == b.flags && a.pieceLength == b.pieceLength && a.nameLength == b.nameLength &&
         a.nameHash == b.nameHash && a.order == b.order && a.paragraphText == b.paragraphText &&
         a.hasParagraphText == b.hasParagraphText && a.offset == b.offset && a.length == b.length &&
         a.depth == b.depth && a.shapeOk == b.shapeOk);
    for (uint32_t i = 0; i < a.parent.size(); ++i) Same(a.Piece(i) == b.Piece(i) && a.Name(i) == b.Name(i));
    Same(a.order.size() == a.parent.size());
}

}  // namespace

// The documents' text styles load fontconfig's configuration, which keeps blocks where
// LeakSanitizer does not look until it is destroyed at exit; libFuzzer's leak check after
// an input sees them unreached. Every frame of those blocks is inside libfontconfig.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (Boot(), true);
    static uint32_t inputs = 0;
    (void)booted;
    if (inputs++ % 256 == 0) EmptyStore();

    const UiDocParse doc = UiDoc::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc.ok) return 0;

    UiDocFacts inline1;
    UiDoc::SizeFacts(inline1, uint32_t(doc.declarations.size()), 1);
    UiDoc::FactsRange(doc, 0, inline1);
    UiDoc::ShapeDocument(inline1);
    UiDocFacts parallel;
    JobScheduler::Wait(UiDoc::SubmitShape(doc, parallel));
    Same(parallel.chunkText.size() == 3);
    CompareFacts(inline1, parallel);

    std::vector<uint64_t> entities(doc.declarations.size(), 0);
    std::vector<UiDocWarning> warnings;
    for (uint32_t i = 0; i < doc.declarations.size(); ++i) {
        const UiDocDecl& d = doc.declarations[i];
        entities[i] = AllocateEntityId1();
        if (d.is_canvas) {
            UiStore::SpawnCanvasRow(entities[i], UiDoc::CanvasValues(d.canvas), 0);
            continue;
        }
        UiElementValues v = UiDoc::ElementValues(d, entities[i]);
        v.parent = d.parent < i ? entities[d.parent] : 0;
        UiStore::SpawnElementRow(entities[i], v, 0);
    }
    for (uint32_t i = 1; i < doc.declarations.size(); ++i) UiDoc::WriteElement(entities[i], doc, i, parallel, warnings);
    UiDoc::ResolveSpanTargets(doc, entities, warnings);
    for (const UiDocWarning& w : warnings) Same(!w.message.empty());
    return 0;
}
