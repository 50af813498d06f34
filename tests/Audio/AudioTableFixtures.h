// Audio tables made as the shipped archetype manifest declares them (optionally without one
// column), over the engine's DoDB runtime.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/EngineManifest.h"

namespace QvAudioTest {

using namespace Oskeldar::Quorvane;

inline uint32_t KindOf(ManifestColumnType t, uint32_t& lanes) {
    lanes = 0;
    switch (t) {
    case ManifestColumnType::UInt8: return DODB_UINT8;
    case ManifestColumnType::UInt32: return DODB_UINT32;
    case ManifestColumnType::UInt64: return DODB_UINT64;
    case ManifestColumnType::Float32: return DODB_FLOAT;
    case ManifestColumnType::Vec3: lanes = 3; return DODB_FLOAT;
    default: ADD_FAILURE() << "unexpected column type"; return DODB_FLOAT;
    }
}

// Creates `table` as the shipped manifest declares it, without the column `drop`.
inline void MakeFromManifest(const char* table, const std::string& drop = "") {
    static const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const TableDecl* decl = EngineManifest::FindArchetype(manifest, table);
    ASSERT_NE(decl, nullptr) << table;
    std::vector<dodbtest::Col> cols;
    for (const ColumnDecl& c : decl->columns) {
        if (c.name == drop) continue;
        uint32_t lanes = 0;
        const uint32_t kind = KindOf(c.type, lanes);
        cols.push_back({c.name, kind, 0, lanes});
    }
    ASSERT_NE(dodbtest::MakeTable(table, cols), nullptr);
}

}  // namespace QvAudioTest
