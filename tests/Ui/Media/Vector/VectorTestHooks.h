#pragma once
// Stub texture hooks of the vector and paint systems that record every create and release
// and hold the raster they were given (and can be told to refuse), the documents the tests
// draw, and the worker holds that keep a raster job queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Support/WorkerHolds.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"

namespace vectortest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

struct CreatedTexture {
    uint32_t slot = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> halves;
};

struct TextureLog {
    std::vector<CreatedTexture> created;
    std::vector<uint32_t> released;
    bool refuse = false;
    uint32_t nextSlot = 500;
};
inline TextureLog g_textures;

inline void* TextureOfSlot(uint32_t slot) { return reinterpret_cast<void*>(uintptr_t(slot) * 16); }

inline uint32_t CreateVectorTexture(const VectorRaster& r, void*& texture) {
    if (g_textures.refuse || r.pixels.empty() || r.width == 0 || r.height == 0) return 0;
    const uint32_t slot = g_textures.nextSlot++;
    g_textures.created.push_back({slot, r.width, r.height, r.pixels, {}});
    texture = TextureOfSlot(slot);
    return slot;
}

inline void ReleaseTexture(uint32_t slot, void* texture) {
    EXPECT_EQ(texture, TextureOfSlot(slot)) << "the texture travels with its slot";
    g_textures.released.push_back(slot);
}

inline UiVectorTextureHooks Hooks() { return {&CreateVectorTexture, &ReleaseTexture}; }

// Every created slot released exactly once or still live in `live`.
inline bool NoLeaks(const std::vector<uint32_t>& live, std::string& why) {
    for (const CreatedTexture& c : g_textures.created) {
        const auto n = std::count(g_textures.released.begin(), g_textures.released.end(), c.slot);
        const bool alive = std::count(live.begin(), live.end(), c.slot) > 0;
        if (n + (alive ? 1 : 0) != 1) {
            why = "texture " + std::to_string(c.slot) + " released " + std::to_string(n) + " times, " +
                  (alive ? "and still live" : "and not live");
            return false;
        }
    }
    return true;
}

// A square of the colour over a 100 x 100 view box.
inline std::shared_ptr<UiVectorData> Doc(const std::string& colour) {
    auto d = std::make_shared<UiVectorData>();
    std::string m;
    uint32_t line = 0;
    EXPECT_TRUE(UiDoc::ParseVectorFile("path d=M0,0L100,0L100,100L0,100Z fill=" + colour + "\n", *d, m, line)) << m;
    d->viewbox[2] = d->viewbox[3] = 100;
    return d;
}

inline std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] " + prefix, 0) == 0) out.push_back(m.substr(7));
    return out;
}

// Every worker runs a hold, so that raster jobs stay queued.
inline void HoldWorkers(std::atomic<bool>* release, std::vector<JobHandle>& out) {
    QvTest::HoldWorkers(release, JobLane::Frame, JobScheduler::WorkerCount(), out);
}

}  // namespace vectortest
