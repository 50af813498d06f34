/*
 * Clears the process-wide state a gather reads, then gives tests a way to make tables, write their
 * cells through raw column pointers and ask which slot a row was gathered into. A test makes its
 * tables, reserves the gather with ceilings and builds it; slot lookups read the row maps left by
 * the latest build, so they come after one. Entity ids run on from one counter across the tables
 * of a test, so two tables share no id unless a test writes one itself.
 */
#pragma once
// DoDB started in process with the engine's manifest, plus body and collider tables made
// through SQL and filled cell by cell; a gather reserved over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/BodyTables.h"
#include "Physics/Gather2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

namespace gathertest {

using namespace Oskeldar::Quorvane;

// Every column the gather reads, in a body table.
inline const char* const kBodyColumns =
    "entity_id UINT64, pos VEC2, vel VEC2, rot UINT16, col_type UINT8, col_dim VEC2, col_off VEC2, "
    "inv_mass FLOAT32, ang_vel FLOAT32, body_flags UINT32, asleep UINT8, col_mat UINT32, col_flags UINT32, "
    "ovr_friction FLOAT32, ovr_restitution FLOAT32, ovr_density FLOAT32";
// A static collider table: no inv_mass.
inline const char* const kStaticColumns =
    "entity_id UINT64, pos VEC2, col_type UINT8, col_dim VEC2, col_flags UINT32";

// The helpers are public because free functions such as Scene get the fixture by reference and
// call them from outside the class.
class GatherFixture : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        // Tests change single configuration fields in place, so a fresh default object has to
        // replace the shared one here.
        Physics2DConfiguration::Storage() = Physics2DConfiguration{};
        PhysicsMaterials2D::Reset();
        Gather2D::RearmWarnings();
        Physics2D::SetExcludedRowCount(0);
        Physics2D::ForgetBodyTables();
        nextEntity_ = 1000;
    }
    void TearDown() override {
        Physics2DConfiguration::Storage() = Physics2DConfiguration{};
        // An ASSERT that fails between Init and Shutdown leaves the test body early; stopping the
        // scheduler here keeps its workers from living on into the next test.
        JobScheduler::Shutdown();
        SceneRows::TearDown();
    }

public:
    // A table made by SQL with n rows; every row gets a distinct entity id when the table
    // has entity_id, and col_dim (0.5, 0.5) when it has col_dim.
    void Table(const std::string& name, const std::string& columns, uint64_t rows) {
        const std::string sql = "CREATE TABLE " + name + " (" + columns + ")";
        // A failed ASSERT returns from Table alone, so the calling test runs on without the table.
        ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), uint32_t(std::max<uint64_t>(rows, 64))), 0) << sql;
        if (rows) scenerowstest::AddRows(name, rows);
        // Lookups with expect = false give null for an absent column, so one helper serves body,
        // static and deliberately incomplete tables.
        if (uint64_t* ids = Col<uint64_t>(name, "entity_id", false))
            for (uint64_t r = 0; r < rows; ++r) ids[r] = nextEntity_++;
        // A VEC2 column is reached as two float columns with the suffixes _0 and _1.
        if (float* d = Col<float>(name, "col_dim_0", false)) {
            float* d1 = Col<float>(name, "col_dim_1");
            for (uint64_t r = 0; r < rows; ++r) d[r] = d1[r] = 0.5f;
        }
        if (float* f = Col<float>(name, "ovr_friction", false)) {
            float* e = Col<float>(name, "ovr_restitution");
            for (uint64_t r = 0; r < rows; ++r) f[r] = e[r] = -1.0f;
        }
        if (float* m = Col<float>(name, "inv_mass", false))
            for (uint64_t r = 0; r < rows; ++r) m[r] = 1.0f;
    }
    // T has to match the column's SQL type, for instance uint8_t for UINT8, as the cast from void*
    // checks nothing. With expect set, a missing column is recorded as a failure but null is still
    // returned.
    template <typename T>
    static T* Col(const std::string& table, const char* column, bool expect = true) {
        void* data = nullptr;
        dodb_rows_epoch re{};
        const bool ok = dodb_column_get(table.data(), table.size(), column, std::strlen(column), &data, &re) >= 0;
        if (expect) {
            EXPECT_TRUE(ok && data) << table << "." << column;
        }
        return ok ? static_cast<T*>(data) : nullptr;
    }
    static void Put(const std::string& table, uint32_t row, float x, float y) {
        Col<float>(table, "pos_0")[row] = x;
        Col<float>(table, "pos_1")[row] = y;
    }
    // The tiers lie one after another in the slots: with 8, 8, 8 the awake start at 0, the
    // sleeping at 8 and the statics at 16.
    static PhysicsWorldCeilings2D Ceilings(uint32_t awake, uint32_t sleeping, uint32_t statics, uint32_t cells = 256) {
        PhysicsWorldCeilings2D c;
        c.awakeBodies = awake;
        c.sleepingBodies = sleeping;
        c.staticBodies = statics;
        c.staticCells = cells;
        return c;
    }
    // Gives UINT32_MAX for a table that is no source, a row past the source's row count and a row
    // mapped to a negative value, meaning it got no slot.
    uint32_t Slot(const std::string& table, uint32_t row) const {
        for (const GatherSource2D& s : gather.sources)
            if (s.name == table) return row < s.rows && s.rowMap[row] >= 0 ? uint32_t(s.rowMap[row]) : UINT32_MAX;
        return UINT32_MAX;
    }
    static uint64_t Entity(const std::string& table, uint32_t row) { return Col<uint64_t>(table, "entity_id")[row]; }
    // Counts error entries only; SetUp empties the log first, so the count belongs to the current
    // test.
    static int Logged(const std::string& message) { return QvTest::LogCount("[ERROR] " + message); }

    Gather2D gather;
    uint64_t nextEntity_ = 1000;
};

}  // namespace gathertest
