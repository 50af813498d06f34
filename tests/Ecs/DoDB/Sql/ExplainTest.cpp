// EXPLAIN: the prefix detector, trace finalisation (links, ANALYZE timing) and the
// status-6 encoding, checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSqlExplain.h"

namespace {

// Exercises EXPLAIN from the prefix detector up to whole plans turned into result bytes. The
// fixture holds a zeroed plan state to which raw step records are appended; loading copies them
// into a trace, finalising resolves parents and times inside that trace, and the encoder lays it
// out as columns. dodb_explain_write goes the whole way in one call and overwrites the statement's
// own result in the same buffer. A trace has to be loaded before it is finalised, and loading
// again from the plan gives an unfinalised one.
struct PrefixCase {
    std::string text;
    uint64_t offset;
    int analyze;
};

TEST(DoDbExplainPrefix, Table) {
    const std::vector<PrefixCase> cases = {
        {"EXPLAIN SELECT 1", 8, 0},
        {"explain SELECT 1", 8, 0},
        {"ExPlAiN\tSELECT", 8, 0},
        {"  \n\rEXPLAIN   SELECT", 14, 0},
        {"EXPLAIN ANALYZE SELECT", 16, 1},
        {"explain analyze\n\n SELECT", 18, 1},
        {"EXPLAIN ANALYZE", 8, 0},             // ANALYZE must be followed by white space
        {"EXPLAIN ANALYZEX SELECT", 8, 0},
        {"EXPLAIN ANALYZ SELECT", 8, 0},
        {"EXPLAIN  \t", 10, 0},
        {"EXPLAINSELECT", 0, 0},
        {"EXPLAINX SELECT", 0, 0},
        {"EXPLAIN", 0, 0},
        {"EXPLAI", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"SELECT EXPLAIN ", 0, 0},
        {"EXPL\x41IN SELECT", 8, 0},  // 'A'
        {"EXPLA\x09N SELECT", 0, 0},  // a tab is no letter even OR 0x20
    };
    for (const PrefixCase& c : cases) {
        // The copy has exactly the text's length and no terminating zero behind it, so the
        // detector has to stop by length and not by content.
        std::vector<char> exact(c.text.begin(), c.text.end());
        // 7 is neither valid answer, so a 0 shows that the flag is written even when no prefix is
        // found. The returned offset is where the inner statement starts: four white-space bytes,
        // seven letters and three blanks give 14.
        int analyze = 7;
        EXPECT_EQ(dodb_explain_prefix(exact.data(), exact.size(), &analyze), c.offset) << c.text;
        EXPECT_EQ(analyze, c.analyze) << c.text;
    }
    EXPECT_EQ(dodb_explain_prefix(nullptr, 10, nullptr), 0u);
    EXPECT_EQ(dodb_explain_prefix("EXPLAIN ANALYZE x", 17, nullptr), 16u);
}

// Fields that are not passed in, such as flags and start, stay zero, which means a closed timer
// whose ticks count as given. Table 0 and column 0xFFFF stand for none and are encoded as NULL.
dodb_plan_step Step(uint16_t type, uint16_t op, uint8_t parent, uint8_t simd, uint32_t table, uint16_t a, uint16_t b,
                    uint64_t in, uint64_t out, uint64_t ticks, uint32_t skipped, uint32_t pages, uint64_t bytes) {
    dodb_plan_step s{};
    s.type = type;
    s.op = op;
    s.parent = parent;
    s.simd = simd;
    s.table = table;
    s.columnA = a;
    s.columnB = b;
    s.rowsIn = in;
    s.rowsOut = out;
    s.ticks = ticks;
    s.pagesSkipped = skipped;
    s.pages = pages;
    s.bytesDecoded = bytes;
    return s;
}

// Gives each test a fresh store with the table pts (x, y) and a plan with no records. table_
// points at a table the store owns, so it is not freed here and must not be used once TearDown has
// dropped the tables.
class DoDbExplain : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        dodb_schema_column cols[2] = {{"x", 1, DODB_INT, 0, 0}, {"y", 1, DODB_INT, 0, 0}};
        ASSERT_EQ(dodb_create_table_expanded("pts", 3, cols, 2, &table_), 0);
        plan_ = std::make_unique<dodb_plan_state>();
        std::memset(plan_.get(), 0, sizeof(dodb_plan_state));
    }
    void TearDown() override { dodbtest::DropAllTables(); }
    void Add(const dodb_plan_step& s) {
        std::memcpy(plan_->records[plan_->recordCount++], &s, sizeof s);
    }
    dodb_plan_step& Node(dodb_plan_trace& t, int i) { return t.nodes[i]; }

    // Three records: a scan and a filter on "pts", then an output step whose timer is
    // still open; ANALYZE with 4,000 ticks over 2,000 ns (one tick = 0.5 ns).
    void ThreeRecords() {
        plan_->valid = 1;
        plan_->kind = 1;
        plan_->flags = DODB_PLAN_EXPLAIN | DODB_PLAN_TIMING;
        // The end stamps passed by the timing tests, 3000 ns and 9000 ticks, are measured from
        // these two; changing either changes the expected times.
        plan_->startNs = 1000;
        plan_->startTicks = 5000;
        Add(Step(1, 2, kDoDbPlanParentPending, 2, table_->slot, 1, 0xFFFF, 100, 40, 1000, 3, 5, 800));
        Add(Step(3, 5, kDoDbPlanParentPending, 0, table_->slot, 7, 2, 40, 10, 3000, 0, 5, 0));
        // Flag 1 marks the timer as open. Ticks stay 0 here, and finalising takes the time from
        // start to the statement's end stamp: 9000 - 8000 = 1000 ticks, or 500 ns.
        dodb_plan_step out = Step(13, 0, kDoDbPlanParentPending, 3, 0, 0xFFFF, 0xFFFF, 10, 5, 0, 0, 0, 0);
        out.flags = 1;
        out.start = 8000;
        Add(out);
    }

    dodb_table* table_ = nullptr;
    std::unique_ptr<dodb_plan_state> plan_;
};

// Builds the expected encoding by hand, independent of the encoder. Integers go in as their bytes
// in memory, unaligned if need be; alignment comes from explicit Pad calls, whose zeros also
// demand that the encoder clears its gap bytes.
class ExplainBytes {
public:
    void U8(uint8_t v) { b_.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void Pad(int n) { b_.insert(b_.end(), size_t(n), 0); }
    void Text(const char* s) { Raw(s, std::strlen(s)); }
    void Desc(uint8_t kind, const char* name) {
        U8(kind);
        U8(uint8_t(std::strlen(name)));
        Text(name);
    }
    size_t Size() const { return b_.size(); }
    const std::vector<uint8_t>& Get() const { return b_; }

private:
    void Raw(const void* p, size_t n) {
        auto* c = static_cast<const uint8_t*>(p);
        b_.insert(b_.end(), c, c + n);
    }
    std::vector<uint8_t> b_;
};

TEST_F(DoDbExplain, ThreeRecordsEncodeByteForByte) {
    ThreeRecords();
    const uint32_t slot = table_->slot;
    ExplainBytes e;
    e.U8(6);
    e.U16(1);        // format version
    e.U8(1);         // executor byte: statement kind
    e.U8(0x0A);      // EXPLAIN | timing
    e.U16(3);
    e.U8(0);
    e.U64(2000);     // total ns
    e.U64(5);        // result rows of the statement's row set
    e.U32(16);
    e.U32(3);
    // Sixteen descriptors cost 2 bytes each plus 124 bytes of names, 156 together; after the
    // 32-byte header, column data begins at 188.
    e.Desc(DODB_UINT8, "id");
    e.Desc(DODB_UINT8, "parent");
    e.Desc(DODB_UINT16, "op");
    e.Desc(DODB_UINT16, "strategy");
    e.Desc(DODB_UINT8, "isa_tier");
    e.Desc(DODB_UINT32, "table_id");
    e.Desc(DODB_VARCHAR, "table_name");
    e.Desc(DODB_UINT16, "column");
    e.Desc(DODB_VARCHAR, "column_name");
    e.Desc(DODB_UINT16, "column2");
    e.Desc(DODB_UINT64, "rows_in");
    e.Desc(DODB_UINT64, "rows_out");
    e.Desc(DODB_UINT64, "ns");
    e.Desc(DODB_UINT32, "blocks_skipped");
    e.Desc(DODB_UINT32, "blocks_total");
    e.Desc(DODB_UINT64, "bytes_decoded");
    ASSERT_EQ(e.Size(), 188u);
    // A column is one validity byte for the three rows, bit 0 being the first row, then zeros up
    // to the cell alignment, then the cells. For op the validity byte is at 196, so one zero
    // brings the 16-bit cells to 198. A NULL cell keeps its place and holds 0.
    e.U8(0x07); e.U8(0); e.U8(1); e.U8(2);                       // id
    e.U8(0x03); e.U8(1); e.U8(2); e.U8(0);                       // parent: 1, 2, NULL
    e.U8(0x07); e.Pad(1); e.U16(1); e.U16(3); e.U16(13);         // op, at 198
    e.U8(0x07); e.Pad(1); e.U16(2); e.U16(5); e.U16(0);          // strategy, at 206
    e.U8(0x07); e.U8(2); e.U8(0); e.U8(3);                       // isa_tier
    e.U8(0x03); e.Pad(3); e.U32(slot); e.U32(slot); e.U32(0);    // table_id, at 220
    ASSERT_EQ(e.Size(), 232u);
    e.U8(0x03); e.Pad(3);                                        // table_name, offsets at 236
    // Text columns have one offset more than rows, and a cell is the text between its offset and
    // the next. The last row repeats 6 and so has no bytes; the validity byte is what tells this
    // NULL from an empty string.
    e.U32(0); e.U32(3); e.U32(6); e.U32(6);
    e.Text("ptspts");
    ASSERT_EQ(e.Size(), 258u);
    e.U8(0x03); e.Pad(1); e.U16(1); e.U16(7); e.U16(0);          // column, at 260
    e.U8(0x01); e.Pad(1);                                        // column_name: 7 is past 2 columns
    e.U32(0); e.U32(1); e.U32(1); e.U32(1);
    e.Text("y");
    ASSERT_EQ(e.Size(), 285u);
    e.U8(0x02); e.U16(0); e.U16(2); e.U16(0);                    // column2, at 286
    e.U8(0x07); e.Pad(3); e.U64(100); e.U64(40); e.U64(10);     // rows_in, at 296
    e.U8(0x07); e.Pad(7); e.U64(40); e.U64(10); e.U64(5);       // rows_out, at 328
    // At half a nanosecond a tick, 1000 and 3000 ticks become 500 and 1500 ns.
    e.U8(0x07); e.Pad(7); e.U64(500); e.U64(1500); e.U64(500);  // ns, at 360
    e.U8(0x07); e.Pad(3); e.U32(3); e.U32(0); e.U32(0);         // blocks_skipped, at 388
    e.U8(0x07); e.Pad(3); e.U32(5); e.U32(5); e.U32(0);         // blocks_total, at 404
    e.U8(0x07); e.Pad(7); e.U64(800); e.U64(0); e.U64(0);       // bytes_decoded, at 424
    ASSERT_EQ(e.Size(), 448u);

    // The eight extra bytes lie past the capacity passed in and must still be 0xCC after an
    // encoding that fills its space to the last byte.
    std::vector<uint8_t> buffer(448 + 8, 0xCC);
    // The statement's own result: a row set of 5 rows.
    buffer[0] = 1;
    // The row count sits at offset 5 of the very buffer the trace will overwrite, so it has to be
    // picked up before the header is written. It returns as the 5 in the expected bytes.
    const uint32_t cols = 2, rows = 5;
    std::memcpy(&buffer[1], &cols, 4);
    std::memcpy(&buffer[5], &rows, 4);
    ASSERT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 448, 9, 3000, 9000), 448);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 448), e.Get());
    for (size_t i = 448; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCC);

    // One byte less does not fit: status 4 with a zero length.
    buffer.assign(448, 0xCC);
    buffer[0] = 1;
    std::memcpy(&buffer[5], &rows, 4);
    // The error answer is three bytes, status 4 and a 16-bit zero. Byte 3 keeps its fill value,
    // which shows that the trace header was not written first.
    EXPECT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 447, 9, 3000, 9000), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(buffer[3], 0xCC);

    // The plan state is read, not changed.
    EXPECT_EQ(reinterpret_cast<dodb_plan_step*>(plan_->records[0])->parent, kDoDbPlanParentPending);
}

TEST_F(DoDbExplain, EmptyTraceLayout) {
    plan_->flags = DODB_PLAN_EXPLAIN;
    std::vector<uint8_t> buffer(256, 0xCC);
    // header and descriptors (188), then only alignment and the single text offsets:
    // 188 +4 (table_name offset) = 192, +4 (column_name) = 196, aligned to 8 for rows_in.
    ASSERT_EQ(dodb_explain_write(plan_.get(), buffer.data(), buffer.size(), 3, 0, 0), 200);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[5], 0);
    uint32_t n;
    std::memcpy(&n, &buffer[28], 4);
    EXPECT_EQ(n, 0u);
    for (int i = 188; i < 200; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST_F(DoDbExplain, ParentLinks) {
    struct Case {
        std::vector<uint8_t> links;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {{254, 254, 254}, {1, 2, 255}},
        {{255, 0, 254}, {255, 0, 255}},
        {{9, 254, 1}, {255, 2, 255}},     // a link past the nodes, and the last always 255
        {{2, 2, 254, 254}, {2, 2, 3, 255}},
        {{254}, {255}},
    };
    for (const Case& c : cases) {
        std::memset(plan_.get(), 0, sizeof(dodb_plan_state));
        // The memset resets recordCount too, so the links of one case do not pile up behind those
        // of the last. 254 resolves to the following node, 255 means no parent, and a link of 9
        // among three nodes becomes 255.
        for (uint8_t l : c.links) Add(Step(1, 0, l, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0));
        dodb_plan_trace t;
        dodb_plan_trace_load(&t, plan_.get());
        dodb_plan_finalize(&t, nullptr, 0, 0, 0);
        for (size_t i = 0; i < c.links.size(); ++i) EXPECT_EQ(t.nodes[i].parent, c.expected[i]) << i;
        EXPECT_EQ(t.header.version, 1);
    }
}

TEST_F(DoDbExplain, AnalyzeTiming) {
    ThreeRecords();
    dodb_plan_trace t;
    dodb_plan_trace_load(&t, plan_.get());
    dodb_plan_finalize(&t, nullptr, 0, 3000, 9000);
    EXPECT_EQ(t.header.totalNs, 2000u);
    EXPECT_EQ(t.nodes[0].ticks, 500u);
    EXPECT_EQ(t.nodes[1].ticks, 1500u);
    EXPECT_EQ(t.nodes[2].ticks, 500u);  // open: 9000 - 8000 ticks
    EXPECT_EQ(t.nodes[2].start, 0u);
    EXPECT_EQ(t.header.flags & DODB_TRACE_TIMING_UNUSABLE, 0);
    // Finalised once: a second call changes nothing.
    dodb_plan_finalize(&t, nullptr, 0, 100000, 900000);
    // The second pair of stamps would give another total, and 500 would be scaled once more, if
    // the trace did not remember that it has been finalised.
    EXPECT_EQ(t.header.totalNs, 2000u);
    EXPECT_EQ(t.nodes[0].ticks, 500u);

    // Measured against the start stamps of 1000 ns and 5000 ticks: equal ticks leave nothing to
    // divide by, while 4000 ticks and 999 ns lie before the start. Loading again for each pair
    // works because finalising changes the trace and not the plan.
    struct Clock {
        uint64_t endNs, endTicks;
    };
    // Ticks that did not advance, or a clock that went back: unusable, every time 0.
    for (const Clock& c : {Clock{3000, 5000}, Clock{3000, 4000}, Clock{999, 9000}}) {
        dodb_plan_trace u;
        dodb_plan_trace_load(&u, plan_.get());
        dodb_plan_finalize(&u, nullptr, 0, c.endNs, c.endTicks);
        EXPECT_NE(u.header.flags & DODB_TRACE_TIMING_UNUSABLE, 0);
        EXPECT_EQ(u.header.totalNs, 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(u.nodes[i].ticks, 0u);
    }
    // Flagged unusable by the executor.
    plan_->flags |= DODB_TRACE_TIMING_UNUSABLE;
    dodb_plan_trace v;
    dodb_plan_trace_load(&v, plan_.get());
    dodb_plan_finalize(&v, nullptr, 0, 3000, 9000);
    EXPECT_EQ(v.nodes[0].ticks, 0u);
    // Without ANALYZE: no time, and timing is not called unusable.
    plan_->flags = DODB_PLAN_EXPLAIN;
    dodb_plan_trace w;
    dodb_plan_trace_load(&w, plan_.get());
    dodb_plan_finalize(&w, nullptr, 0, 3000, 9000);
    EXPECT_EQ(w.header.flags, DODB_PLAN_EXPLAIN);
    EXPECT_EQ(w.header.totalNs, 0u);
    EXPECT_EQ(w.nodes[1].ticks, 0u);
}

// One tick lasts 2^40 ns here. 2^62 ticks would need 2^102 ns, so the time stops at the largest
// 64-bit value, while 3 ticks fit and stay exact. The open step starts at 50, after the end stamp
// 11, and gets 0 where an unsigned subtraction would wrap to a huge time.
TEST_F(DoDbExplain, TimingSaturatesAndOpenStampsAfterTheEnd) {
    plan_->flags = DODB_PLAN_TIMING;
    plan_->startNs = 0;
    plan_->startTicks = 10;
    Add(Step(1, 0, 254, 0, 0, 0xFFFF, 0xFFFF, 0, 0, uint64_t(1) << 62, 0, 0, 0));
    dodb_plan_step open = Step(1, 0, 254, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0);
    open.flags = 1;
    open.start = 50;  // after the end stamp
    Add(open);
    Add(Step(1, 0, 254, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 3, 0, 0, 0));
    dodb_plan_trace t;
    dodb_plan_trace_load(&t, plan_.get());
    dodb_plan_finalize(&t, nullptr, 0, uint64_t(1) << 40, 11);  // 2^40 ns per tick
    EXPECT_EQ(t.nodes[0].ticks, ~uint64_t(0));
    EXPECT_EQ(t.nodes[1].ticks, 0u);
    EXPECT_EQ(t.nodes[2].ticks, uint64_t(3) << 40);
}

TEST_F(DoDbExplain, ResultRowCount) {
    struct Case {
        std::vector<uint8_t> result;
        uint64_t rows;
    };
    const std::vector<Case> cases = {
        {{1, 2, 0, 0, 0, 5, 0, 0, 0}, 5},
        {{7, 2, 0, 0, 0, 0x10, 0x27, 0, 0, 0xEE}, 10000},
        {{2, 5, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, 2, 0, 0, 0, 5, 0, 0}, 0},  // 8 bytes: too short
    };
    for (const Case& c : cases) {
        // A leftover value, so the cases expecting 0 prove that the count is replaced. It is read
        // from bytes 5 to 8, low byte first (0x10, 0x27 is 10000), for status 1 and 7; status 2
        // gives 0, and so does a result under 9 bytes.
        plan_->resultRows = 77;
        dodb_plan_trace t;
        dodb_plan_trace_load(&t, plan_.get());
        dodb_plan_finalize(&t, c.result.data(), c.result.size(), 0, 0);
        EXPECT_EQ(t.header.resultRows, c.rows);
    }
}

TEST_F(DoDbExplain, CapacityFailures) {
    ThreeRecords();
    std::vector<uint8_t> buffer(128, 0xCC);
    EXPECT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 100, 1, 3000, 9000), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0);
    buffer.assign(8, 0xCC);
    // With two bytes the error answer itself is cut: the status and half of the length are written
    // and byte 2 is left alone. With no capacity, the return code alone reports the failure.
    EXPECT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 2, 1, 3000, 9000), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0xCC);
    buffer.assign(8, 0xCC);
    EXPECT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 0, 1, 3000, 9000), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(dodb_explain_write(plan_.get(), nullptr, 1000, 1, 3000, 9000), DODB_E_SMALL_BUFFER);
    // A failed statement keeps its code and its buffer.
    buffer.assign(8, 0xCC);
    // A negative length is the statement's error code and wins over the capacity check, since 8
    // bytes would be too few for a trace.
    EXPECT_EQ(dodb_explain_write(plan_.get(), buffer.data(), 8, -47, 3000, 9000), -47);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(dodb_explain_write(nullptr, buffer.data(), 8, 1, 0, 0), DODB_E_INVALID);
    // Measuring agrees with writing.
    dodb_plan_trace t;
    dodb_plan_trace_load(&t, plan_.get());
    dodb_plan_finalize(&t, nullptr, 0, 3000, 9000);
    EXPECT_EQ(dodb_explain_encode(&t, nullptr, 0), 448u);
}

// Field numbers are the column positions of the encoding: 5 is table_id, 6 table_name, 8
// column_name. The result is 1 for a value, 0 for NULL and an error when out of range; with four
// nodes and sixteen fields, 4 and 16 are the first bad ones.
TEST_F(DoDbExplain, FieldsAndTables) {
    ThreeRecords();
    // A slot without a table: the id is shown, the name is NULL.
    Add(Step(1, 0, 254, 0, 900, 0, 0xFFFF, 0, 0, 0, 0, 0, 0));
    dodb_plan_trace t;
    dodb_plan_trace_load(&t, plan_.get());
    dodb_plan_finalize(&t, nullptr, 0, 0, 0);
    dodb_explain_value v;
    EXPECT_EQ(dodb_explain_field(&t, 0, 6, &v), 1);
    EXPECT_EQ(std::string(v.text, v.length), "pts");
    EXPECT_EQ(dodb_explain_field(&t, 0, 8, &v), 1);
    EXPECT_EQ(std::string(v.text, v.length), "y");
    EXPECT_EQ(dodb_explain_field(&t, 2, 5, &v), 0);  // table id 0
    EXPECT_EQ(dodb_explain_field(&t, 2, 6, &v), 0);
    EXPECT_EQ(dodb_explain_field(&t, 3, 5, &v), 1);
    EXPECT_EQ(v.value, 900u);
    EXPECT_EQ(dodb_explain_field(&t, 3, 6, &v), 0);
    EXPECT_EQ(dodb_explain_field(&t, 3, 8, &v), 0);  // column 0 but no table
    EXPECT_EQ(dodb_explain_field(&t, 4, 0, &v), DODB_E_INVALID);
    EXPECT_EQ(dodb_explain_field(&t, 0, 16, &v), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_by_id(0), nullptr);
    EXPECT_EQ(dodb_table_by_id(table_->slot), table_);
    EXPECT_EQ(dodb_table_by_id(5000), nullptr);
}

TEST_F(DoDbExplain, RawCopy) {
    ThreeRecords();
    dodb_plan_trace t;
    dodb_plan_trace_load(&t, plan_.get());
    // 2080 bytes are a 32-byte header and 32 node places of 64 bytes, whatever number of nodes is
    // in use. The trace is handed over unfinalised, so the resolved parents below show that the
    // raw copy finalises it.
    std::vector<uint8_t> out(2080);
    EXPECT_EQ(dodb_explain_raw(nullptr, &t, 2080), DODB_E_INVALID);
    EXPECT_EQ(dodb_explain_raw(out.data(), nullptr, 2080), DODB_E_INVALID);
    EXPECT_EQ(dodb_explain_raw(out.data(), &t, 2079), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(dodb_explain_raw(out.data(), &t, 2080), 2080);
    uint16_t version, count;
    std::memcpy(&version, &out[0], 2);
    std::memcpy(&count, &out[2], 2);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[32 + 4], 1);              // node 0's parent, finalised
    EXPECT_EQ(out[32 + 2 * 64 + 4], 255);   // the last node's
}

TEST_F(DoDbExplain, StatementFinish) {
    auto context = std::make_unique<dodb_context>();
    std::memset(context.get(), 0, sizeof(dodb_context));
    std::vector<uint8_t> out(1024, 0);
    dodb_exec_state state{};
    state.context = context.get();
    state.out = out.data();
    state.capacity = out.size();
    out[0] = 1;
    EXPECT_EQ(dodb_statement_finish(&state, 9), 9);  // no EXPLAIN: untouched
    EXPECT_EQ(out[0], 1);
    context->plan.flags = DODB_PLAN_EXPLAIN;
    context->plan.kind = 1;
    context->plan.recordCount = 1;
    dodb_plan_step s = Step(13, 0, 254, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0);
    std::memcpy(context->plan.records[0], &s, sizeof s);
    const int64_t n = dodb_statement_finish(&state, 9);
    EXPECT_GT(n, 188);
    EXPECT_EQ(out[0], 6);
    // An error code or a null state comes back unchanged, so a caller can pass its result through
    // without checking first.
    EXPECT_EQ(dodb_statement_finish(&state, -5), -5);
    EXPECT_EQ(dodb_statement_finish(nullptr, 3), 3);
}

}  // namespace
