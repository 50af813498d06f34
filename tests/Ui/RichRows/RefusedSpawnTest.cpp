#include <gtest/gtest.h>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

class RefusedSpawn : public uirowstest::UiTablesTest {};

TEST_F(RefusedSpawn, ASpanSpawnWithoutItsTableLogsAndLeavesNoRow) {
    resultdecode::Ok("DROP TABLE UiTextSpan");
    ASSERT_FALSE(Ecs::DoDB::TableHandle("UiTextSpan", 10).Found());
    UiRichText::ClearRowsChanged();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UiStore::SpawnTextSpan(42, UiTextSpanDesc{}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] [Ui] spawn of UiTextSpan for entity 42 was refused. The engine manifest must declare "
                       "it -- see Ecs/engine.archetypes.yaml."),
              std::string::npos)
        << err;
    EXPECT_FALSE(UiRichText::RowsChanged());
    EXPECT_FALSE(UiStore::HasTextSpan(42));
    UiTextSpanDesc r;
    EXPECT_FALSE(UiStore::ReadTextSpan(42, r));
    EXPECT_FALSE(UiStore::WriteTextSpan(42, r));
}

}  // namespace
