// Interposes the C library's open calls (the program's own definitions win over libc's),
// so a load under RefuseOpens that tries to open any file is caught and counted.
#include "OpenCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

namespace {
// A count rather than a flag, so guards can nest or overlap across threads; opens are refused
// until the last one is gone.
std::atomic<int> g_active{0};
std::atomic<uint64_t> g_count{0};

// Sets errno as a real denied open would, so callers that report it see a permission error.
bool Refused() {
    if (g_active.load() == 0) return false;
    g_count.fetch_add(1);
    errno = EACCES;
    return true;
}

template <class F>
F Next(const char* name) {
    // RTLD_NEXT looks past this program's own definition; a plain call by name would come back
    // here and recurse.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    unsigned mode = va_arg(ap, unsigned);
    va_end(ap);
    if (Refused()) return -1;
    // Looked up on the first call that is let through, then kept for later ones.
    static auto real = Next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    unsigned mode = va_arg(ap, unsigned);
    va_end(ap);
    if (Refused()) return -1;
    static auto real = Next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    unsigned mode = va_arg(ap, unsigned);
    va_end(ap);
    if (Refused()) return -1;
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* how) {
    if (Refused()) return nullptr;
    static auto real = Next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, how);
}
FILE* fopen64(const char* path, const char* how) {
    if (Refused()) return nullptr;
    static auto real = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, how);
}
}

namespace GltfTest {
RefuseOpens::RefuseOpens() { g_active.fetch_add(1); }
RefuseOpens::~RefuseOpens() { g_active.fetch_sub(1); }
// A running total that is not reset when a guard ends, so a test compares the values before and
// after its load.
uint64_t RefuseOpens::Count() { return g_count.load(); }
}  // namespace GltfTest
