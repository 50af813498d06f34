#include <gtest/gtest.h>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// The engine's boot with the manifest, after which each test drops the tables it wants
// missing; the tables left start empty in this process.
class RefusedSpawn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
        static bool applied = false;
        if (!applied) {
            InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &uirowstest::RunStatement});
            ASSERT_TRUE(ApplyManifestAtBoot(1, 0x01).applied) << "the engine manifest was refused";
            applied = true;
        }
    }
};

TEST_F(RefusedSpawn, ASpanSpawnWithoutItsTableLogsAndLeavesNoRow) {
    resultdecode::Exec("DROP TABLE UiTextSpan");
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

TEST_F(RefusedSpawn, MissingSpanAndInlineTablesGiveEmptyListsAndFalse) {
    resultdecode::Exec("DROP TABLE UiTextSpan");
    resultdecode::Exec("DROP TABLE UiInline");
    ASSERT_FALSE(Ecs::DoDB::TableHandle("UiTextSpan", 10).Found());
    ASSERT_FALSE(Ecs::DoDB::TableHandle("UiInline", 8).Found());
    ASSERT_TRUE(UiTextStore::Upsert(7, 0, "paragraph"));
    UiTextSpanRun stale;
    stale.span = 3;
    ASSERT_TRUE(UiTextEntry::SetSpanRuns(7, &stale, 1));
    UiRichText::NoteRowsChanged();
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    EXPECT_TRUE(UiTextStore::FindByEntity(7)->spanRuns.empty());
    EXPECT_EQ(UiRichText::Resolve(), 0u);
    std::vector<UiInlineRow> rows(2);
    UiInline::ReadAll(rows);
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(UiInline::AnyDirty(10));
    UiInline::ClearDirty();
    EXPECT_FALSE(UiStore::SpawnInline(8, UiInlineDesc{}));
    UiInlineDesc d;
    EXPECT_FALSE(UiStore::ReadInline(8, d));
    EXPECT_FALSE(UiStore::WriteInline(8, d));
    EXPECT_FALSE(UiStore::RemoveInline(8));
    EXPECT_EQ(UiRichText::HitTest(7, 1, 1, 100, 100), 7u);
    EXPECT_EQ(UiRichText::HitTest(8, 1, 1, 100, 100), 8u);
    EXPECT_FALSE(UiStore::BindTextSpanColumns(Ecs::DoDB::TableHandle("UiTextSpan", 10)).Complete());
}

}  // namespace
