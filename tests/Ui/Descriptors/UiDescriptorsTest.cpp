// The UI model, inline item, text span and text style descriptors: names, labels, key
// columns, value sizes, every field's type, offset and own column, and the manifest columns
// those name; found in this program and in an engine executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EngineManifest.h"

using namespace Oskeldar::Quorvane;

namespace {

// One hand-written table holds the expected layout of four descriptors, and three of the tests
// walk it. They compare it with the descriptors in the registry, look its columns up in the engine
// manifest, and turn it into the text that an external listing command should print. The other two
// tests ask the registry directly about name lookup and about the byte layout of the inline item.
// The table is constant and the tests share nothing else, so their order does not matter. A
// deliberate layout change has to be made in the table too, with offsets, type codes and value
// size kept in step.
struct Field {
    const char* name;
    // Compared with the numeric value of the registry's field type and also printed in the
    // listing, so these codes must equal that enum's values.
    uint8_t type;  // 0 f32, 5 i16, 6 u32, 7 u8
    uint32_t offset;
    const char* column;
};

// One descriptor as it should be registered. The name is the key for the registry and the listing
// command, while the table name is used only for the manifest lookup; they differ for UiSpan
// (UiTextSpan) and UiTextStyle (UiText).
struct Expected {
    const char* name;
    const char* table;  // the table that holds the columns
    const char* label;
    // In all four rows this is also the column of the first field.
    const char* keyColumn;
    // Counts trailing padding: the last field of UiInline ends at byte 46 but its value takes 48,
    // and UiTextStyle ends at 51 and takes 52.
    uint32_t valueSize;
    // Order matters, because fields are compared by index and listed in this order.
    std::vector<Field> fields;
};

const std::vector<Expected>& Table() {
    // Built on the first call and shared afterwards, so references into it stay valid for the
    // whole run. Offsets are aligned to the field's width: in UiModel the one-byte flags sits at 1
    // and the four-byte revision starts at 4, leaving bytes 2 and 3 unused.
    static const std::vector<Expected> table = {
        {"UiModel", "UiModel", "3D Model (stage, orbit, clip time and load state)", "ui_mdl_stage", 36,
         {{"stage", 7, 0, "ui_mdl_stage"}, {"flags", 7, 1, "ui_mdl_flags"}, {"revision", 6, 4, "ui_mdl_rev"},
          {"yaw", 0, 8, "ui_mdl_yaw"}, {"pitch", 0, 12, "ui_mdl_pitch"}, {"zoom", 0, 16, "ui_mdl_zoom"},
          {"playing", 7, 20, "ui_mdl_play"}, {"time", 0, 24, "ui_mdl_time"}, {"state", 7, 28, "ui_mdl_st"},
          {"duration", 0, 32, "ui_mdl_dur"}}},
        {"UiInline", "UiInline", "Inline Item (box or atomic item of the parent paragraph)", "ui_il_kind", 48,
         {{"kind", 7, 0, "ui_il_kind"},          {"byteBegin", 6, 4, "ui_il_at"},
          {"byteLength", 6, 8, "ui_il_len"},     {"marginStart", 5, 12, "ui_il_ms"},
          {"marginEnd", 5, 14, "ui_il_me"},      {"edgeStart", 5, 16, "ui_il_es"},
          {"edgeEnd", 5, 18, "ui_il_ee"},        {"blockStart", 5, 20, "ui_il_bs"},
          {"blockEnd", 5, 22, "ui_il_be"},       {"verticalAlign", 7, 24, "ui_il_va"},
          {"verticalShift", 5, 26, "ui_il_vs"},  {"baseline", 5, 28, "ui_il_base"},
          {"whiteSpace", 7, 30, "ui_il_ws"},     {"lineHeightMode", 7, 31, "ui_il_lhm"},
          {"lineHeight", 6, 32, "ui_il_lh"},     {"offsetX", 6, 36, "ui_il_dx"},
          {"offsetY", 6, 40, "ui_il_dy"},        {"transform", 7, 44, "ui_il_tt"},
          {"face", 7, 45, "ui_il_face"}}},
        {"UiSpan", "UiTextSpan", "Inline Text Span (styled run of the parent's text)", "ui_span_at", 36,
         {{"byteBegin", 6, 0, "ui_span_at"},     {"byteLength", 6, 4, "ui_span_len"},
          {"overrides", 7, 8, "ui_span_set"},    {"font", 7, 9, "ui_span_font"},
          {"sizePx", 6, 12, "ui_span_fpx"},      {"tint", 6, 16, "ui_span_tint"},
          {"letterSpacing", 0, 20, "ui_span_track"}, {"decoration", 7, 24, "ui_span_deco"},
          {"weight", 7, 25, "ui_span_wt"},       {"sizeFraction", 7, 26, "ui_span_fpxf"},
          {"sizeWritten", 0, 28, "ui_span_fsz"}, {"verticalAlign", 7, 32, "ui_span_va"},
          {"verticalShift", 5, 34, "ui_span_vs"}}},
        {"UiTextStyle", "UiText", "Text Style", "ui_font", 52,
         {{"font", 7, 0, "ui_font"},          {"sizePx", 6, 4, "ui_fpx"},         {"align", 7, 8, "ui_talign"},
          {"wrap", 7, 9, "ui_twrap"},         {"letterSpacing", 0, 12, "ui_tspace"}, {"lineSpacing", 0, 16, "ui_lspace"},
          {"weight", 7, 20, "ui_fweight"},    {"sizeFraction", 7, 21, "ui_fpxf"}, {"sizeWritten", 0, 24, "ui_fsz"},
          {"lineHeightMode", 7, 28, "ui_lhm"}, {"lineHeight", 6, 32, "ui_lh"},    {"whiteSpace", 7, 36, "ui_twhite"},
          {"transform", 7, 37, "ui_tcase"},   {"wordBreak", 7, 38, "ui_twbrk"},   {"wordSpacing", 0, 40, "ui_wspace"},
          {"textIndent", 0, 44, "ui_tindent"}, {"lineClamp", 7, 48, "ui_tclamp"}, {"smoothing", 7, 49, "ui_tsmooth"},
          {"baseDirection", 7, 50, "ui_tdir"}}},
    };
    return table;
}

// Any code other than 5 and 7 counts as four bytes, which suits the 0 and 6 used in the table; a
// type of another width needs its own case here.
uint32_t Bytes(uint8_t type) { return type == 5 ? 2 : type == 7 ? 1 : 4; }

// The lines that component-list prints for a descriptor, made from the expected table.
std::string ListingOf(const Expected& e) {
    // The header line for UiTextStyle comes out as "UiTextStyle|Text Style|ui_font|52|0|19", where
    // 19 is the number of fields.
    std::string s = std::string(e.name) + "|" + e.label + "|" + e.keyColumn + "|" + std::to_string(e.valueSize) +
                    "|0|" + std::to_string(e.fields.size()) + "\n";
    // Field lines are indented by two spaces; the first one of UiTextStyle is "
    // font|7|0|ui_font".
    for (const Field& f : e.fields)
        s += std::string("  ") + f.name + "|" + std::to_string(f.type) + "|" + std::to_string(f.offset) + "|" +
             f.column + "\n";
    return s;
}

// Runs the command through the shell and returns what it wrote to standard output. The status is
// the wait status from pclose, not a bare exit code: 0 means a normal exit with code 0, and -1 is
// also what a failed popen gives.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    // Reads until the end of the pipe before pclose waits, so a child with much output is not cut
    // off. The last block is usually short, hence the append by count.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    status = ::pclose(p);
    return out;
}

}  // namespace

TEST(UiDescriptors, MatchTheirFieldTables) {
    for (const Expected& e : Table()) {
        SCOPED_TRACE(e.name);
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(e.name);
        // A fatal check, since the pointer is used below; it ends the whole test, so later
        // descriptors are not looked at in that run.
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, e.name);
        EXPECT_STREQ(d->label, e.label);
        EXPECT_STREQ(d->keyColumn, e.keyColumn);
        EXPECT_EQ(d->valueSize, e.valueSize);
        EXPECT_EQ(d->derived, 0);
        // Must be fatal: the loop runs to the registry's count and uses the same index into the
        // expected fields.
        ASSERT_EQ(d->fieldCount, e.fields.size());
        // Made anew for each descriptor, so sharing is checked within one descriptor and not
        // between them.
        std::set<std::string> columns;
        for (uint32_t i = 0; i < d->fieldCount; ++i) {
            const ComponentField& f = d->fields[i];
            SCOPED_TRACE(e.fields[i].name);
            EXPECT_STREQ(f.name, e.fields[i].name);
            EXPECT_EQ(uint8_t(f.type), e.fields[i].type);
            EXPECT_EQ(f.offset, e.fields[i].offset);
            ASSERT_NE(f.column, nullptr) << "every field names its own column";
            EXPECT_STREQ(f.column, e.fields[i].column);
            EXPECT_STREQ(d->FieldColumn(i), e.fields[i].column);
            EXPECT_EQ(f.assetKind, nullptr);
            // A field may end exactly at the value's end: verticalShift of UiSpan starts at 34 and
            // takes 2 of the 36 bytes.
            EXPECT_LE(f.offset + Bytes(e.fields[i].type), d->valueSize);
            EXPECT_TRUE(columns.insert(f.column).second) << "two fields share " << f.column;
        }
    }
}

// Lookup goes by the descriptor's own name, so the table names UiTextSpan and UiText must find
// nothing even though the manifest uses them.
TEST(UiDescriptors, ShortNamesAreNotTableNames) {
    const ComponentDescriptor* span = ComponentDescriptorRegistry::Find("UiSpan");
    const ComponentDescriptor* style = ComponentDescriptorRegistry::Find("UiTextStyle");
    ASSERT_NE(span, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find("UiTextSpan"), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find("UiText"), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find("uispan"), nullptr) << "names are case-sensitive";
}

TEST(UiDescriptors, InlineFaceIsOneByteAndTheLastTwoBytesBelongToNoField) {
    const ComponentDescriptor* d = ComponentDescriptorRegistry::Find("UiInline");
    ASSERT_NE(d, nullptr);
    // One slot per byte of the value, holding the index of the field that covers it, or -1 for
    // padding.
    std::vector<int> owner(d->valueSize, -1);
    for (uint32_t i = 0; i < d->fieldCount; ++i) {
        const uint32_t size = Bytes(uint8_t(d->fields[i].type));
        // The second bound keeps the writes inside the vector if a field runs past the value;
        // MatchTheirFieldTables is what reports such a field.
        for (uint32_t b = d->fields[i].offset; b < d->fields[i].offset + size && b < d->valueSize; ++b) {
            EXPECT_EQ(owner[b], -1) << "byte " << b << " claimed twice";
            owner[b] = int(i);
        }
    }
    // Fatal because the slot is used as a field index next; -1 would mean that no field covers
    // byte 45.
    ASSERT_GE(owner[45], 0);
    EXPECT_STREQ(d->fields[owner[45]].name, "face");
    EXPECT_EQ(d->fields[owner[45]].offset, 45u);
    EXPECT_EQ(owner[46], -1);
    EXPECT_EQ(owner[47], -1);
}

TEST(UiDescriptors, EveryColumnExistsInItsManifestTable) {
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    // An empty manifest is taken as a failed read, which gives a clearer message than a missing
    // table would.
    ASSERT_FALSE(manifest.archetypes.empty()) << "could not read " << QV_REPO_MANIFEST;
    for (const Expected& e : Table()) {
        const TableDecl* table = EngineManifest::FindArchetype(manifest, e.table);
        ASSERT_NE(table, nullptr) << e.table;
        for (const Field& f : e.fields) {
            bool found = false;
            for (const ColumnDecl& c : table->columns) found = found || c.name == f.column;
            EXPECT_TRUE(found) << e.name << "." << f.name << ": no column " << f.column << " in " << e.table;
        }
    }
}

TEST(UiDescriptors, AreFoundInAnEngineExecutable) {
    std::string command = QV_COMPONENT_LIST;
    // Names are passed in table order, and the expected text below is joined in the same order, so
    // the output has to keep the order of the arguments.
    for (const Expected& e : Table()) command += std::string(" ") + e.name;
    int status = 0;
    // Error output is merged in, so a stray diagnostic breaks the exact comparison and also shows
    // up in the failure message.
    const std::string out = RunCommand(command + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    std::string expected;
    for (const Expected& e : Table()) expected += ListingOf(e);
    EXPECT_EQ(out, expected);
}
