#include "Ecs/DoDB/Engine/Runtime.h"


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/PrivateWalPlatform.h"
#include "Host/CpuFeatures.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

std::once_flag g_once;
std::atomic<int64_t> g_result{-1};
std::string g_privatePath;
std::atomic<bool> g_forceNoVector{false};

constexpr const char* kFallbackTail = "; falling back to ./dodb.wal, which a concurrent run in this directory will share.";

void LogNoPrivate(const char* reason) {
    LogLine::BeginError() << "[DoDB] #1408: no private WAL (" << reason << ")" << kFallbackTail;
}

// With no private log, DoDB opened the shared "./dodb.wal" and replayed what it holds;
// the engine wants an empty store, so whatever came back is dropped again.
void EmptyReplayedStore() {
    dodb_catalogue* cat = dodb_catalogue_get();
    uint32_t dropped = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        dodb_table* t = cat->slots[s];
        if (!t) continue;
        char name[kDoDbMaxName + 1];
        std::memcpy(name, t->name, kDoDbMaxName);
        name[kDoDbMaxName] = 0;
        if (dodb_table_drop(name, std::strlen(name)) == 0) ++dropped;
    }
    if (dropped)
        LogLine::BeginWarn() << "[DoDB] #1408: dropped " << dropped
                             << " table(s) replayed from the shared ./dodb.wal, so this run starts from an empty store";
}

void ExitHook() { ShutdownAtExit(); }

void StartUp() {
    if (!VectorUnitUsable()) {
        LogError("[DoDB] this processor or operating system does not offer AVX2 with FMA, which DoDB's column kernels "
                 "need -- DoDB stays off and the engine cannot start on this machine");
        g_result.store(DODB_E_FAILED, std::memory_order_release);
        return;
    }
    GuardLegacyWal();
    PreparePrivateWal();
    int64_t result = dodb_init();
    g_result.store(result, std::memory_order_release);
    if (result >= 0) {
        dodb_wal_suppress(1);
        if (g_privatePath.empty()) EmptyReplayedStore();
    }
    if (!g_privatePath.empty()) std::atexit(ExitHook);
}

}  // namespace

bool VectorUnitUsable() {
    if (g_forceNoVector.load(std::memory_order_relaxed)) return false;
    return Cpu().avx && Cpu().fma && Cpu().avx2;
}

void Detail::ForceVectorUnitMissing(bool missing) { g_forceNoVector.store(missing); }

bool EnsureRuntime() {
    std::call_once(g_once, StartUp);
    return g_result.load(std::memory_order_acquire) >= 0;
}

bool RuntimeReady() { return EnsureRuntime(); }

int64_t InitResult() {
    EnsureRuntime();
    return g_result.load(std::memory_order_acquire);
}

uint64_t CatalogIfReady() { return EnsureRuntime() ? dodb_catalog() : 0; }

std::string PrivateWalPath() { return g_privatePath; }

void GuardLegacyWal() {
    // Another run in this directory may be using this log right now, so it is only
    // inspected, never deleted; with a private log it is not opened at all, and in the
    // fallback case what it replays is dropped again after init.
    const char* path = "dodb.wal";
    if (!WalPlatform::FileExists(path)) return;
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    char head[4] = {};
    size_t n = std::fread(head, 1, 4, f);
    std::fclose(f);
    if (n < 4 || std::memcmp(head, "DODB", 4) != 0) {
        LogWarn("[DoDB] #1408: ./dodb.wal is not a DoDB WAL, so it was left alone; dodb_init will refuse it and the store "
                "stays empty");
        return;
    }
    LogWarn("[DoDB] #1408: ./dodb.wal holds a DoDB WAL this run did not write, so it was left alone; nothing of it is "
            "replayed into this run's store");
}

void PreparePrivateWal() {
    std::string dir;
    if (!WalPlatform::TempDirectory(dir)) {
        LogNoPrivate("no temp directory");
        return;
    }
    SweepStalePrivateWals(dir);
    char name[48];
    std::snprintf(name, sizeof name, "quorvane-dodb-%u.wal", WalPlatform::CurrentProcessId());
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    WalPlatform::DeleteFile(path);
    if (path.size() >= 256) {
        LogNoPrivate("path over 255 bytes");
        return;
    }
    if (!WalPlatform::CreateExclusive(path)) {
        LogNoPrivate("the path was already taken");
        return;
    }
    if (dodb_wal_set_path(path.c_str(), path.size()) != 0) {
        WalPlatform::DeleteFile(path);
        LogNoPrivate("dodb_wal_set_path refused");
        return;
    }
    g_privatePath = path;
}

void SweepStalePrivateWals(const std::string& directory) {
    std::string base = directory;
    if (base.empty() || base.back() != '/') base += '/';
    WalPlatform::ListDirectory(directory, [&](const std::string& entry) {
        uint32_t pid = ParsePrivateWalName(entry);
        if (pid == 0 || WalPlatform::ProcessRuns(pid)) return;
        WalPlatform::DeleteFile(base + entry);
    });
}

uint32_t ParsePrivateWalName(const std::string& name) {
    static constexpr char kPrefix[] = "quorvane-dodb-";
    static constexpr char kSuffix[] = ".wal";
    constexpr size_t p = sizeof kPrefix - 1, s = sizeof kSuffix - 1;
    if (name.size() <= p + s) return 0;
    if (name.compare(0, p, kPrefix) != 0 || name.compare(name.size() - s, s, kSuffix) != 0) return 0;
    uint64_t value = 0;
    for (size_t i = p; i < name.size() - s; ++i) {
        char c = name[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + uint64_t(c - '0');
        if (value > 0xFFFFFFFFull) return 0;  // not a 32-bit process id
    }
    return uint32_t(value);
}

int ShutdownAtExit() {
    dodb_shutdown();
    if (!g_privatePath.empty()) WalPlatform::DeleteFile(g_privatePath);
    g_privatePath.clear();
    return 0;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
