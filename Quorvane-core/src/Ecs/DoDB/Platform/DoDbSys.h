#pragma once
// The store's only door to the operating system: POSIX-shaped files, page allocation,
// whole-file mappings with growth, and a monotonic clock. Results follow the store's
// convention: byte counts, offsets or 0 on success, negative errno-style codes on failure
// (-2 not found, -1 access denied, -9 bad descriptor, -12 no memory, -22 invalid
// parameter, -5 anything else).
#include <cstddef>
#include <cstdint>

extern "C" {

// open flags (the values the log and snapshot code pass)
enum : int32_t {
    DODB_O_RDONLY = 0,
    DODB_O_WRONLY = 1,
    DODB_O_RDWR = 2,
    DODB_O_CREAT = 0x40,
    DODB_O_EXCL = 0x80,   // with 0x40: fail when the file exists
    DODB_O_TRUNC = 0x200,
    DODB_O_APPEND = 0x400,
};

constexpr int kDoDbMaxMappedViews = 4096;
// Freed plain allocations of 1..kDoDbPagePoolClasses pages are kept for reuse, up to
// this many bytes in all; larger ones and the overflow go back to the system.
constexpr uint64_t kDoDbPagePoolClasses = 4;
constexpr uint64_t kDoDbPagePoolBytes = uint64_t(32) << 20;
// New blocks of up to kDoDbPagePoolClasses pages are carved from mappings this large.
constexpr uint64_t kDoDbPageRegionBytes = uint64_t(1) << 20;

int64_t dodb_sys_errno(int posixErrno);
int64_t dodb_sys_clock_ns(void);
int64_t dodb_sys_open(const char* path, int32_t flags, int32_t mode);
int64_t dodb_sys_close(int64_t fd);
int64_t dodb_sys_read(int64_t fd, void* buffer, uint64_t count);
int64_t dodb_sys_write(int64_t fd, const void* buffer, uint64_t count);
int64_t dodb_sys_lseek(int64_t fd, int64_t offset, int32_t whence);
int64_t dodb_sys_fsync(int64_t fd);
// The file's data and what is needed to read it back (its size), not its times.
int64_t dodb_sys_fdatasync(int64_t fd);
// count bytes at offset, the file position untouched: bytes written or an error.
int64_t dodb_sys_pwrite(int64_t fd, const void* buffer, uint64_t count, uint64_t offset);
int64_t dodb_sys_pread(int64_t fd, void* buffer, uint64_t count, uint64_t offset);
int64_t dodb_sys_ftruncate(int64_t fd, uint64_t length);
int64_t dodb_sys_rename(const char* oldPath, const char* newPath);
int64_t dodb_sys_unlink(const char* path);
// Removes the entries of `dir` whose names `pick` accepts; the count removed, or an error.
int64_t dodb_sys_unlink_matching(const char* dir, bool (*pick)(const char* name));
int64_t dodb_sys_mkdir(const char* path, int32_t mode);
// An exclusive advisory lock on the whole file (flock), not waiting: 0 when taken; -11
// when another open of the file holds it (*holder gets that process's id when it can be
// read from /proc/locks, else 0); another negative code on failure. The lock goes with
// the descriptor's close.
int64_t dodb_sys_lock_exclusive(int64_t fd, int64_t* holder);
// 1 when both descriptors are opens of one file, 0 when not, negative on failure.
int64_t dodb_sys_same_file(int64_t a, int64_t b);
// Seconds since 1970 (the wall clock).
int64_t dodb_sys_unix_time(void);

// Committed, zero-filled read-write pages of at least `size` bytes; null for 0 or refusal.
void* dodb_sys_alloc(uint64_t size);
// Releases pages from dodb_sys_alloc or a view from dodb_sys_mmap_file*. The size is not
// needed (the layer remembers it); -22 for null.
int64_t dodb_sys_free(void* base);
// Bytes of an allocation or registered view, 0 when the address is neither.
uint64_t dodb_sys_alloc_size(const void* base);

// A read-write view of the file's first `size` bytes (the file grows to that size when
// shorter); registered in a table of 4,096 views. Null for size 0, a bad descriptor, a
// refused mapping or a full table.
void* dodb_sys_mmap_file(int64_t fd, uint64_t size);
// Grows a registered view's file to newSize and maps it again; for plain pages, new pages
// with min(old, new) bytes copied. Null on failure; a registered view that could not be
// remapped stays mapped and valid (the file may already be longer).
void* dodb_sys_mmap_file_grow(void* base, uint64_t oldSize, uint64_t newSize);
int64_t dodb_sys_msync(void* address, uint64_t length);
// Bytes of plain page allocations not yet freed (diagnostics and tests).
uint64_t dodb_sys_allocated_bytes(void);
// Mappings made for plain page allocations (a region small blocks are carved from counts
// once; blocks served from the kept ones count nothing), and the bytes of freed pages kept
// for reuse (diagnostics and tests).
uint64_t dodb_sys_page_maps(void);
uint64_t dodb_sys_pooled_bytes(void);
// Gives the kept pages back to the system; the bytes given back.
uint64_t dodb_sys_release_pooled(void);
// Number of registered views (diagnostics and tests).
uint32_t dodb_sys_mapped_view_count(void);
// Test-only fault injection: after n more successful plain page allocations every
// further one fails; a negative n turns the injection off.
void dodb_sys_fail_allocs_after(int64_t successesBeforeFailure);

}  // extern "C"
