// Arenas, column storage, bitmaps and the creation of table records.
//
// Arenas are bump allocators over a chain of chunks (2 MiB first, doubling to 64 MiB)
// with 16 power-of-two free lists (32 bytes to 1 MiB). The store keeps four: catalogue,
// statement, cell (long texts and BLOBs) and statement cache. Column storage is one
// page-rounded block per column, anonymous or a mapped "col_NNNNNN.tmp" file in the data
// directory; bitmaps are whole zero-filled pages with four spare bytes past the last bit.
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <string>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbEntityIndex.h"
#include "Ecs/DoDB/DoDbStore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Host/Log.h"

namespace {

// The alignment a must be a power of two, because the mask only works then. RoundUp(4097, 4096)
// gives 8192, and a value that is already a multiple stays as it is.
uint64_t RoundUp(uint64_t n, uint64_t a) {
    return (n + a - 1) & ~(a - 1);
}

// The chunk header sits at the start of its own block, so freeing the header pointer frees the
// whole chunk. Returns null when the system gives no memory.
dodb_arena_chunk* NewChunk(uint64_t bytes) {
    auto* base = static_cast<uint8_t*>(dodb_sys_alloc(bytes));
    if (!base) return nullptr;
    auto* c = reinterpret_cast<dodb_arena_chunk*>(base);
    c->next = nullptr;
    c->dataStart = base + sizeof(dodb_arena_chunk);
    c->bump = c->dataStart;
    c->end = base + bytes;
    return c;
}

// Counts the header too, since the chunk's address is the start of its block. The doubling in
// dodb_arena_alloc works from this full size.
uint64_t ChunkSize(const dodb_arena_chunk* c) {
    return uint64_t(c->end - reinterpret_cast<const uint8_t*>(c));
}

// The arena record itself lives in the first chunk, right behind the chunk header, so the bump
// pointer must restart after it or the next allocation would overwrite the arena. Later chunks
// have to be freed before this call, because their link is dropped here.
void ResetFirst(dodb_arena* a) {
    dodb_arena_chunk* first = a->first;
    first->next = nullptr;
    uint8_t* afterRecord = reinterpret_cast<uint8_t*>(a) + sizeof(dodb_arena);
    first->bump = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(afterRecord), 16));
    a->current = first;
    a->bytesInUse = sizeof(dodb_arena);
    a->chunkCount = 1;
    // Free blocks may lie in chunks that were just released, or in space the bump pointer will
    // hand out again, so no list may survive.
    for (auto& f : a->freeLists) f = nullptr;
}

}  // namespace

extern "C" {

// Maps a size to the smallest class that holds it. Taking n - 1 keeps exact powers in their own
// class: 64 gives 63, whose top bit is 5, so class 1 (64 bytes), while 65 gives top bit 6 and
// class 2 (128 bytes). 1 MiB lands in class 15, and 0 or anything larger gives -1.
int dodb_arena_size_class(uint64_t n) {
    if (n < 1 || n > (1u << 20)) return -1;
    if (n <= 32) return 0;
    return (63 - __builtin_clzll(n - 1)) - 4;
}

dodb_arena* dodb_arena_create(void) {
    dodb_arena_chunk* c = NewChunk(kDoDbArenaFirstChunk);
    if (!c) return nullptr;
    auto* a = reinterpret_cast<dodb_arena*>(c->dataStart);
    a->first = c;
    ResetFirst(a);
    return a;
}

// Small requests with ordinary alignment go through the free lists first; larger or more strictly
// aligned ones are always bumped at their exact size. The memory is not cleared: a recycled block
// still holds old bytes, so callers that need zeros must write them.
void* dodb_arena_alloc(dodb_arena* a, uint64_t n, uint64_t align) {
    if (!a || align == 0 || (align & (align - 1))) return nullptr;
    int cls = -1;
    if (n >= 1 && n <= (1u << 20) && align <= 16) {
        cls = dodb_arena_size_class(n);
        // A free block stores the pointer to the next free one in its own first bytes, so the
        // lists need no memory of their own.
        if (void* block = a->freeLists[cls]) {
            a->freeLists[cls] = *static_cast<void**>(block);
            a->bytesInUse += uint64_t(32) << cls;
            return block;
        }
        // The block takes its full class size, for instance 128 bytes for a request of 100, so
        // that once freed it can serve any other request of the same class.
        n = uint64_t(32) << cls;
        align = 16;
    }
    for (;;) {
        dodb_arena_chunk* c = a->current;
        uintptr_t aligned = RoundUp(reinterpret_cast<uintptr_t>(c->bump), align);
        // The first test catches a sum that wraps around, which would otherwise look as if it
        // fitted below the chunk's end.
        if (aligned + n >= aligned && aligned + n <= reinterpret_cast<uintptr_t>(c->end)) {
            c->bump = reinterpret_cast<uint8_t*>(aligned + n);
            a->bytesInUse += n;
            return reinterpret_cast<void*>(aligned);
        }
        if (a->chunkCount >= kDoDbArenaMaxChunks) return nullptr;
        uint64_t doubled = ChunkSize(c) * 2;
        if (doubled > kDoDbArenaMaxChunk) doubled = kDoDbArenaMaxChunk;
        // The extra bytes leave room for the chunk header and alignment padding, so the retry
        // finds space. With a 2 MiB chunk in use, a 3 MiB request gets the doubled 4 MiB; a 100
        // MiB request gets a chunk of its own size, above the usual maximum.
        uint64_t want = n + 96 + (align > 16 ? align : 0);
        if (want < n) return nullptr;
        uint64_t bytes = want > doubled ? want : doubled;
        dodb_arena_chunk* nc = NewChunk(bytes);
        if (!nc) return nullptr;
        // Only the current chunk is ever bumped, so whatever was left at the end of the old one
        // stays unused until a reset.
        c->next = nc;
        a->current = nc;
        a->chunkCount += 1;
        // the (already rounded) size is bump-allocated from the new chunk
    }
}

// The arena keeps no sizes, so the caller must pass the size it asked for, or one of the same
// class; a wrong class would later hand out a block that is too short. Blocks above 1 MiB are
// ignored here and come back only with a reset or destroy.
void dodb_arena_free(dodb_arena* a, void* block, uint64_t size) {
    if (!a || !block || size == 0 || size > (1u << 20)) return;
    int cls = dodb_arena_size_class(size);
    *static_cast<void**>(block) = a->freeLists[cls];
    a->freeLists[cls] = block;
    a->bytesInUse -= uint64_t(32) << cls;
}

// Frees every chunk but the first and rewinds that one. The arena pointer stays usable, but all
// blocks handed out before are invalid afterwards.
void dodb_arena_reset(dodb_arena* a) {
    if (!a) return;
    dodb_arena_chunk* c = a->first->next;
    while (c) {
        dodb_arena_chunk* next = c->next;
        dodb_sys_free(c);
        c = next;
    }
    ResetFirst(a);
}

// The arena record goes away with the first chunk, so the loop walks on local pointers and does
// not touch the arena once it has begun.
void dodb_arena_destroy(dodb_arena* a) {
    if (!a) return;
    dodb_arena_chunk* c = a->first;
    while (c) {
        dodb_arena_chunk* next = c->next;
        dodb_sys_free(c);
        c = next;
    }
}

// ---------------------------------------------------------------------------------------

uint64_t dodb_bitmap_bytes(uint64_t bits) {
    // For 1000 bits this is 125 + 4 bytes, rounded to one page. For 32768 bits the data alone
    // fills 4096 bytes, so the four spare bytes push it to 8192.
    uint64_t b = RoundUp(RoundUp((bits + 7) / 8 + 4, 64), 4096);
    return b < 4096 ? 4096 : b;
}

uint8_t* dodb_bitmap_alloc(uint64_t bits) {
    return static_cast<uint8_t*>(dodb_sys_alloc(dodb_bitmap_bytes(bits)));
}

// Fills whole bytes, so up to seven bits past the last one are set as well: 10 bits set 16. The
// rest of the block stays zero.
uint8_t* dodb_bitmap_alloc_set(uint64_t bits) {
    uint8_t* b = dodb_bitmap_alloc(bits);
    if (b) std::memset(b, 0xFF, (bits + 7) / 8);
    return b;
}

// The old bitmap is freed only after the copy, so on null the caller still owns it unchanged.
// Added bits are zero, and a smaller newBits cuts the copy short.
uint8_t* dodb_bitmap_grow(uint8_t* old, uint64_t oldBits, uint64_t newBits) {
    uint8_t* b = dodb_bitmap_alloc(newBits);
    if (!b) return nullptr;
    if (old) {
        uint64_t keep = (oldBits + 7) / 8;
        uint64_t limit = (newBits + 7) / 8;
        std::memcpy(b, old, keep < limit ? keep : limit);
        dodb_sys_free(old);
    }
    return b;
}

uint8_t* dodb_bitmap_grow_set(uint8_t* old, uint64_t oldBits, uint64_t newBits) {
    uint8_t* b = dodb_bitmap_grow(old, oldBits, newBits);
    if (!b) return nullptr;
    // Filling starts at the first byte the old bits did not reach. Growing from 1024 to 2048 bits
    // sets bytes 128 to 255 and leaves the copied ones alone.
    uint64_t from = (oldBits + 7) / 8, to = (newBits + 7) / 8;
    if (to > from) std::memset(b + from, 0xFF, to - from);
    return b;
}

void dodb_bitmap_free(uint8_t* b) {
    if (b) dodb_sys_free(b);
}

// Sets the bits from first up to but not including end. For 5 to 30 it sets 5 to 7 singly, bytes 1
// and 2 (bits 8 to 23) at once, then 24 to 29 singly. The caller must make sure first is not above
// end, because the subtraction is unsigned.
void dodb_bits_set_range(uint8_t* b, uint64_t first, uint64_t end) {
    while (first < end && (first & 7)) dodb_bit_set(b, first++);
    if (end - first >= 8) {
        uint64_t bytes = (end - first) / 8;
        std::memset(b + first / 8, 0xFF, bytes);
        first += bytes * 8;
    }
    while (first < end) dodb_bit_set(b, first++);
}

// ---------------------------------------------------------------------------------------

uint64_t dodb_column_storage_bytes(uint64_t rows, uint32_t width) {
    uint64_t b = RoundUp(rows * width, 4096);
    return b < 4096 ? 4096 : b;
}

// Writes the next file name into the store's shared path buffer and returns its length, or -1
// without a usable directory. The counter moves on with every name, so a retry gets a different
// one, and each call overwrites the last path.
int64_t dodb_column_file_path(void) {
    DoDbStore& s = DoDbStoreState();
    if (s.dataDirLength == 0 || s.dataDirLength > 220) return -1;
    uint32_t n = s.columnFileCounter++;
    char digits[7];
    uint32_t v = n % 1000000u;
    // Digits are filled from the right so that leading zeros appear: counter 42 becomes "000042".
    // The modulo above keeps the number to six digits.
    for (int i = 5; i >= 0; --i) {
        digits[i] = char('0' + v % 10);
        v /= 10;
    }
    digits[6] = 0;
    uint64_t len = 0;
    std::memcpy(s.pathBuffer, s.dataDir, s.dataDirLength);
    len = s.dataDirLength;
    std::memcpy(s.pathBuffer + len, "/col_", 5);
    len += 5;
    std::memcpy(s.pathBuffer + len, digits, 6);
    len += 6;
    // Five bytes are copied to include the terminator, but only four count towards the length.
    std::memcpy(s.pathBuffer + len, ".tmp", 5);
    len += 4;
    return int64_t(len);
}

const char* dodb_column_file_path_buffer(void) {
    return DoDbStoreState().pathBuffer;
}

namespace {

// Columns of a store with a data folder live in files there; when none can be made the
// store still runs, in memory, and says so once for that folder.
void WarnAnonymousOnce() {
    static std::mutex lock;
    static std::string warned;
    DoDbStore& s = DoDbStoreState();
    const std::string dir(s.dataDir, s.dataDirLength);
    {
        // The lock covers just the compare and the update; the message is logged after it is
        // released. Only the latest folder is remembered, so a change of folder warns again.
        std::lock_guard<std::mutex> g(lock);
        if (warned == dir) return;
        warned = dir;
    }
    Oskeldar::Quorvane::LogWarn("[DoDB] no column file could be made in " + dir +
                                "; columns are kept in anonymous memory");
}

}  // namespace

// A null data pointer in the result means failure, and fd -1 with data means anonymous memory. The
// caller owns both the block and any descriptor.
dodb_column_storage dodb_column_storage_alloc(uint64_t rows, uint32_t width) {
    dodb_column_storage st{nullptr, 0, -1};
    uint64_t bytes = dodb_column_storage_bytes(rows, width);
    if (DoDbStoreState().dataDirLength > 0) {
        // Exclusive creation: two processes sharing a data directory never map the same
        // file; a name already taken moves on to the next number.
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (dodb_column_file_path() < 0) break;
            int64_t fd = dodb_sys_open(dodb_column_file_path_buffer(),
                                       DODB_O_RDWR | DODB_O_CREAT | DODB_O_EXCL, 0600);
            if (fd < 0) continue;
            // The file must have its full length before it is mapped, since touching mapped pages
            // beyond the end of a file raises SIGBUS.
            if (dodb_sys_ftruncate(fd, bytes) == 0) {
                void* view = dodb_sys_mmap_file(fd, bytes);
                if (view) {
                    // The mapping and the descriptor keep the file; without its name no
                    // exit, crash or kill leaves it behind in the folder.
                    dodb_sys_unlink(dodb_column_file_path_buffer());
                    st.data = static_cast<uint8_t*>(view);
                    st.bytes = bytes;
                    st.fd = int32_t(fd);
                    return st;
                }
            }
            dodb_sys_close(fd);
            // A failed resize or mapping has nothing to do with the name, so no other number is
            // tried and the column falls back to anonymous memory.
            break;
        }
    }
    if (DoDbStoreState().dataDirLength > 0) WarnAnonymousOnce();
    st.data = static_cast<uint8_t*>(dodb_sys_alloc(bytes));
    if (st.data) st.bytes = bytes;
    return st;
}

namespace {

// Must match exactly what dodb_column_file_path builds, as matching files are deleted. The length
// is checked first, which keeps the compare at offset 10 inside the string; "col_12.tmp" does not
// match.
bool IsColumnFileName(const char* name) {
    // "col_" six digits ".tmp"
    if (std::strlen(name) != 14 || std::memcmp(name, "col_", 4) != 0 || std::memcmp(name + 10, ".tmp", 4) != 0)
        return false;
    for (int i = 4; i < 10; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

// Files are normally unlinked right after mapping, so this finds those of a process that stopped
// in between. A failure is reported as 0, the same as nothing found.
int64_t dodb_column_files_remove_leftovers(void) {
    DoDbStore& s = DoDbStoreState();
    if (s.dataDirLength == 0 || s.dataDirLength > 220) return 0;
    char dir[256];
    std::memcpy(dir, s.dataDir, s.dataDirLength);
    dir[s.dataDirLength] = 0;
    const int64_t removed = dodb_sys_unlink_matching(dir, IsColumnFileName);
    return removed < 0 ? 0 : removed;
}

void dodb_column_storage_free(uint8_t* data, uint64_t bytes) {
    (void)bytes;
    if (data) dodb_sys_free(data);
}

namespace {

// Bit columns (width 0) get a larger bitmap, file columns extend their mapping, and anonymous ones
// move to a new block. Only the bitmap case uses capacity, and only the move uses liveRows. On -1
// the column is left as it was.
int GrowColumnTo(dodb_column* col, uint64_t liveRows, uint64_t capacity, uint64_t newCapacity) {
    if (col->kind == DODB_ZEROSIZE) return 0;
    if (col->width == 0) {
        uint8_t* b = dodb_bitmap_grow(col->data, capacity, newCapacity);
        if (!b) return -1;
        col->data = b;
        return 0;
    }
    uint64_t bytes = dodb_column_storage_bytes(newCapacity, col->width);
    if (col->fd >= 0) {
        void* p = dodb_sys_mmap_file_grow(col->data, col->storageBytes, bytes);
        if (!p) return -1;  // the old view stays mapped and valid
        col->data = static_cast<uint8_t*>(p);
        col->storageBytes = bytes;
        return 0;
    }
    // This may yield a file even though the old block was anonymous, which is why fd is taken over
    // along with the data.
    dodb_column_storage st = dodb_column_storage_alloc(newCapacity, col->width);
    if (!st.data) return -1;
    uint64_t keep = liveRows < newCapacity ? liveRows : newCapacity;
    if (col->data) dodb_copy_bytes(st.data, col->data, keep * col->width);
    if (col->data) dodb_column_storage_free(col->data, col->storageBytes);
    col->data = st.data;
    col->storageBytes = st.bytes;
    col->fd = st.fd;
    return 0;
}

}  // namespace

// Grows the data block only. The validity bitmap and the table's capacity are not touched here.
int dodb_column_grow_double(dodb_column* col, uint64_t liveRows, uint64_t capacity) {
    if (!col || capacity * 2 > kDoDbMaxCapacity) return -1;
    return GrowColumnTo(col, liveRows, capacity, capacity * 2);
}

// Bit columns are refused. A newCapacity below liveRows keeps just the first newCapacity rows of
// an anonymous column.
int dodb_column_resize(dodb_column* col, uint64_t liveRows, uint64_t newCapacity) {
    if (!col || col->width == 0) return -1;
    return GrowColumnTo(col, liveRows, liveRows, newCapacity);
}

namespace {

// The target attribute lets this one function use AVX2 without building the whole file for it, so
// it may run only after the CPU check in dodb_copy_bytes. 300 bytes take two rounds of 128, one of
// 32 and 12 single bytes.
__attribute__((target("avx2"))) void CopyAvx2(uint8_t* d, const uint8_t* s, uint64_t n) {
    for (; n >= 128; n -= 128, d += 128, s += 128) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
        __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), e);
    }
    for (; n >= 32; n -= 32, d += 32, s += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    while (n--) *d++ = *s++;
}

}  // namespace

// The two ranges must not overlap, as with memcpy.
void dodb_copy_bytes(void* dst, const void* src, uint64_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    if (g_dodb_cpu.avx2) {
        CopyAvx2(d, s, n);
        return;
    }
    std::memcpy(d, s, n);
}

// Only ever grows; a smaller or equal capacity counts as success. Capacity is written last, so if
// a column fails midway the table still reports the old value, and columns already grown are
// merely larger than needed.
int dodb_table_set_capacity(dodb_table* t, uint64_t cap) {
    if (!t) return -1;
    if (cap <= t->capacity) return 0;
    if (cap > kDoDbMaxCapacity) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE) continue;
        if (c.width == 0) {
            uint8_t* b = dodb_bitmap_grow(c.data, t->capacity, cap);
            if (!b) return -1;
            c.data = b;
        } else if (GrowColumnTo(&c, t->capacity, t->capacity, cap) != 0) {  // reserved cells survive too
            return -1;
        }
        // New validity bits are set, so rows added later start out as not null.
        uint8_t* v = dodb_bitmap_grow_set(c.validity, t->capacity, cap);
        if (!v) return -1;
        c.validity = v;
    }
    if (dodb_dirty_bitmaps_grow(t, t->capacity, cap) != 0) return -1;
    t->capacity = cap;
    // Growth can move the column data. The epoch is handed out along with data pointers, so a
    // holder can tell that its pointer is out of date.
    t->layoutEpoch += 1;
    return 0;
}

// ---------------------------------------------------------------------------------------

dodb_table* dodb_table_record_create(dodb_arena* arena, const char* name, uint32_t nameLength,
                                     uint32_t count, const dodb_column_def* defs, uint32_t slot) {
    if (!arena || !name || count > kDoDbMaxColumns || (count && !defs)) return nullptr;
    auto* t = static_cast<dodb_table*>(dodb_arena_alloc(arena, sizeof(dodb_table), 64));
    if (!t) return nullptr;
    // Arena memory may hold old bytes after a reset. The zeros also serve as defaults and follow
    // the name, which is copied without a terminator.
    std::memset(t, 0, sizeof(*t));
    dodb_entity_index_drop(slot);  // a record of an earlier table in this slot may share the address
    uint32_t n = nameLength > kDoDbMaxName ? kDoDbMaxName : nameLength;
    std::memcpy(t->name, name, n);
    t->slot = slot;
    t->columnCount = count;
    t->rows = 0;
    t->capacity = kDoDbInitialCapacity;
    // Zero would be a valid column index, so "none" has to be -1.
    t->specialColumn = -1;
    t->nextIdentity = 1;
    auto* cols = static_cast<dodb_column*>(dodb_arena_alloc(arena, 16384, 64));
    if (!cols) return nullptr;
    static_assert(sizeof(dodb_column) * kDoDbMaxColumns <= 16384, "64 column records fit in 16 KiB");
    std::memset(cols, 0, 16384);
    t->columns = cols;
    // Releases what the columns own outside the arena. The record and the column array stay in the
    // arena until it is reset or destroyed.
    auto fail = [&]() -> dodb_table* {
        for (uint32_t i = 0; i < count; ++i) {
            if (cols[i].data) dodb_column_storage_free(cols[i].data, cols[i].storageBytes);
            if (cols[i].fd >= 0) dodb_sys_close(cols[i].fd);
            dodb_bitmap_free(cols[i].validity);
            cols[i].data = nullptr;
            cols[i].validity = nullptr;
        }
        return nullptr;
    };
    // Must run for all columns before the first can fail: the cleared records hold 0, which is a
    // valid descriptor, and fail() would close it for columns not yet reached.
    for (uint32_t i = 0; i < count; ++i) cols[i].fd = -1;
    for (uint32_t i = 0; i < count; ++i) {
        dodb_column& c = cols[i];
        const dodb_column_def& d = defs[i];
        if (d.name) {
            size_t len = strnlen(d.name, kDoDbMaxName);
            std::memcpy(c.name, d.name, len);
        }
        c.kind = d.kind;
        uint32_t flags = d.flags;
        uint32_t width = dodb_kind_width(d.kind);
        // The top eight flag bits carry the number of lanes, and the cell becomes that many values
        // wide: 4 lanes of a 4-byte kind give 16 bytes. The count is removed from the stored
        // flags.
        if (flags & DODB_COL_AOS) {
            uint32_t lanes = flags >> 24;
            flags &= 0x00FFFFFFu;
            width *= lanes;
        }
        c.width = width;
        c.flags = flags;
        if (flags & DODB_COL_IDENTITY) {
            // Stored one-based, so the 0 from clearing means no identity column. If several
            // columns carry the flag, the last one wins.
            t->identityColumn = i + 1;
            t->nextIdentity = 1;
        }
        // Such a column gets neither data nor a validity bitmap, so code that reads validity has
        // to expect null.
        if (c.kind == DODB_ZEROSIZE) {
            c.fd = -1;
            continue;
        }
        if (c.width == 0) {
            c.data = dodb_bitmap_alloc(kDoDbInitialCapacity);
            c.fd = -1;
            c.storageBytes = 0;
            if (!c.data) return fail();
        } else {
            dodb_column_storage st = dodb_column_storage_alloc(kDoDbInitialCapacity, c.width);
            if (!st.data) return fail();
            c.data = st.data;
            c.storageBytes = st.bytes;
            c.fd = st.fd;
        }
        c.validity = dodb_bitmap_alloc_set(kDoDbInitialCapacity);
        if (!c.validity) return fail();
    }
    t->tableBitmap = dodb_bitmap_alloc(kDoDbInitialCapacity);
    if (!t->tableBitmap) return fail();
    return t;
}

}  // extern "C"
