// The QVPK reader checks the whole table and payload against the image size before it
// reads any record, so a lying header never makes it read past the image.
#include "Particles/CookedKernelPack.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Assets/CookStamps.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane {
namespace {

// Parses QVPK images into WGSL strings per permutation and answers lookups of a permutation key
// through a process-wide cache keyed by asset uuid. FindPermutation asks EntryFor, which on an
// asset's first lookup reads the file through ReadFile and Read and lets SetLoadResult turn the
// numeric code into a stored status. Later lookups work from that entry and leave the disk alone
// until ResetCache. Status turns an outcome into the text that the caller receives and the log
// shows.
uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The low word comes first, so the bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001 on any
// host, and p needs no alignment.
uint64_t U64At(const uint8_t* p) { return uint64_t(U32At(p)) | uint64_t(U32At(p + 4)) << 32; }

// References to elements of this map survive later insertions, which lets EntryFor hand one out,
// but not the clear in ResetCache.
std::unordered_map<uint64_t, CookedPackEntry>& Cache() {
    static std::unordered_map<uint64_t, CookedPackEntry> cache;
    return cache;
}

// Empties the pack on the way out, so a fault found in a late record does not leave the earlier
// permutations behind. Returning code lets a check report and leave in one statement.
int Fail(CookedKernelPack& pack, std::string& error, std::string message, int code) {
    pack.Empty();
    error = std::move(message);
    return code;
}

}  // namespace

bool CookedKernelPack::Enabled() {
    // The lambda runs once, so a later change of the variable goes unseen. The value 0 also
    // enables the packs, since the test is for emptiness.
    static const bool enabled = [] {
        const char* value = std::getenv("QUORVANE_PARTICLE_COOKED_KERNELS");
        return value != nullptr && value[0] != '\0';
    }();
    return enabled;
}

std::string CookedKernelPack::PathFor(uint64_t assetUuid) { return "lib/" + FormatHex64(assetUuid) + ".qvpk"; }

int CookedKernelPack::Read(const uint8_t* image, size_t size, CookedKernelPack& pack, std::string& error) {
    pack.Empty();
    error.clear();
    // The header must fit before the magic or a count is read. A null image, which an empty vector
    // in ReadFile may hand over, takes the same exit.
    if (image == nullptr || size < kHeaderBytes) return Fail(pack, error, "image is shorter than a QVPK header", 3);
    if (std::memcmp(image, "QVPK", 4) != 0) return Fail(pack, error, "bad magic (not a QVPK image)", 1);
    const uint32_t version = U32At(image + 4);
    if (version != kVersion)
        return Fail(pack, error,
                    "QVPK version " + std::to_string(version) + ", this build reads version " + std::to_string(kVersion),
                    2);
    const uint64_t asset = U64At(image + 8);
    const uint32_t count = U32At(image + 16);
    const uint32_t payloadSize = U32At(image + 20);
    if (count == 0) return Fail(pack, error, "pack declares zero permutations", 4);
    // Summed in 64 bits, where even the largest 32-bit count cannot wrap: 2 records and a 100-byte
    // payload need 24 + 64 + 100 = 188 bytes. A longer image passes and its extra bytes are
    // ignored.
    const uint64_t needed = uint64_t(kHeaderBytes) + uint64_t(kRecordBytes) * count + payloadSize;
    if (uint64_t(size) < needed) return Fail(pack, error, "image is shorter than its declared table + payload", 3);
    pack.assetUuid = asset;
    // Comes after the size check, so the image's real size bounds this allocation and a false
    // count cannot inflate it.
    pack.permutations.reserve(count);
    const uint8_t* payload = image + kHeaderBytes + size_t(kRecordBytes) * count;
    static constexpr const char* kStageNames[3] = {"emit", "emitFixup", "simulate"};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = image + kHeaderBytes + size_t(kRecordBytes) * i;
        CookedPermutation perm;
        perm.key = U64At(r);
        for (int s = 0; s < 3; ++s) {
            // A record holds the key at 0, three offsets at 8, 12 and 16, then three lengths at
            // 20, 24 and 28. Offsets count from the start of the payload.
            const uint32_t offset = U32At(r + 8 + 4 * s);
            const uint32_t length = U32At(r + 20 + 4 * s);
            // Widened before adding: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
            // bits and pass. A span may end exactly at the payload's end.
            if (uint64_t(offset) + length > payloadSize)
                return Fail(pack, error,
                            "permutation " + std::to_string(i) + " stage " + kStageNames[s] + " span runs past the payload",
                            4);
            if (length == 0)
                return Fail(pack, error, "permutation " + std::to_string(i) + " has an empty " + kStageNames[s] + " kernel",
                            4);
            // Copies the text, so the pack outlives the image; ReadFile's buffer is gone once it
            // returns.
            perm.stages[s].assign(reinterpret_cast<const char*>(payload + offset), length);
        }
        pack.permutations.push_back(std::move(perm));
    }
    return 0;
}

int CookedKernelPack::ReadFile(const std::string& path, CookedKernelPack& pack, std::string& error) {
    pack.Empty();
    error.clear();
    std::vector<uint8_t> bytes;
    // A file that cannot be read shares code 3 with a truncated image, so both end up as
    // Unreadable.
    if (!ReadWholeFileChecked(path, bytes, error)) return 3;
    return Read(bytes.data(), bytes.size(), pack, error);
}

CookedPackEntry& CookedKernelPack::EntryFor(uint64_t assetUuid) {
    CookedPackEntry& entry = Cache()[assetUuid];
    // A new entry starts as NotRead and gets its final status here, so the file is looked for once
    // per asset. A pack that appears later is not noticed before ResetCache.
    if (entry.status == CookedPackStatus::NotRead) {
        const std::string path = PathFor(assetUuid);
        if (PathExistsQuiet(path)) {
            std::string error;
            const int code = ReadFile(path, entry.pack, error);
            SetLoadResult(entry, code, assetUuid, path, error);
        } else {
            entry.status = CookedPackStatus::NoFile;
            entry.detail = path;
        }
    }
    return entry;
}

void CookedKernelPack::SetLoadResult(CookedPackEntry& entry, int code, uint64_t assetUuid, const std::string& path,
                                     const std::string& error) {
    // Codes 1, 3 and 4 all become Unreadable; a version mismatch stays apart because Status gives
    // it advice of its own.
    entry.status = code == 0 ? CookedPackStatus::Loaded
                             : (code == 2 ? CookedPackStatus::WrongVersion : CookedPackStatus::Unreadable);
    entry.detail = error.empty() ? path : path + ": " + error;
    if (code != 0) entry.pack.Empty();
    // A pack can parse and still belong to another asset, so the uuid inside it is compared with
    // the one its file was looked up by. The detail must be built before Empty, which sets that
    // inner uuid to 0.
    if (entry.status == CookedPackStatus::Loaded && entry.pack.assetUuid != assetUuid) {
        entry.status = CookedPackStatus::OtherAsset;
        entry.detail = path + " carries asset " + FormatHex64(entry.pack.assetUuid);
        entry.pack.Empty();
    }
}

// Leaves record non-null exactly when it returns Loaded; otherwise message says why. The record
// points into the cached pack, so it must not be kept past ResetCache.
uint8_t CookedKernelPack::FindPermutation(uint64_t assetUuid, uint64_t key, const CookedPermutation*& record,
                                          std::string& message) {
    record = nullptr;
    message.clear();
    CookedPackEntry& entry = EntryFor(assetUuid);
    if (entry.status == CookedPackStatus::NotRead) {
        message = Status(CookedPackStatus::NotRead, assetUuid, key, entry.detail);
        return entry.status;
    }
    if (entry.status != CookedPackStatus::Loaded) {
        message = Status(entry.status, assetUuid, key, entry.detail);
        if (!entry.logged) {
            entry.logged = true;
            LogLine::BeginError() << message;
        }
        return entry.status;
    }
    // Read does not reject duplicate keys; the first record with the key wins.
    for (const CookedPermutation& p : entry.pack.permutations) {
        if (p.key == key) {
            record = &p;
            return CookedPackStatus::Loaded;
        }
    }
    message = Status(CookedPackStatus::NoPermutation, assetUuid, key, PathFor(assetUuid));
    LogLine::BeginError() << message;
    return CookedPackStatus::NoPermutation;
}

// For NoFile and NoPermutation detail is a bare path; for WrongVersion, Unreadable and OtherAsset
// it is the path with the reason, as SetLoadResult builds it.
std::string CookedKernelPack::Status(uint8_t status, uint64_t assetUuid, uint64_t key, const std::string& detail) {
    std::string out = "[Particles][cooked] asset " + FormatHex64(assetUuid) + " permutation " + std::to_string(key) + ": ";
    switch (status) {
        case CookedPackStatus::Loaded:
            return out + "cooked kernels loaded";
        case CookedPackStatus::NotRead:
            return out + "cooked kernel pack still loading";
        case CookedPackStatus::NoFile:
            return out + "NO cooked kernel pack at " + detail +
                   " -- this effect will not simulate. Run `Quorvane-core --cook-particles=<lib dir>` from a native "
                   "Dawn build and ship the lib/ directory with the bundle.";
        case CookedPackStatus::WrongVersion:
            return out + "cooked kernel pack is a DIFFERENT QVPK VERSION (" + detail +
                   ") -- this effect will not simulate. The lib/ artifacts are stale against this build; re-run "
                   "`--cook-particles` and redeploy them together.";
        case CookedPackStatus::Unreadable:
            return out + "cooked kernel pack is unreadable (" + detail +
                   ") -- this effect will not simulate. Re-run `--cook-particles` and check the artifact survived "
                   "transfer intact.";
        case CookedPackStatus::OtherAsset:
            return out + "cooked kernel pack is for ANOTHER ASSET (" + detail +
                   ") -- this effect will not simulate. The pack itself is valid; it is filed under the wrong name, "
                   "so the lib/ directory was assembled or copied wrongly. Fix the copy step -- re-running "
                   "`--cook-particles` produces a correct pack that the same step overwrites again.";
        case CookedPackStatus::NoPermutation:
            return out + "cooked kernel pack " + detail +
                   " does not carry this permutation -- this effect will not simulate. The module stack was changed "
                   "after the cook, and a target with no HLSL compiler cannot recompile it. Re-cook on native; params "
                   "still scrub freely.";
        default:
            return out + "unknown cooked-kernel status";
    }
}

// Forgets the logged flags too, so a pack that is still bad is reported again at its next lookup.
void CookedKernelPack::ResetCache() { Cache().clear(); }

}  // namespace Oskeldar::Quorvane
