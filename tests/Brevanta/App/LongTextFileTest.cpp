// A 30 MB text file against a 100 KB one in the real program: the long one's preview (its
// first megabyte) leaves the process holding no more than twice what the short one does
// once the loads have ended (laid out as one block of text it held nearly three times),
// and its frames lay out no more text than the short one's: one windowed run of each serves both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Support/HeldHttpPeer.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;

// Numbered lines of words, `bytes` long.
std::string Lines(std::size_t bytes) {
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::string out;
    out.reserve(bytes + 128);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += std::to_string(1000000 + i);
        for (std::size_t w = 0; w < 10; ++w) (out += ' ') += kWords[(i * 7 + w * 3) % 8];
        out += '\n';
    }
    out.resize(bytes);
    return out;
}

struct Memory {
    double private_mb = 0, working_mb = 0;
};

// One windowed run of a file: the memory line at the end of its loads, and the text its
// frames laid out while the wheel took it a notch and then far down (to a place whose lines
// look different: the lines' words come round every 8 lines), with the settled window there.
struct FileRun {
    Memory memory;
    std::uint64_t most_laid_out = 0;  // bytes of text laid out in the frame that had most
    std::size_t frames = 0;           // frames that said so
    std::vector<std::uint8_t> rgba;   // the window after the wheel took it far down
    std::uint32_t width = 0, height = 0;
};

class LongTextFile : public BrowserProgram {
protected:
    // The memory is taken once the loads have ended, before the first wheel notch, so the
    // scrolling after it changes nothing the memory check reads.
    FileRun Load(const std::string& url, const std::string& name) {
        const fs::path script = dir_ / (name + ".script"), shot = dir_ / (name + ".png");
        std::ofstream(script) << "wait-load\nwheel 3\nexpect-scrolled\nwheel 31\nexpect-scrolled\nexpect-idle 1000\nscreenshot "
                              << shot.string() << "\n";
        const Outcome o = Run({url, "--window", "1280x800", "--script", script.string(), "--memory", "--profile",
                               (dir_ / name).string()},
                              {"QUORVANE_OFFSCREEN=0", "BREVANTA_TEST_FRAME_LINES=1"});
        EXPECT_EQ(o.status, 0) << name << "\n" << o.err;
        FileRun out;
        const std::string lead = "memory at the end of the loads of " + url + ": ";
        const std::size_t at = o.err.find(lead);
        if (at == std::string::npos ||
            std::sscanf(o.err.c_str() + at + lead.size(), "private %lf MB, peak %*f MB, working set %lf MB",
                        &out.memory.private_mb, &out.memory.working_mb) != 2)
            ADD_FAILURE() << "no memory line for " << name << "\n" << o.err;
        static const std::regex line("brevanta-browser: frame [0-9]+ text laid out: ([0-9]+) bytes\n");
        for (std::sregex_iterator m(o.err.begin(), o.err.end(), line), end; m != end; ++m) {
            out.most_laid_out = std::max<std::uint64_t>(out.most_laid_out, std::stoull((*m)[1].str()));
            ++out.frames;
        }
        EXPECT_TRUE(QvTest::ReadPngRgba(shot.string(), out.rgba, out.width, out.height)) << name << "\n" << o.err;
        return out;
    }
};

// The rows of the page's area (below the toolbar) in bands of `band` rows that hold no
// dark ink: a band of the text left empty.
std::size_t EmptyBands(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       std::uint32_t band) {
    std::size_t empty = 0;
    for (std::uint32_t top = 100; top + band <= height - 20; top += band) {
        bool ink = false;
        for (std::uint32_t y = top; y < top + band && !ink; ++y)
            for (std::uint32_t x = 0; x < width / 2 && !ink; ++x)
                ink = rgba[(std::size_t(y) * width + x) * 4 + 1] < 100;
        if (!ink) ++empty;
    }
    return empty;
}

// The 30 MB file against the 100 KB one, each in one run. Memory: once the loads have ended
// the long one holds no more than twice what the short one does. Layout: every frame lays
// out only the text near the view, the long file's most no more than twice the short
// one's (laying out the whole preview it would be ten times); far down the long file the
// window settles (draws nothing for a second) full of text, none of it left as an empty box.
TEST_F(LongTextFile, ALongFileHoldsAndLaysOutNoMoreThanTwiceWhatAShortOneDoes) {
    QvTest::HeldHttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    peer.Set("/short.txt", {"200 OK", "text/plain", Lines(100 * 1024)});
    peer.Set("/long.txt", {"200 OK", "text/plain", Lines(30 * 1024 * 1024)});
    const FileRun small = Load(peer.Url("/short.txt"), "short");
    const FileRun large = Load(peer.Url("/long.txt"), "long");
    {
        SCOPED_TRACE("memory at the end of the loads");
        EXPECT_GT(small.memory.private_mb, 0);
        EXPECT_GT(large.memory.private_mb, 0);
        EXPECT_LE(large.memory.private_mb, 2 * small.memory.private_mb);
        EXPECT_LE(large.memory.working_mb, 2 * small.memory.working_mb);
    }
    SCOPED_TRACE("text laid out while scrolling");
    ASSERT_GT(small.frames, 0u);
    ASSERT_GT(large.frames, 0u);
    EXPECT_GT(small.most_laid_out, 10'000u) << "the short file's text was laid out";
    EXPECT_LE(large.most_laid_out, 2 * small.most_laid_out);
    ASSERT_EQ(large.width, 1280u);
    ASSERT_GE(large.height, 700u);
    EXPECT_EQ(EmptyBands(large.rgba, large.width, large.height, 40), 0u);
}

}  // namespace
