#pragma once
// A case folder for boots of quorvane-run: it starts with the pipelines the process's earlier
// boots compiled and the default face they cooked, as a later start in one folder finds them,
// and what its own boots leave is kept for the next case (the build's own folders are never
// given any). A fixture whose cases are about the cold path turns the giving off.
#include <filesystem>
#include <utility>

#include "Support/CarriedCooks.h"
#include "Support/CarriedPipelines.h"
#include "Support/EngineTestSupport.h"

namespace QvTest {

class CarriedRunDirTest : public TempDirTest {
protected:
    // `program`: the quorvane-run the cases start, whose faces' sidecars say what is kept.
    explicit CarriedRunDirTest(std::filesystem::path program) : program_(std::move(program)) {}
    void SetUp() override {
        TempDirTest::SetUp();
        if (GivesPipelines()) CarriedPipelines::Give(Dir());
        if (GivesFaces()) CarriedCooks::GiveProgramFaces(Dir());
    }
    void TearDown() override {
        CarriedPipelines::Keep(Dir());
        CarriedCooks::KeepProgramFaces(Dir(), program_);
        TempDirTest::TearDown();
    }
    virtual bool GivesPipelines() const { return true; }
    virtual bool GivesFaces() const { return true; }

private:
    std::filesystem::path program_;
};

}  // namespace QvTest
