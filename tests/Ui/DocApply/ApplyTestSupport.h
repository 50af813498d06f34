#pragma once
// Declarations of a parsed document written onto entities of the real UI tables: the
// canvas and element rows spawned the way the row layer spawns them, then WriteElement
// for every declaration; and a dump of every UI table and of the registry's names.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiTextStore.h"

namespace docapplytest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

// Entities by declaration name, kept across documents so that a name re-declared in a
// later document is written onto the entity it had.
struct Scene {
    std::map<std::string, uint64_t> entities;
    std::vector<UiDocWarning> warnings;
    UiDocParse doc;
    UiDocFacts facts;

    uint64_t operator[](const std::string& name) const {
        const auto it = entities.find(name);
        return it == entities.end() ? 0 : it->second;
    }

    // Parses, spawns what is new (registering its name) and writes every declaration.
    bool Write(const std::string& text) {
        doc = UiDoc::Parse(text);
        EXPECT_TRUE(doc.ok) << doc.line << ": " << doc.message;
        if (!doc.ok) return false;
        warnings.clear();
        UiDoc::ComputeFacts(doc, facts);
        std::vector<uint64_t> byIndex(doc.declarations.size(), 0);
        for (uint32_t i = 0; i < doc.declarations.size(); ++i) {
            const UiDocDecl& d = doc.declarations[i];
            uint64_t& e = entities[d.name];
            if (e == 0) {
                e = AllocateEntityId1();
                EntityRegistry::Instance().SetName(e, d.name);
                if (d.is_canvas) {
                    EXPECT_GE(UiStore::SpawnCanvasRow(e, UiDoc::CanvasValues(d.canvas), 0), 0);
                } else {
                    UiElementValues v = UiDoc::ElementValues(d, e);
                    v.parent = byIndex[d.parent];
                    EXPECT_GE(UiStore::SpawnElementRow(e, v, 0), 0) << d.name;
                }
            }
            byIndex[i] = e;
        }
        for (uint32_t i = 1; i < doc.declarations.size(); ++i) UiDoc::WriteElement(byIndex[i], doc, i, facts, warnings);
        UiDoc::ResolveSpanTargets(doc, byIndex, warnings);
        return true;
    }

    std::string WarningsText() const {
        std::string out;
        for (const UiDocWarning& w : warnings) out += std::to_string(w.line) + " " + w.name + ": " + w.message + "\n";
        return out;
    }
};

// Every cell of every UI table, then every registered name with its entity.
inline std::vector<uint8_t> DumpStore() {
    std::vector<uint8_t> out;
    for (const std::string& t : uirowstest::UiTableNames()) {
        const std::vector<uint8_t> cells = noderowstest::TableCells(t.c_str());
        out.insert(out.end(), t.begin(), t.end());
        out.insert(out.end(), cells.begin(), cells.end());
    }
    for (const EntityNameEntry& e : EntityRegistry::Instance().Snapshot()) {
        out.insert(out.end(), e.name.begin(), e.name.end());
        for (int b = 0; b < 8; ++b) out.push_back(uint8_t(e.entityId >> (8 * b)));
    }
    return out;
}

// Empty UI tables, no names, no texts, a temporary folder for the files a document names,
// and a count of the UI document redraw requests (bit 0x20) posted since SetUp.
class DocStoreTest : public uirowstest::UiTablesTest {
protected:
    static uint32_t& Redraws() {
        static uint32_t n = 0;
        return n;
    }
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        EntityRegistry::Instance().Clear();
        UiTextStore::Clear();
        Redraws() = 0;
        JobScheduler::SetRedrawRequestHook([](uint32_t bits) {
            if (bits & 0x20) ++Redraws();
        });
        dir_ = std::filesystem::temp_directory_path() / ("qv-doc-apply-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        JobScheduler::SetRedrawRequestHook(nullptr);
        UiTextStore::Clear();
        std::filesystem::remove_all(dir_);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::filesystem::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::filesystem::path dir_;
    Scene scene_;
};

// Every UI row and text by entity name instead of entity id ("#" + id for an entity
// without a name), rows sorted: two trees that differ only in their ids dump the same.
inline std::vector<std::string> NamedDump() {
    auto named = [](uint64_t e) {
        if (e == 0) return std::string("0");
        const std::string n = EntityRegistry::Instance().NameOf(e);
        return n.empty() ? "#" + std::to_string(e) : n;
    };
    static const char* const kEntityColumns[] = {"entity_id", "ui_parent", "ui_canvas", "ui_cam", "ui_span_target",
                                                 "ui_follow", "ui_focused_eid"};
    std::vector<std::string> out;
    for (const std::string& t : uirowstest::UiTableNames()) {
        const noderowstest::TableHandle handle(t.c_str(), t.size());
        std::vector<noderowstest::TableColumnInfo> columns;
        Ecs::DoDB::ListTableColumns(t.c_str(), columns);
        for (uint64_t r = 0; r < handle.RowCount(); ++r) {
            std::string row = t;
            for (const auto& c : columns) {
                const auto view = handle.GetColumn(c.name.c_str());
                if (!view.data || view.width > 8) continue;
                uint64_t v = 0;
                std::memcpy(&v, static_cast<const uint8_t*>(view.data) + r * view.width, view.width);
                bool entity = false;
                for (const char* k : kEntityColumns) entity = entity || c.name == k;
                row += " " + c.name + "=" + (entity ? named(v) : std::to_string(v));
            }
            out.push_back(row);
        }
    }
    for (uint32_t i = 0; i < UiTextStore::Count(); ++i)
        if (UiTextEntry* e = UiTextStore::EntryAt(i))
            out.push_back("text " + named(e->entity) + " " + std::to_string(e->localized) + " " + e->source);
    std::sort(out.begin(), out.end());
    return out;
}

// Entity ids from the grant callback, refusing the calls whose numbers are listed (1-based).
struct IdRefusals {
    static std::vector<uint32_t>& Refused() {
        static std::vector<uint32_t> r;
        return r;
    }
    static uint32_t& Calls() {
        static uint32_t n = 0;
        return n;
    }
    static uint64_t& Next() {
        static uint64_t next = 1u << 30;
        return next;
    }
    static bool Grant(uint32_t count, uint64_t* first) {
        const uint32_t call = ++Calls();
        for (uint32_t r : Refused())
            if (r == call || r == 0) return false;
        *first = Next();
        Next() += count;
        return true;
    }
    // Refuses the listed calls from now on; 0 refuses every call.
    static void Install(std::vector<uint32_t> refused) {
        Refused() = std::move(refused);
        Calls() = 0;
        SetEntityIdGrantCallback(&Grant);
    }
    static void Remove() { ClearEntityIdGrantCallback(); }
};

inline bool HasRow(const char* table, uint64_t entity) {
    const noderowstest::TableHandle handle(table, std::strlen(table));
    const auto ids = handle.GetColumn("entity_id");
    for (uint64_t r = 0; ids.data && r < ids.rows; ++r)
        if (static_cast<const uint64_t*>(ids.data)[r] == entity) return true;
    return false;
}

}  // namespace docapplytest
