// POSIX implementation of the store's platform layer. Page allocations and mapped views
// are remembered (base -> size) because munmap needs the length that the Windows-shaped
// interface does not pass. Both tables are guarded by one mutex; allocation is never on a
// per-row path, so the lock costs nothing that matters. Freed allocations of one to four
// pages are kept (up to kDoDbPagePoolBytes) and handed out again zeroed: a table holds a
// few such pages per column, and a map plus an unmap per page was most of the cost of
// creating and dropping tables. Blocks of that size are carved from regions of
// kDoDbPageRegionBytes mapped at once: a boot asks for thousands of single pages, and one
// mapping each was thousands of system calls (and, under ThreadSanitizer, as many shadow
// mappings). A carved block given back to the system is unmapped alone (Linux unmaps any
// page range), so release works as for a block mapped on its own.
#include "Ecs/DoDB/Platform/DoDbSys.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// One file mapping. A null base marks a free slot, which dodb_sys_mmap_file may fill again.
struct MappedView {
    void* base = nullptr;
    uint64_t size = 0;
    // Remembered, not duplicated: growing and syncing use it later, so the caller must keep the
    // descriptor open while the view lives.
    int64_t fd = -1;
};

// The shared state behind the page and view calls. A plain block is in pages while a caller holds
// it and in pool once it is freed and kept, never in both, so a second free of a kept block finds
// no entry and returns -22. The uncarved rest of a region is in neither.
struct SysTables {
    std::mutex lock;
    std::unordered_map<const void*, uint64_t> pages;  // plain allocations
    uint64_t pageBytes = 0;                             // their sum
    std::vector<void*> pool[kDoDbPagePoolClasses];      // freed blocks of i + 1 pages
    uint64_t poolBytes = 0;
    uint64_t pageMaps = 0;                              // mmap calls for plain pages
    uint8_t* carve = nullptr;                           // untouched rest of the newest region
    uint64_t carveLeft = 0;
    MappedView views[kDoDbMaxMappedViews];
    // Equals the number of slots with a base set. FindView ends its walk on it, so a count too low
    // would hide live views.
    uint32_t viewCount = 0;
};

SysTables& Tables() {
    static SysTables* tables = new SysTables();  // never destroyed: used until exit
    return *tables;
}

std::atomic<int64_t> g_failAfter{-1};

// Counts down once per call. Set to 2, it goes 2, 1, 0: two calls pass, and the 0 stays stored, so
// later calls are refused until the value is set again.
bool ShouldFailAlloc() {
    int64_t n = g_failAfter.load(std::memory_order_relaxed);
    if (n < 0) return false;
    if (n == 0) return true;
    g_failAfter.store(n - 1, std::memory_order_relaxed);
    return false;
}

// Adding 4095 and clearing the low 12 bits rounds up to a multiple of 4096: 1 gives 4096, 4096
// stays, 4097 gives 8192. A value near the top of the range would wrap to 0, which the size limit
// in dodb_sys_alloc rules out.
uint64_t RoundPage(uint64_t n) {
    return (n + 4095u) & ~uint64_t(4095);
}

// Stops once every live view has been passed: each plain page free asks here first, and a
// walk over all 4,096 slots per free was the cost of dropping a table of many pages.
int FindView(SysTables& t, const void* base) {
    if (!base) return -1;
    uint32_t live = 0;
    for (int i = 0; i < kDoDbMaxMappedViews && live < t.viewCount; ++i) {
        if (!t.views[i].base) continue;
        if (t.views[i].base == base) return i;
        ++live;
    }
    return -1;
}

// The upper bound keeps the later cast to int exact; without it 0x100000001 would turn into
// descriptor 1.
bool ValidFd(int64_t fd) {
    return fd >= 0 && fd <= 0x7FFFFFFF;
}

}  // namespace

extern "C" {

// Folds the system's codes into the store's few. Anything not listed, such as EEXIST or ENOSPC,
// becomes -5, so a caller can't tell those apart.
int64_t dodb_sys_errno(int e) {
    switch (e) {
    case 0: return 0;
    case ENOENT: case ENOTDIR: return -2;
    case EACCES: case EPERM: return -1;
    case EBADF: return -9;
    case ENOMEM: return -12;
    case EINVAL: return -22;
    default: return -5;
    }
}

int64_t dodb_sys_clock_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t dodb_sys_open(const char* path, int32_t flags, int32_t mode) {
    if (!path) return -22;
    int access = flags & 3;
    if (access == 3) return -22;
    int f = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    if (flags & DODB_O_CREAT) f |= O_CREAT;
    // O_EXCL is passed on only with O_CREAT, since POSIX leaves it undefined alone.
    if ((flags & DODB_O_EXCL) && (flags & DODB_O_CREAT)) f |= O_EXCL;
    if (flags & DODB_O_TRUNC) f |= O_TRUNC;
    if (flags & DODB_O_APPEND) f |= O_APPEND;
    // A program started by exec does not inherit the descriptor, so it can't hold the file open or
    // keep its flock alive after the close here.
    f |= O_CLOEXEC;
    int fd = ::open(path, f, mode > 0 ? mode : 0644);
    if (fd < 0) return dodb_sys_errno(errno);
    return fd;
}

int64_t dodb_sys_close(int64_t fd) {
    if (fd >= 0 && fd <= 2) return 0;  // standard streams stay open
    if (!ValidFd(fd)) return -9;
    if (::close(int(fd)) != 0) return dodb_sys_errno(errno);
    return 0;
}

// Repeats short reads until count bytes arrive or the file ends, so a result below count means end
// of file: 100 asked with 60 left returns 60.
int64_t dodb_sys_read(int64_t fd, void* buffer, uint64_t count) {
    if (!ValidFd(fd)) return -9;
    if (!buffer && count) return -22;
    uint64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        uint64_t piece = count - done;
        if (piece > 0xFFFF0000u) piece = 0xFFFF0000u;
        ssize_t n = ::read(int(fd), p + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return dodb_sys_errno(errno);
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

int64_t dodb_sys_write(int64_t fd, const void* buffer, uint64_t count) {
    if (!ValidFd(fd)) return -9;
    if (!buffer && count) return -22;
    uint64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        uint64_t piece = count - done;
        if (piece > 0xFFFF0000u) piece = 0xFFFF0000u;
        ssize_t n = ::write(int(fd), p + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return dodb_sys_errno(errno);
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

int64_t dodb_sys_lseek(int64_t fd, int64_t offset, int32_t whence) {
    if (whence < 0 || whence > 2) return -22;
    if (!ValidFd(fd)) return -9;
    off_t r = ::lseek(int(fd), off_t(offset), whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    if (r < 0) return dodb_sys_errno(errno);
    return int64_t(r);
}

int64_t dodb_sys_fdatasync(int64_t fd) {
    if (!ValidFd(fd)) return -9;
    if (::fdatasync(int(fd)) != 0) return dodb_sys_errno(errno);
    return 0;
}

int64_t dodb_sys_pwrite(int64_t fd, const void* buffer, uint64_t count, uint64_t offset) {
    if (!ValidFd(fd)) return -9;
    if (!buffer && count) return -22;
    uint64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        uint64_t piece = count - done;
        if (piece > 0xFFFF0000u) piece = 0xFFFF0000u;
        ssize_t n = ::pwrite(int(fd), p + done, piece, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already written are reported ahead of the error, so a caller must compare the
            // result with count to notice a partial write.
            return done ? int64_t(done) : dodb_sys_errno(errno);
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

int64_t dodb_sys_pread(int64_t fd, void* buffer, uint64_t count, uint64_t offset) {
    if (!ValidFd(fd)) return -9;
    if (!buffer && count) return -22;
    uint64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        uint64_t piece = count - done;
        if (piece > 0xFFFF0000u) piece = 0xFFFF0000u;
        ssize_t n = ::pread(int(fd), p + done, piece, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return dodb_sys_errno(errno);
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

int64_t dodb_sys_fsync(int64_t fd) {
    if (!ValidFd(fd)) return -9;
    if (::fsync(int(fd)) != 0) return dodb_sys_errno(errno);
    return 0;
}

int64_t dodb_sys_ftruncate(int64_t fd, uint64_t length) {
    if (!ValidFd(fd)) return -9;
    if (::ftruncate(int(fd), off_t(length)) != 0) return dodb_sys_errno(errno);
    // Moves the position to the new end, so a following plain write continues there and leaves no
    // gap.
    if (::lseek(int(fd), off_t(length), SEEK_SET) < 0) return dodb_sys_errno(errno);
    return 0;
}

int64_t dodb_sys_rename(const char* oldPath, const char* newPath) {
    if (!oldPath || !newPath) return -22;
    if (::rename(oldPath, newPath) != 0) return dodb_sys_errno(errno);
    // write the directory entry through, as the move-with-write-through it stands for
    std::string_view np(newPath);
    // The parent directory of the new name: "a/b" gives "a", "/b" gives "/" and a bare "b" gives
    // ".".
    size_t slash = np.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string(".") : std::string(np.substr(0, slash ? slash : 1));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

int64_t dodb_sys_unlink(const char* path) {
    if (!path) return -22;
    if (::unlink(path) != 0) return dodb_sys_errno(errno);
    return 0;
}

// pick sees each entry name, "." and ".." included. Only successful unlinks are counted; a refused
// one, such as a directory, is passed over and the walk goes on.
int64_t dodb_sys_unlink_matching(const char* dir, bool (*pick)(const char* name)) {
    if (!dir || !pick) return -22;
    DIR* d = ::opendir(dir);
    if (!d) return dodb_sys_errno(errno);
    int64_t removed = 0;
    std::string path;
    while (const dirent* e = ::readdir(d)) {
        if (!pick(e->d_name)) continue;
        path.assign(dir).append("/").append(e->d_name);
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

int64_t dodb_sys_lock_exclusive(int64_t fd, int64_t* holder) {
    if (holder) *holder = 0;
    if (!ValidFd(fd)) return -9;
    for (;;) {
        if (::flock(int(fd), LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return dodb_sys_errno(errno);
        break;
    }
    // /proc/locks lines: "N: FLOCK  ADVISORY  WRITE pid MAJ:MIN:inode start end"
    struct stat st{};
    if (holder && ::fstat(int(fd), &st) == 0) {
        char want[64];
        // Builds the file's key as the kernel prints it, the device numbers in hex and the inode
        // in decimal: device 8:1 with inode 1234 gives "08:01:1234".
        std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        if (FILE* f = std::fopen("/proc/locks", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                char kind[16] = {}, mode[16] = {}, access[16] = {}, where[64] = {};
                long long pid = 0;
                // A waiter's line has "->" before FLOCK, which shifts the fields: the number is
                // then expected where WRITE stands, fewer than five values are read and the line
                // is skipped.
                if (std::sscanf(line, "%*[^:]: %15s %15s %15s %lld %63s", kind, mode, access, &pid, where) != 5) continue;
                if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(where, want) != 0) continue;
                *holder = pid;
                break;
            }
            std::fclose(f);
        }
    }
    return -11;
}

int64_t dodb_sys_same_file(int64_t a, int64_t b) {
    if (!ValidFd(a) || !ValidFd(b)) return -9;
    struct stat x{}, y{};
    if (::fstat(int(a), &x) != 0 || ::fstat(int(b), &y) != 0) return dodb_sys_errno(errno);
    // Inode numbers repeat across file systems, so the device must match too.
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino ? 1 : 0;
}

int64_t dodb_sys_unix_time(void) {
    return int64_t(std::time(nullptr));
}

int64_t dodb_sys_mkdir(const char* path, int32_t mode) {
    if (!path) return -22;
    if (::mkdir(path, mode > 0 ? mode_t(mode) : 0755) != 0) {
        // An existing directory counts as success, so the call can be repeated; a plain file of
        // that name still fails with -5.
        if (errno == EEXIST) {
            struct stat st{};
            if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        }
        return dodb_sys_errno(errno);
    }
    return 0;
}

namespace {

// Never-touched pages from the newest region (zero as the system maps them); a region too
// short for the block is left (its rest is address space only) for a new one.
void* CarvePages(SysTables& t, uint64_t bytes) {
    // Held across the mmap as well: two threads that both find the region short would otherwise
    // each map one, and the second would replace the first.
    std::lock_guard<std::mutex> g(t.lock);
    // A region holds 256 pages. With 2 pages left, a 3-page request starts a new region; carveLeft
    // starts at 0, so the first call maps one.
    if (t.carveLeft < bytes) {
        void* r = ::mmap(nullptr, kDoDbPageRegionBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (r == MAP_FAILED) return nullptr;
        t.pageMaps += 1;
        t.carve = static_cast<uint8_t*>(r);
        t.carveLeft = kDoDbPageRegionBytes;
    }
    void* p = t.carve;
    t.carve += bytes;
    t.carveLeft -= bytes;
    t.pages.emplace(p, bytes);
    t.pageBytes += bytes;
    return p;
}

}  // namespace

// Serves a request from the pool, from a carved region or, above four pages, from a mapping of its
// own. 5000 bytes round to 8192, class 1, so a freed two-page block is tried first.
void* dodb_sys_alloc(uint64_t size) {
    if (size == 0 || size > (uint64_t(1) << 46)) return nullptr;
    // Asked before the pool, so reused blocks count towards the injected limit too.
    if (ShouldFailAlloc()) return nullptr;
    uint64_t bytes = RoundPage(size);
    SysTables& t = Tables();
    const uint64_t cls = bytes / 4096 - 1;
    void* p = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (cls < kDoDbPagePoolClasses && !t.pool[cls].empty()) {
            p = t.pool[cls].back();
            t.pool[cls].pop_back();
            t.poolBytes -= bytes;
            t.pages.emplace(p, bytes);
            t.pageBytes += bytes;
        }
    }
    if (p) {
        // A reused block still holds its last owner's bytes; fresh mappings come zeroed. The block
        // already belongs to this call, so clearing it needs no lock.
        std::memset(p, 0, bytes);
        return p;
    }
    if (cls < kDoDbPagePoolClasses) return CarvePages(t, bytes);
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> g(t.lock);
    t.pages.emplace(p, bytes);
    t.pageBytes += bytes;
    t.pageMaps += 1;
    return p;
}

// Matches base addresses only; an address inside a block gives 0. Plain blocks report the rounded
// size, views the size they were mapped with.
uint64_t dodb_sys_alloc_size(const void* base) {
    if (!base) return 0;
    SysTables& t = Tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.pages.find(base);
    if (it != t.pages.end()) return it->second;
    int v = FindView(t, base);
    return v >= 0 ? t.views[v].size : 0;
}

int64_t dodb_sys_free(void* base) {
    if (!base) return -22;
    SysTables& t = Tables();
    uint64_t bytes = 0;
    {
        // The entry is dropped before the munmap below: once unmapped, the address can go to
        // another thread, and the old entry would then describe that thread's memory.
        std::lock_guard<std::mutex> g(t.lock);
        int v = FindView(t, base);
        if (v >= 0) {
            bytes = t.views[v].size;
            t.views[v] = MappedView{};
            --t.viewCount;
        } else {
            auto it = t.pages.find(base);
            if (it == t.pages.end()) return -22;  // not ours: never unmap a stranger
            bytes = it->second;
            t.pages.erase(it);
            t.pageBytes -= bytes;
            const uint64_t cls = bytes / 4096 - 1;
            // The cap is 32 MiB, or 8192 single pages; a block that would pass it is unmapped
            // instead.
            if (cls < kDoDbPagePoolClasses && t.poolBytes + bytes <= kDoDbPagePoolBytes) {
                t.pool[cls].push_back(base);
                t.poolBytes += bytes;
                return 0;
            }
        }
    }
    if (::munmap(base, bytes) != 0) return dodb_sys_errno(errno);
    return 0;
}

void* dodb_sys_mmap_file(int64_t fd, uint64_t size) {
    if (size == 0 || !ValidFd(fd) || fd <= 2) return nullptr;
    SysTables& t = Tables();
    {
        std::lock_guard<std::mutex> g(t.lock);
        // An early way out before the file is touched; the slot search below decides, as the lock
        // is released in between.
        if (t.viewCount >= uint32_t(kDoDbMaxMappedViews)) return nullptr;
    }
    struct stat st{};
    if (::fstat(int(fd), &st) != 0) return nullptr;
    // Touching mapped pages past the end of the file raises SIGBUS, so a short file is extended
    // first; a longer one is left as it is.
    if (uint64_t(st.st_size) < size && ::ftruncate(int(fd), off_t(size)) != 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, int(fd), 0);
    if (p == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> g(t.lock);
    for (int i = 0; i < kDoDbMaxMappedViews; ++i) {
        if (!t.views[i].base) {
            t.views[i] = MappedView{p, size, fd};
            ++t.viewCount;
            return p;
        }
    }
    ::munmap(p, size);  // the table filled meanwhile: leave no view behind
    return nullptr;
}

void* dodb_sys_mmap_file_grow(void* base, uint64_t oldSize, uint64_t newSize) {
    if (newSize == 0) return nullptr;
    SysTables& t = Tables();
    int64_t fd = -1;
    uint64_t viewSize = 0;
    {
        std::lock_guard<std::mutex> g(t.lock);
        int v = FindView(t, base);
        if (v >= 0) {
            fd = t.views[v].fd;
            // Views go by the recorded size; the caller's oldSize is used for plain pages only.
            viewSize = t.views[v].size;
        }
    }
    if (fd >= 0) {
        // Extend the file, then map the grown file while the old view still stands, so a
        // refused mapping leaves the caller with its old, valid view.
        struct stat st{};
        if (::fstat(int(fd), &st) != 0) return nullptr;
        if (uint64_t(st.st_size) < newSize && ::ftruncate(int(fd), off_t(newSize)) != 0) return nullptr;
        // The view may move, so on success pointers into the old one must be dropped.
        void* p = ::mremap(base, viewSize, newSize, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return nullptr;
        std::lock_guard<std::mutex> g(t.lock);
        int v = FindView(t, base);
        if (v >= 0) t.views[v] = MappedView{p, newSize, fd};
        return p;
    }
    void* p = dodb_sys_alloc(newSize);
    // base is untouched so far, so on failure the caller still owns its pages.
    if (!p) return nullptr;
    if (base && oldSize) {
        // Growing 4096 bytes to 8192 copies the first 4096; the rest is already zero.
        std::memcpy(p, base, oldSize < newSize ? oldSize : newSize);
        dodb_sys_free(base);
    }
    return p;
}

int64_t dodb_sys_msync(void* address, uint64_t length) {
    if (!address) return -22;
    SysTables& t = Tables();
    int64_t fd = -1;
    {
        std::lock_guard<std::mutex> g(t.lock);
        for (int i = 0; i < kDoDbMaxMappedViews; ++i) {
            const auto& v = t.views[i];
            auto* b = static_cast<uint8_t*>(v.base);
            // A range test, not FindView, since the address may lie inside a view.
            if (b && static_cast<uint8_t*>(address) >= b && static_cast<uint8_t*>(address) < b + v.size) {
                fd = v.fd;
                break;
            }
        }
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // msync needs a page-aligned start, so the start moves down and the length grows by as much:
    // 0x5010 with 0x20 bytes becomes 0x5000 with 0x30.
    uintptr_t start = a & ~uintptr_t(4095);
    if (::msync(reinterpret_cast<void*>(start), length + (a - start), MS_SYNC) != 0) return dodb_sys_errno(errno);
    if (fd >= 0 && ::fsync(int(fd)) != 0) return dodb_sys_errno(errno);
    return 0;
}

uint64_t dodb_sys_allocated_bytes(void) {
    SysTables& t = Tables();
    std::lock_guard<std::mutex> g(t.lock);
    return t.pageBytes;
}

uint64_t dodb_sys_page_maps(void) {
    SysTables& t = Tables();
    std::lock_guard<std::mutex> g(t.lock);
    // Only ever rises: unmapping does not lower it, and file views are not counted.
    return t.pageMaps;
}

uint64_t dodb_sys_pooled_bytes(void) {
    SysTables& t = Tables();
    std::lock_guard<std::mutex> g(t.lock);
    return t.poolBytes;
}

uint64_t dodb_sys_release_pooled(void) {
    SysTables& t = Tables();
    // Blocks are moved out under the lock and unmapped after it, so other threads do not wait for
    // the system calls.
    std::vector<std::pair<void*, uint64_t>> gone;
    {
        std::lock_guard<std::mutex> g(t.lock);
        for (uint64_t cls = 0; cls < kDoDbPagePoolClasses; ++cls) {
            for (void* p : t.pool[cls]) gone.push_back({p, (cls + 1) * 4096});
            t.pool[cls].clear();
        }
        t.poolBytes = 0;
    }
    uint64_t bytes = 0;
    for (auto [p, size] : gone) {
        ::munmap(p, size);
        bytes += size;
    }
    return bytes;
}

uint32_t dodb_sys_mapped_view_count(void) {
    SysTables& t = Tables();
    std::lock_guard<std::mutex> g(t.lock);
    return t.viewCount;
}

void dodb_sys_fail_allocs_after(int64_t n) {
    // 0 makes the next allocation fail. File views are unaffected, but growing plain pages goes
    // through dodb_sys_alloc and counts.
    g_failAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

}  // extern "C"
