#pragma once
// Declarations of a parsed document written onto entities of the real UI tables: the
// canvas and element rows spawned the way the row layer spawns them, then WriteElement
// for every declaration; and a dump of every UI table and of the registry's names.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Ecs/EntityRegistry.h"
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

// Empty UI tables, no names, no texts, and a temporary folder for the files a document names.
class DocStoreTest : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        EntityRegistry::Instance().Clear();
        UiTextStore::Clear();
        dir_ = std::filesystem::temp_directory_path() / ("qv-doc-apply-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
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

inline bool HasRow(const char* table, uint64_t entity) {
    const noderowstest::TableHandle handle(table, std::strlen(table));
    const auto ids = handle.GetColumn("entity_id");
    for (uint64_t r = 0; ids.data && r < ids.rows; ++r)
        if (static_cast<const uint64_t*>(ids.data)[r] == entity) return true;
    return false;
}

}  // namespace docapplytest
