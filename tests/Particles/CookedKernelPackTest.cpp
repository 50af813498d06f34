// Cooked kernel packs: the QVPK reader's codes and messages over tables of images, the
// per-asset cache with its statuses, log lines and messages, and the switch (read once,
// so a child process sees it).
#include <filesystem>

#include <gtest/gtest.h>

#include "Assets/CookStamps.h"
#include "Particles/CookedKernelPack.h"
#include "ParticleFixture.h"
#include "Support/ChildProgram.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using ParticleFixture::PackImage;
using ParticleFixture::PackRecord;
using ParticleFixture::Spans;

namespace {

std::string Payload(size_t n) {
    std::string p;
    for (size_t i = 0; i < n; ++i) p += char('a' + i % 26);
    return p;
}

int ReadImage(const std::vector<uint8_t>& image, CookedKernelPack& pack, std::string& error) {
    return CookedKernelPack::Read(image.data(), image.size(), pack, error);
}

TEST(CookedKernelPackRead, ValidPackRoundTrip) {
    const std::string payload = "fn emit() {}fn fixup() {}fn simulate() {}";
    std::vector<PackRecord> records = {Spans(0x972076A1775689DDull, 0, 12, 13, 16), Spans(7, 12, 13, 16, 0)};
    records[1].offset[2] = 0;  // spans may overlap
    records[1].length[2] = 12;
    for (size_t trailing : {0, 5}) {
        const std::vector<uint8_t> image = PackImage(0x1A2B, records, payload, 1, trailing);
        CookedKernelPack pack;
        pack.assetUuid = 99;
        pack.permutations.resize(3);
        std::string error = "old";
        ASSERT_EQ(ReadImage(image, pack, error), 0) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(pack.assetUuid, 0x1A2Bu);
        ASSERT_EQ(pack.permutations.size(), 2u);
        EXPECT_EQ(pack.permutations[0].key, 0x972076A1775689DDull);
        EXPECT_EQ(pack.permutations[0].stages[0], "fn emit() {}");
        EXPECT_EQ(pack.permutations[0].stages[1], "fn fixup() {}");
        EXPECT_EQ(pack.permutations[0].stages[2], "fn simulate() {}");
        EXPECT_EQ(pack.permutations[1].key, 7u);
        EXPECT_EQ(pack.permutations[1].stages[0], "fn fixup() {}");
        EXPECT_EQ(pack.permutations[1].stages[2], "fn emit() {}");
    }
    // A payload with binary bytes is carried unchanged.
    const std::string binary("\0\xff\n\r", 4);
    CookedKernelPack pack;
    std::string error;
    ASSERT_EQ(ReadImage(PackImage(1, {Spans(1, 0, 1, 1, 2)}, binary), pack, error), 0);
    EXPECT_EQ(pack.permutations[0].stages[2], std::string("\n\r"));
}

TEST(CookedKernelPackRead, RefusesCorruptImages) {
    const std::string p100 = Payload(100);
    const std::vector<uint8_t> good = PackImage(5, {Spans(1, 0, 10, 10, 10)}, p100);
    auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
        return out;
    };
    PackRecord emptyEmit = Spans(1, 10, 0, 10, 10);
    PackRecord pastEmit = Spans(1, 90, 20, 1, 1);
    pastEmit.offset[1] = 0;
    pastEmit.offset[2] = 0;
    PackRecord emptySim = Spans(1, 0, 5, 5, 0);
    PackRecord pastFixup = Spans(1, 0, 5, 5, 5);
    pastFixup.offset[1] = 0xFFFFFFFFu;  // the sum is taken in 64 bits
    pastFixup.length[1] = 2;
    const std::vector<uint8_t> header(good.begin(), good.begin() + 24);
    const struct {
        const char* what;
        std::vector<uint8_t> image;
        int code;
        std::string error;
    } cases[] = {
        {"23 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 23), 3, "image is shorter than a QVPK header"},
        {"empty", {}, 3, "image is shorter than a QVPK header"},
        {"magic", with(0, {'Q', 'V', 'P', 'X'}), 1, "bad magic (not a QVPK image)"},
        {"version 2", with(4, {2, 0, 0, 0}), 2, "QVPK version 2, this build reads version 1"},
        {"version 0", with(4, {0, 0, 0, 0}), 2, "QVPK version 0, this build reads version 1"},
        {"zero count", PackImage(5, {}, ""), 4, "pack declares zero permutations"},
        {"header only", header, 3, "image is shorter than its declared table + payload"},
        {"payload cut", std::vector<uint8_t>(good.begin(), good.end() - 1), 3,
         "image is shorter than its declared table + payload"},
        {"huge count", with(16, {0xFF, 0xFF, 0xFF, 0xFF}), 3, "image is shorter than its declared table + payload"},
        {"huge payload", with(20, {0xFF, 0xFF, 0xFF, 0xFF}), 3, "image is shorter than its declared table + payload"},
        {"empty emit", PackImage(5, {emptyEmit}, p100), 4, "permutation 0 has an empty emit kernel"},
        {"emit past", PackImage(5, {pastEmit}, p100), 4, "permutation 0 stage emit span runs past the payload"},
        {"second record", PackImage(5, {Spans(1, 0, 1, 1, 1), emptySim}, p100), 4,
         "permutation 1 has an empty simulate kernel"},
        {"fixup wraps", PackImage(5, {pastFixup}, p100), 4, "permutation 0 stage emitFixup span runs past the payload"},
    };
    for (const auto& c : cases) {
        CookedKernelPack pack;
        pack.assetUuid = 3;
        pack.permutations.resize(1);
        std::string error = "old";
        EXPECT_EQ(ReadImage(c.image, pack, error), c.code) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(pack.assetUuid, 0u) << c.what;
        EXPECT_TRUE(pack.permutations.empty()) << c.what;
    }
    CookedKernelPack pack;
    std::string error;
    EXPECT_EQ(CookedKernelPack::Read(nullptr, 100, pack, error), 3);
    // 24 valid header bytes with count 0 are a complete image that declares nothing.
    EXPECT_EQ(PackImage(5, {}, "").size(), 24u);
}

TEST(CookedKernelPackRead, PathFor) {
    EXPECT_EQ(CookedKernelPack::PathFor(0x1A2C), "lib/1A2C.qvpk");
    EXPECT_EQ(CookedKernelPack::PathFor(0), "lib/0.qvpk");
    EXPECT_EQ(CookedKernelPack::PathFor(0xABCDEF0123456789ull), "lib/ABCDEF0123456789.qvpk");
}

class CookedKernelCache : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        CookedKernelPack::ResetCache();
        std::filesystem::create_directories("lib");
    }
    void TearDown() override {
        CookedKernelPack::ResetCache();
        TempDirTest::TearDown();
    }
    static void Store(uint64_t fileAsset, const std::vector<uint8_t>& image) {
        QvTest::WriteWhole(CookedKernelPack::PathFor(fileAsset), std::string(image.begin(), image.end()));
    }
    static uint8_t Find(uint64_t asset, uint64_t key, std::string& message, const CookedPermutation** out = nullptr) {
        const CookedPermutation* record = reinterpret_cast<const CookedPermutation*>(1);
        uint8_t status = 0;
        QvTest::CaptureLog([&] { status = CookedKernelPack::FindPermutation(asset, key, record, message); });
        if (out) *out = record;
        if (status != 0) {
            EXPECT_EQ(record, nullptr);
        }
        return status;
    }
    // Error lines of this subsystem in the log file (the file also opens with the run's banner).
    static size_t ParticleErrors() {
        size_t n = 0;
        for (const std::string& m : QvTest::LogMessages()) n += m.rfind("[ERROR] [Particles]", 0) == 0;
        return n;
    }
    static std::string Prefix(const std::string& asset, uint64_t key) {
        return "[Particles][cooked] asset " + asset + " permutation " + std::to_string(key) + ": ";
    }
};

TEST_F(CookedKernelCache, LoadedPackFindsTheFirstRecordOfAKey) {
    const std::string payload = "AAAABBBBCCCCDDDD";
    Store(0x1A2B, PackImage(0x1A2B, {Spans(42, 0, 4, 4, 4), Spans(42, 4, 4, 4, 4)}, payload));
    std::string message = "old";
    const CookedPermutation* record = nullptr;
    EXPECT_EQ(Find(0x1A2B, 42, message, &record), CookedPackStatus::Loaded);
    EXPECT_TRUE(message.empty());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->stages[0], "AAAA");  // the first of the two records
    const CookedPackEntry& entry = CookedKernelPack::EntryFor(0x1A2B);
    EXPECT_EQ(entry.status, CookedPackStatus::Loaded);
    EXPECT_EQ(entry.detail, "lib/1A2B.qvpk");
    EXPECT_EQ(ParticleErrors(), 0u);

    // A missing key logs on every lookup.
    EXPECT_EQ(Find(0x1A2B, 43, message), CookedPackStatus::NoPermutation);
    EXPECT_EQ(message, Prefix("1A2B", 43) +
                           "cooked kernel pack lib/1A2B.qvpk does not carry this permutation -- this effect will not "
                           "simulate. The module stack was changed after the cook, and a target with no HLSL compiler "
                           "cannot recompile it. Re-cook on native; params still scrub freely.");
    EXPECT_EQ(Find(0x1A2B, 43, message), CookedPackStatus::NoPermutation);
    EXPECT_EQ(QvTest::LogCount("[ERROR] " + message), 2);
}

TEST_F(CookedKernelCache, MissingFileIsLoggedOnce) {
    std::string message;
    EXPECT_EQ(Find(0xBEEF, 1, message), CookedPackStatus::NoFile);
    EXPECT_EQ(message, Prefix("BEEF", 1) +
                           "NO cooked kernel pack at lib/BEEF.qvpk -- this effect will not simulate. Run "
                           "`Quorvane-core --cook-particles=<lib dir>` from a native Dawn build and ship the lib/ "
                           "directory with the bundle.");
    EXPECT_EQ(QvTest::LogCount("[ERROR] " + message), 1);
    std::string second;
    EXPECT_EQ(Find(0xBEEF, 2, second), CookedPackStatus::NoFile);
    EXPECT_EQ(second, Prefix("BEEF", 2) + message.substr(Prefix("BEEF", 1).size()));
    EXPECT_EQ(ParticleErrors(), 1u);
    // The entry keeps its status: a file added later is seen only after a reset.
    Store(0xBEEF, PackImage(0xBEEF, {Spans(1, 0, 1, 1, 1)}, "xyz"));
    EXPECT_EQ(Find(0xBEEF, 1, message), CookedPackStatus::NoFile);
    CookedKernelPack::ResetCache();
    EXPECT_EQ(Find(0xBEEF, 1, message), CookedPackStatus::Loaded);
}

TEST_F(CookedKernelCache, StatusesOfBadPacks) {
    Store(0x10, PackImage(0x10, {Spans(1, 0, 1, 1, 1)}, "xyz", 2));
    Store(0x1A2C, PackImage(0x1A2B, {Spans(1, 0, 1, 1, 1)}, "xyz"));
    Store(0x12, {'Q', 'V', 'P', 'K'});
    std::filesystem::create_directories(CookedKernelPack::PathFor(0x13));
    const struct {
        uint64_t asset;
        uint8_t status;
        std::string text;
    } cases[] = {
        {0x10, 3,
         "cooked kernel pack is a DIFFERENT QVPK VERSION (lib/10.qvpk: QVPK version 2, this build reads version 1) -- "
         "this effect will not simulate. The lib/ artifacts are stale against this build; re-run `--cook-particles` "
         "and redeploy them together."},
        {0x1A2C, 5,
         "cooked kernel pack is for ANOTHER ASSET (lib/1A2C.qvpk carries asset 1A2B) -- this effect will not simulate. "
         "The pack itself is valid; it is filed under the wrong name, so the lib/ directory was assembled or copied "
         "wrongly. Fix the copy step -- re-running `--cook-particles` produces a correct pack that the same step "
         "overwrites again."},
        {0x12, 4,
         "cooked kernel pack is unreadable (lib/12.qvpk: image is shorter than a QVPK header) -- this effect will not "
         "simulate. Re-run `--cook-particles` and check the artifact survived transfer intact."},
        {0x13, 4,
         "cooked kernel pack is unreadable (lib/13.qvpk: cannot open lib/13.qvpk) -- this effect will not simulate. "
         "Re-run `--cook-particles` and check the artifact survived transfer intact."},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(Find(c.asset, 1, message), c.status) << c.asset;
        EXPECT_EQ(message, Prefix(FormatHex64(c.asset), 1) + c.text);
        EXPECT_EQ(Find(c.asset, 2, message), c.status) << c.asset;
        EXPECT_EQ(QvTest::LogCount("[ERROR] " + Prefix(FormatHex64(c.asset), 1) + c.text), 1);
        EXPECT_TRUE(CookedKernelPack::EntryFor(c.asset).pack.permutations.empty()) << "permutations of a bad pack are unused";
    }
    EXPECT_EQ(ParticleErrors(), 4u);
    std::string error;
    CookedKernelPack pack;
    EXPECT_EQ(CookedKernelPack::ReadFile(CookedKernelPack::PathFor(0x13), pack, error), 3);
    EXPECT_EQ(error, "cannot open lib/13.qvpk");
    EXPECT_EQ(CookedKernelPack::ReadFile("lib/none.qvpk", pack, error), 3);
    EXPECT_EQ(error, "cannot open lib/none.qvpk");
    QvTest::WriteWhole("lib/empty.qvpk", "");
    EXPECT_EQ(CookedKernelPack::ReadFile("lib/empty.qvpk", pack, error), 3);
    EXPECT_EQ(error, "empty file lib/empty.qvpk");
}

TEST(CookedKernelPackStatus, Texts) {
    EXPECT_EQ(CookedKernelPack::Status(0, 0xAB, 18446744073709551615ull, "d"),
              "[Particles][cooked] asset AB permutation 18446744073709551615: cooked kernels loaded");
    EXPECT_EQ(CookedKernelPack::Status(1, 1, 2, "d"), "[Particles][cooked] asset 1 permutation 2: cooked kernel pack still loading");
    for (uint8_t s : {7, 200})
        EXPECT_EQ(CookedKernelPack::Status(s, 1, 2, "d"), "[Particles][cooked] asset 1 permutation 2: unknown cooked-kernel status");
}

TEST(CookedKernelPackSwitch, ReadOnceFromTheEnvironment) {
    // The test program itself answers in a child with the variable set or cleared.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0", true}, {"1", true}, {"", false}, {nullptr, false}};
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& c : cases) {
        std::vector<std::string> args = {"env"};
        if (c.value == nullptr)
            args.insert(args.end(), {"-u", "QUORVANE_PARTICLE_COOKED_KERNELS"});
        else
            args.push_back(std::string("QUORVANE_PARTICLE_COOKED_KERNELS=") + c.value);
        args.insert(args.end(), {"QV_PARTICLE_SWITCH_CHILD=1", exe, "--gtest_filter=CookedKernelPackSwitchChild.Report"});
        const QvTest::ChildResult r = QvTest::RunChild(args, 60000);
        ASSERT_TRUE(r.Ok()) << r.out << r.err;
        EXPECT_NE(r.out.find(c.on ? "cooked=on" : "cooked=off"), std::string::npos) << (c.value ? c.value : "unset") << r.out;
    }
}

TEST(CookedKernelPackSwitchChild, Report) {
    if (getenv("QV_PARTICLE_SWITCH_CHILD") == nullptr) GTEST_SKIP() << "run by ReadOnceFromTheEnvironment";
    const bool first = CookedKernelPack::Enabled();
    setenv("QUORVANE_PARTICLE_COOKED_KERNELS", first ? "" : "1", 1);
    EXPECT_EQ(CookedKernelPack::Enabled(), first);  // later changes are not seen
    printf("cooked=%s\n", first ? "on" : "off");
}

}  // namespace
