#pragma once
// Cooked particle kernel packs: "lib/<ASSET UUID HEX>.qvpk", a QVPK image holding for
// every permutation key of an effect's stack the three kernel stages (emit, emitFixup,
// simulate) as WGSL text. The reader never reads outside the image; the per-asset cache
// reads a pack once, keeps its final status until reset, and logs a missing, stale,
// unreadable or misfiled pack once per asset and a missing permutation at every lookup.
// The cache has no lock: main thread only. Enabled() may be called from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct CookedPackStatus {
    enum : uint8_t {
        Loaded = 0,
        NotRead = 1,
        NoFile = 2,
        WrongVersion = 3,
        Unreadable = 4,
        OtherAsset = 5,
        NoPermutation = 6,  // only a lookup result, never stored
    };
};

struct CookedPermutation {
    uint64_t key = 0;
    std::array<std::string, 3> stages;  // emit, emitFixup, simulate
};

struct CookedPackEntry;

struct CookedKernelPack {
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kHeaderBytes = 24;
    static constexpr size_t kRecordBytes = 32;

    uint64_t assetUuid = 0;
    std::vector<CookedPermutation> permutations;

    void Empty() {
        assetUuid = 0;
        permutations.clear();
    }

    // QUORVANE_PARTICLE_COOKED_KERNELS set to any non-empty value; read once per process.
    static bool Enabled();
    static std::string PathFor(uint64_t assetUuid);
    // 0 success, 1 bad magic, 2 version mismatch, 3 too short or truncated, 4 malformed.
    static int Read(const uint8_t* image, size_t size, CookedKernelPack& pack, std::string& error);
    static int ReadFile(const std::string& path, CookedKernelPack& pack, std::string& error);
    static CookedPackEntry& EntryFor(uint64_t assetUuid);
    static void SetLoadResult(CookedPackEntry& entry, int code, uint64_t assetUuid, const std::string& path,
                              const std::string& error);
    static uint8_t FindPermutation(uint64_t assetUuid, uint64_t key, const CookedPermutation*& record,
                                   std::string& message);
    static std::string Status(uint8_t status, uint64_t assetUuid, uint64_t key, const std::string& detail);
    static void ResetCache();
};

struct CookedPackEntry {
    CookedKernelPack pack;
    uint8_t status = CookedPackStatus::NotRead;
    std::string detail;
    bool logged = false;
};

}  // namespace Oskeldar::Quorvane
