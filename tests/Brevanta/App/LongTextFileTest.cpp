// A 30 MB text file against a 100 KB one in the real program: the long one's preview (its
// first megabyte) leaves the process holding no more than twice what the short one does
// once the loads have ended (laid out as one block of text it held nearly three times).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "BrowserProgramFixture.h"
#include "Support/HeldHttpPeer.h"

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

class LongTextFile : public BrowserProgram {
protected:
    // The memory line at the end of the loads of `url`, in a window that scrolls it a notch.
    Memory MemoryAfterLoading(const std::string& url, const std::string& name) {
        const fs::path script = dir_ / (name + ".script");
        std::ofstream(script) << "wait-load\nwheel 3\nexpect-scrolled\n";
        const Outcome o = Run({url, "--window", "1280x800", "--script", script.string(), "--memory", "--profile",
                               (dir_ / name).string()},
                              {"QUORVANE_OFFSCREEN=0"});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string lead = "memory at the end of the loads of " + url + ": ";
        const std::size_t at = o.err.find(lead);
        Memory out;
        if (at == std::string::npos ||
            std::sscanf(o.err.c_str() + at + lead.size(), "private %lf MB, peak %*f MB, working set %lf MB",
                        &out.private_mb, &out.working_mb) != 2)
            ADD_FAILURE() << "no memory line for " << name << "\n" << o.err;
        return out;
    }
};

TEST_F(LongTextFile, AThirtyMegabyteFileHoldsNoMoreThanTwiceWhatAHundredKilobyteOneDoes) {
    QvTest::HeldHttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    peer.Set("/short.txt", {"200 OK", "text/plain", Lines(100 * 1024)});
    peer.Set("/long.txt", {"200 OK", "text/plain", Lines(30 * 1024 * 1024)});
    const Memory small = MemoryAfterLoading(peer.Url("/short.txt"), "short");
    const Memory large = MemoryAfterLoading(peer.Url("/long.txt"), "long");
    ASSERT_GT(small.private_mb, 0);
    ASSERT_GT(large.private_mb, 0);
    EXPECT_LE(large.private_mb, 2 * small.private_mb);
    EXPECT_LE(large.working_mb, 2 * small.working_mb);
}

}  // namespace
