// Spawns into a store whose manifest has no UiCanvas archetype: its own process, since
// DoDB and its tables are process-wide.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityIds.h"
#include "Ecs/ManifestTables.h"
#include "NodeRowsSupport.h"
#include "Ui/NodeRows/ManifestVariant.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// The engine manifest without its UiCanvas declaration.
std::string ManifestWithoutCanvas(std::string& error) {
    const std::string text = noderowstest::EngineManifestText();
    const size_t begin = text.find("\n  UiCanvas:\n");
    const size_t end = text.find("\n  UiElement:\n");
    if (text.empty() || begin == std::string::npos || end == std::string::npos || end < begin) {
        error = "the engine manifest has no UiCanvas block before UiElement";
        return {};
    }
    return text.substr(0, begin) + text.substr(end);
}

class NoCanvasManifest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool applied = false;
        if (applied) return;
        std::string error;
        const std::string manifest = ManifestWithoutCanvas(error);
        ASSERT_TRUE(error.empty()) << error;
        const std::string booted = noderowstest::BootWithManifest(manifest);
        ASSERT_TRUE(booted.empty()) << booted;
        applied = true;
    }
};

TEST_F(NoCanvasManifest, ACanvasSpawnIsRefusedAndLoggedOnceWithTheCode) {
    ASSERT_FALSE(Ecs::DoDB::TableHandle("UiCanvas", 8).Found());
    ASSERT_TRUE(Ecs::DoDB::TableHandle("UiElement", 9).Found());
    // The row index of UiCanvas was in use before; the refusal must leave it invalid.
    UiRowCache::For(UiTables::kCanvas)->valid = 1;
    const uint32_t generation = UiHierarchy::Generation();
    ::testing::internal::CaptureStderr();
    const int64_t code = UiStore::SpawnCanvasRow(5, UiCanvasValues{}, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(code, 0);
    const std::string line = "[Ui] spawn of UiCanvas for entity 5 was refused (" + std::to_string(code) +
                             "). The engine manifest must declare it -- see Ecs/engine.archetypes.yaml.";
    const std::vector<std::string> errors = QvTest::LogMessages(err, "ERROR");
    int count = 0;
    for (const std::string& m : errors) count += m == line ? 1 : 0;
    EXPECT_EQ(count, 1) << err;
    EXPECT_EQ(UiRowCache::For(UiTables::kCanvas)->valid, 0);
    EXPECT_EQ(UiHierarchy::Generation(), generation);
    EXPECT_FALSE(UiStore::HasUiCanvas(5));

    // Elements still spawn in the same store.
    const uint64_t e = AllocateEntityId1();
    EXPECT_GE(UiStore::SpawnElementRow(e, UiElementValues{}, 0), 0);
    EXPECT_TRUE(UiStore::HasUiElement(e));
}

}  // namespace
