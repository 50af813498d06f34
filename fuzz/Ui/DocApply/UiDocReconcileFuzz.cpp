// Outside uidoc text applied to one store, fresh and by reconcile in turn (the store is
// emptied every 256 inputs): no crash, and a refusal leaves every UI table and the
// registry's names byte-identical, except the documented refused bulk commit of a fresh
// spawn. A successful apply is applied again by reconcile, which must spawn and delete
// nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"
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

std::vector<uint8_t> Dump() {
    std::vector<uint8_t> out;
    for (const char* t : kTables) {
        const Ecs::DoDB::TableHandle handle(t, std::strlen(t));
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        Ecs::DoDB::ListTableColumns(t, columns);
        const uint64_t rows = handle.RowCount();
        for (const auto& c : columns) {
            const auto view = handle.GetColumn(c.name.c_str());
            const auto* p = static_cast<const uint8_t*>(view.data);
            if (p) out.insert(out.end(), p, p + rows * view.width);
        }
        out.push_back(0xFF);
    }
    // Names as a set: a refusal gives parked names back, not necessarily into the same slots.
    std::vector<EntityNameEntry> names = EntityRegistry::Instance().Snapshot();
    std::sort(names.begin(), names.end(),
              [](const EntityNameEntry& a, const EntityNameEntry& b) { return a.name < b.name; });
    for (const EntityNameEntry& e : names) {
        out.insert(out.end(), e.name.begin(), e.name.end());
        for (int b = 0; b < 8; ++b) out.push_back(uint8_t(e.entityId >> (8 * b)));
    }
    return out;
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
    if (inputs % 256 == 0) EmptyStore();
    const bool fresh = inputs++ % 2 == 0;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<uint8_t> before = Dump();
    const UiDocApplyResult r = UiDoc::Apply(text, false, fresh);
    if (!r.ok) {
        if (!r.spawnedNames.empty()) std::abort();
        const bool commitRefused = r.message == "the store refused the document's rows after the canvas was cleared";
        if (!commitRefused && Dump() != before) std::abort();
        return 0;
    }
    if (r.canvas == 0) std::abort();
    const UiDocApplyResult again = UiDoc::Apply(text, false, false);
    if (!again.ok || again.spawnedCount != 0 || again.deletedCount != 0) std::abort();
    return 0;
}
