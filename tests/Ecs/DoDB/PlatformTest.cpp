// The store's OS layer against the real file system in a private temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

// Each test works in a fresh directory of its own, so a file missing at the start is truly missing
// and no test sees another's files.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array,
        // and dir is copied only after the call.
        char tmpl[] = "/tmp/dodb-sys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string Path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(PlatformTest, OpenMissingAndCreate) {
    std::string p = Path("a.bin");
    // Errors come back as negative return values, so the tests compare results directly and do not
    // read errno.
    EXPECT_EQ(dodb_sys_open(p.c_str(), DODB_O_RDWR, 0644), -2);
    EXPECT_EQ(dodb_sys_open(nullptr, DODB_O_RDWR, 0), -22);
    EXPECT_EQ(dodb_sys_open(p.c_str(), 3, 0), -22);
    int64_t fd = dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0644);
    // Descriptors 0 to 2 belong to the standard streams, so a newly opened file is expected at 3
    // or above.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(dodb_sys_close(fd), 0);
    // The create flag makes the file only, not the directories leading to it.
    EXPECT_EQ(dodb_sys_open((dir + "/no/such/dir/x").c_str(), DODB_O_RDWR | DODB_O_CREAT, 0644), -2);
    // exclusive creation refuses an existing file
    EXPECT_LT(dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT | DODB_O_EXCL, 0600), 0);
}

TEST_F(PlatformTest, ShortReadSeekTruncate) {
    std::string p = Path("b.bin");
    int64_t fd = dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0644);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(dodb_sys_write(fd, "abcd", 4), 4);
    // The last argument picks the origin: 0 is the start, 1 the current position, 2 the end. 3 is
    // refused. A seek of 0 from the end therefore gives the file's length.
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 3), -22);
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 2), 4);
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 0), 0);
    char buf[10] = {};
    // Asking for 10 bytes of a 4-byte file gives the 4 that exist; the next read returns 0 for end
    // of file, which is not an error.
    EXPECT_EQ(dodb_sys_read(fd, buf, 10), 4);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(dodb_sys_read(fd, buf, 10), 0);
    // The position is 4 after the reads. A plain ftruncate would leave it there, past the new end,
    // but this call also moves it to 2.
    EXPECT_EQ(dodb_sys_ftruncate(fd, 2), 0);
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 1), 2);  // position left at the new length
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 2), 2);
    EXPECT_EQ(dodb_sys_fsync(fd), 0);
    EXPECT_EQ(dodb_sys_close(fd), 0);
    // A descriptor that is not open and a negative one give the same code, -9.
    EXPECT_EQ(dodb_sys_read(999999, buf, 1), -9);
    EXPECT_EQ(dodb_sys_lseek(-5, 0, 0), -9);
}

TEST_F(PlatformTest, StandardStreamsStayOpen) {
    // The call reports success but must leave the stream open. Otherwise the next opened file
    // could receive descriptor 1 and collect whatever the program prints.
    EXPECT_EQ(dodb_sys_close(1), 0);
    EXPECT_EQ(write(1, "", 0), 0);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST_F(PlatformTest, RenameUnlinkMkdir) {
    std::string a = Path("x"), b = Path("y");
    int64_t fd = dodb_sys_open(a.c_str(), DODB_O_WRONLY | DODB_O_CREAT, 0644);
    ASSERT_GE(fd, 3);
    dodb_sys_close(fd);
    EXPECT_EQ(dodb_sys_rename(a.c_str(), b.c_str()), 0);
    // The old name must be gone after the rename, not merely joined by the new one.
    EXPECT_EQ(dodb_sys_open(a.c_str(), DODB_O_RDONLY, 0), -2);
    EXPECT_EQ(dodb_sys_unlink(b.c_str()), 0);
    EXPECT_EQ(dodb_sys_unlink(b.c_str()), -2);
    EXPECT_EQ(dodb_sys_rename(nullptr, b.c_str()), -22);
    EXPECT_EQ(dodb_sys_unlink(nullptr), -22);
    EXPECT_EQ(dodb_sys_mkdir(Path("d").c_str(), 0755), 0);
    EXPECT_EQ(dodb_sys_mkdir(Path("d").c_str(), 0755), 0);  // already there
    EXPECT_EQ(dodb_sys_mkdir(nullptr, 0755), -22);
}

TEST_F(PlatformTest, PlainPagesGrowAndShrink) {
    EXPECT_EQ(dodb_sys_alloc(0), nullptr);
    auto* p = static_cast<uint8_t*>(dodb_sys_alloc(4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
    // The pattern gives neighbouring bytes different values, for example 3 at index 37 (259 modulo
    // 256), so lost or shifted content shows after the resize.
    for (int i = 0; i < 4096; ++i) p[i] = uint8_t(i * 7);
    // Despite its name, the call also resizes plain pages. It takes the old and new sizes, and
    // from here on only the returned pointer is used, because the block may have moved.
    auto* q = static_cast<uint8_t*>(dodb_sys_mmap_file_grow(p, 4096, 8192));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(q[i], uint8_t(i * 7));
    for (int i = 4096; i < 8192; ++i) ASSERT_EQ(q[i], 0);
    // A new size below the old one shrinks the block; the bytes that still fit are kept and the
    // recorded size follows.
    auto* r = static_cast<uint8_t*>(dodb_sys_mmap_file_grow(q, 8192, 4096));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(r[i], uint8_t(i * 7));
    EXPECT_EQ(dodb_sys_alloc_size(r), 4096u);
    EXPECT_EQ(dodb_sys_free(r), 0);
    // Unlike the C library's free, a null pointer is reported as an error.
    EXPECT_EQ(dodb_sys_free(nullptr), -22);
    EXPECT_EQ(dodb_sys_mmap_file_grow(nullptr, 0, 0), nullptr);
}

// Dropping and making again a table's worth of small blocks reuses the freed pages: the
// second round maps nothing new, every block comes back zeroed and distinct, a kept block
// is no longer an allocation (its second free is refused), and what is kept has a bound.
TEST_F(PlatformTest, FreedSmallPagesAreReusedZeroed) {
    constexpr int kBlocks = 96;
    // Whole sizes of one to four pages are mixed with 1 and 5000, which have to be rounded up. 96
    // blocks make 16 of each size.
    const uint64_t sizes[] = {4096, 1, 8192, 12288, 16384, 5000};
    // Both rounds ask for the same sizes in the same order, so the blocks freed by the first can
    // serve the second exactly. The requested size is stored, not the rounded one.
    auto makeRound = [&](std::vector<std::pair<uint8_t*, uint64_t>>& out) {
        for (int i = 0; i < kBlocks; ++i) {
            uint64_t size = sizes[i % 6];
            auto* p = static_cast<uint8_t*>(dodb_sys_alloc(size));
            ASSERT_NE(p, nullptr) << i;
            out.push_back({p, size});
        }
    };
    std::vector<std::pair<uint8_t*, uint64_t>> first, second;
    dodb_sys_release_pooled();  // whatever earlier cases left kept must not fill the pool
    EXPECT_EQ(dodb_sys_pooled_bytes(), 0u);
    // Earlier allocations may still be live, so later counts are compared with this starting value
    // and not with zero.
    const uint64_t liveBefore = dodb_sys_allocated_bytes();
    makeRound(first);
    uint64_t liveBytes = 0;
    for (auto [p, size] : first) {
        // Rounds up to whole pages: 5000 + 4095 = 9095, and clearing the low 12 bits gives 8192. A
        // size of 1 gives 4096, and 4096 stays as it is.
        uint64_t rounded = (size + 4095) & ~uint64_t(4095);
        EXPECT_EQ(dodb_sys_alloc_size(p), rounded);
        liveBytes += rounded;
        std::memset(p, 0xA5, rounded);  // dirty every byte the block owns
    }
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore + liveBytes);
    for (auto [p, size] : first) ASSERT_EQ(dodb_sys_free(p), 0);
    // Kept pages do not count as allocated, so the figure falls back although the pool still holds
    // them.
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore);
    EXPECT_EQ(dodb_sys_alloc_size(first[0].first), 0u);
    EXPECT_EQ(dodb_sys_free(first[0].first), -22);  // kept, but no longer the caller's

    const uint64_t mapsBefore = dodb_sys_page_maps();
    makeRound(second);
    EXPECT_EQ(dodb_sys_page_maps(), mapsBefore) << "the second round mapped new pages";
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore + liveBytes);
    std::vector<uint8_t*> bases;
    for (auto [p, size] : second) {
        uint64_t rounded = (size + 4095) & ~uint64_t(4095);
        EXPECT_EQ(dodb_sys_alloc_size(p), rounded);
        // The whole rounded block is scanned, not just the requested bytes, since the first round
        // dirtied all of it. The break limits the output to one failure per block.
        for (uint64_t i = 0; i < rounded; ++i) {
            if (p[i] != 0) {
                ADD_FAILURE() << "block of " << size << " B has byte " << i << " = " << int(p[i]);
                break;
            }
        }
        bases.push_back(p);
    }
    // Sorting puts equal addresses side by side, which adjacent_find needs in order to notice a
    // repeat.
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ(std::adjacent_find(bases.begin(), bases.end()), bases.end()) << "a block handed out twice";
    for (auto [p, size] : second) ASSERT_EQ(dodb_sys_free(p), 0);

    // Larger blocks are never kept; many small ones are kept only up to the bound.
    void* big = dodb_sys_alloc(5 * 4096);
    ASSERT_NE(big, nullptr);
    const uint64_t keptBefore = dodb_sys_pooled_bytes();
    EXPECT_EQ(dodb_sys_free(big), 0);
    EXPECT_EQ(dodb_sys_pooled_bytes(), keptBefore);
    std::vector<void*> many;
    // Makes 1 MiB more than the pool may keep, which is 64 extra blocks of 16384. All are
    // allocated before the first is freed; freeing inside the loop would let the same block be
    // reused and the pool would never fill.
    for (uint64_t made = 0; made < kDoDbPagePoolBytes + (uint64_t(1) << 20); made += 16384) {
        many.push_back(dodb_sys_alloc(16384));
        ASSERT_NE(many.back(), nullptr);
    }
    for (void* p : many) ASSERT_EQ(dodb_sys_free(p), 0);
    EXPECT_LE(dodb_sys_pooled_bytes(), kDoDbPagePoolBytes);
    // The pool may stop short of its bound by at most one of these blocks.
    EXPECT_GE(dodb_sys_pooled_bytes(), kDoDbPagePoolBytes - 16384);
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore);
    const uint64_t kept = dodb_sys_pooled_bytes();
    // Releasing returns the number of bytes given back, which must equal what the pool reported.
    EXPECT_EQ(dodb_sys_release_pooled(), kept);
    EXPECT_EQ(dodb_sys_pooled_bytes(), 0u);
}

// New small blocks share mappings: a thousand of them cost a few regions, not a mapping
// each, yet each is zeroed, page-aligned, disjoint from the rest, and once given back to
// the system it is unmapped while its neighbours stay usable.
TEST_F(PlatformTest, SmallBlocksAreCarvedFromFewMappings) {
    // With the pool emptied, these blocks cannot come from kept pages, so the mapping counter
    // shows what new blocks cost.
    dodb_sys_release_pooled();
    const uint64_t sizes[] = {4096, 8192, 1, 16384, 12288};
    constexpr int kBlocks = 1000;
    const uint64_t mapsBefore = dodb_sys_page_maps();
    const uint64_t liveBefore = dodb_sys_allocated_bytes();
    std::vector<std::pair<uint8_t*, uint64_t>> blocks;
    uint64_t total = 0;
    for (int i = 0; i < kBlocks; ++i) {
        // Five consecutive blocks take 1 + 2 + 1 + 4 + 3 = 11 pages, so the 1000 blocks add up to
        // 2200 pages, or 9011200 bytes.
        const uint64_t rounded = (sizes[i % 5] + 4095) & ~uint64_t(4095);
        auto* p = static_cast<uint8_t*>(dodb_sys_alloc(sizes[i % 5]));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u) << i;
        EXPECT_EQ(dodb_sys_alloc_size(p), rounded) << i;
        // Checking one byte in 512, and the last one below, touches every page without reading all
        // of the block.
        for (uint64_t b = 0; b < rounded; b += 512) ASSERT_EQ(p[b], 0) << i;
        ASSERT_EQ(p[rounded - 1], 0) << i;
        std::memset(p, 0x5A, rounded);  // a block that overlapped another would spoil it
        blocks.push_back({p, rounded});
        total += rounded;
    }
    const uint64_t maps = dodb_sys_page_maps() - mapsBefore;
    EXPECT_GE(maps, 1u);
    // The division drops a partly used last region; the 2 leaves room for that one and for one
    // more.
    EXPECT_LE(maps, total / kDoDbPageRegionBytes + 2) << "about one mapping per block";
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore + total);
    std::vector<std::pair<uint8_t*, uint64_t>> sorted = blocks;
    // Pairs sort by address first, so comparing each block with the next is enough to rule out
    // overlap among all of them.
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_LE(sorted[i - 1].first + sorted[i - 1].second, sorted[i].first) << "blocks overlap";
    // Read back only after every block has been filled, so a later fill that spilled into an
    // earlier block's pages could be noticed.
    for (auto [p, bytes] : blocks)
        for (uint64_t b = 0; b < bytes; b += 512) ASSERT_EQ(p[b], 0x5A);

    // Every other block goes back and then to the system; the rest keep their bytes.
    for (size_t i = 0; i < blocks.size(); i += 2) ASSERT_EQ(dodb_sys_free(blocks[i].first), 0);
    // Freeing alone leaves the pages in the pool, still mapped; it is this call that gives them
    // back to the system.
    dodb_sys_release_pooled();
    unsigned char resident = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto [p, bytes] = blocks[i];
        // mincore returns -1 for an address range that is not mapped, which allows the test
        // without a read that would crash. Only the return code matters here, not the residency
        // byte. There are five sizes and every second block is freed, so each size occurs in both
        // groups.
        const int rc = ::mincore(p, 4096, &resident);
        if (i % 2 == 0) {
            EXPECT_EQ(rc, -1) << "block " << i << " is still mapped";
        } else {
            ASSERT_EQ(rc, 0) << "block " << i << " lost its mapping";
            for (uint64_t b = 0; b < bytes; b += 512) ASSERT_EQ(p[b], 0x5A) << i;
            ASSERT_EQ(dodb_sys_free(p), 0);
        }
    }
    EXPECT_EQ(dodb_sys_allocated_bytes(), liveBefore);
}

TEST_F(PlatformTest, MappedFileGrowsWithContent) {
    std::string p = Path("m.bin");
    int64_t fd = dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
    ASSERT_GE(fd, 3);
    auto* v = static_cast<uint8_t*>(dodb_sys_mmap_file(fd, 65536));
    ASSERT_NE(v, nullptr);
    // The file was empty, so mapping 65536 bytes must also have extended it to that length.
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 2), 65536);
    // Mixing in the high byte makes successive 256-byte stretches differ: index 0 holds 0 but
    // index 256 holds 1. Content moved by a multiple of 256 would otherwise go unnoticed.
    for (int i = 0; i < 65536; ++i) v[i] = uint8_t(i ^ (i >> 8));
    uint32_t views = dodb_sys_mapped_view_count();
    auto* g = static_cast<uint8_t*>(dodb_sys_mmap_file_grow(v, 65536, 131072));
    ASSERT_NE(g, nullptr);
    // Growing replaces the view rather than adding one, so the count stays the same; v is not used
    // after this.
    EXPECT_EQ(dodb_sys_mapped_view_count(), views);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(g[i], uint8_t(i ^ (i >> 8)));
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 2), 131072);
    g[131071] = 9;
    EXPECT_EQ(dodb_sys_msync(g, 131072), 0);
    EXPECT_EQ(dodb_sys_msync(nullptr, 1), -22);
    // The same free call serves plain pages and mapped views; for a view it also lowers the view
    // count.
    EXPECT_EQ(dodb_sys_free(g), 0);
    EXPECT_EQ(dodb_sys_mapped_view_count(), views - 1);
    // the file keeps what was written through the view
    uint8_t last = 0;
    EXPECT_EQ(dodb_sys_lseek(fd, 131071, 0), 131071);
    EXPECT_EQ(dodb_sys_read(fd, &last, 1), 1);
    EXPECT_EQ(last, 9);
    dodb_sys_close(fd);
    // A failed mapping is reported as null, here for a size of 0 on a closed descriptor and then
    // for a negative descriptor.
    EXPECT_EQ(dodb_sys_mmap_file(fd, 0), nullptr);
    EXPECT_EQ(dodb_sys_mmap_file(-1, 4096), nullptr);
}

TEST_F(PlatformTest, MappingTableHolds4096Views) {
    std::string p = Path("many.bin");
    int64_t fd = dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
    ASSERT_GE(fd, 3);
    uint32_t before = dodb_sys_mapped_view_count();
    std::vector<void*> views;
    // Fills up from the current count, so views already live do not upset the test. Each view maps
    // the same first 4096 bytes, so the file itself stays small.
    while (dodb_sys_mapped_view_count() < uint32_t(kDoDbMaxMappedViews)) {
        void* v = dodb_sys_mmap_file(fd, 4096);
        ASSERT_NE(v, nullptr) << views.size();
        views.push_back(v);
    }
    // With the table full the request fails with null, and the count must not move past the limit.
    EXPECT_EQ(dodb_sys_mmap_file(fd, 4096), nullptr);
    EXPECT_EQ(dodb_sys_mapped_view_count(), uint32_t(kDoDbMaxMappedViews));
    for (void* v : views) ASSERT_EQ(dodb_sys_free(v), 0);
    EXPECT_EQ(dodb_sys_mapped_view_count(), before);
    dodb_sys_close(fd);
}

// Views freed out of order leave empty slots before live ones: each live view is still
// found by its size, its growth and its free, and a plain page among them stays a page.
TEST_F(PlatformTest, ViewsPastFreedSlotsAreStillFound) {
    std::string p = Path("holes.bin");
    int64_t fd = dodb_sys_open(p.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
    ASSERT_GE(fd, 3);
    const uint32_t before = dodb_sys_mapped_view_count();
    std::vector<void*> views;
    for (int i = 0; i < 6; ++i) {
        // Each view has a different size, one to six pages, so a lookup that landed on the wrong
        // slot would return the wrong number: views[4] must give 20480.
        views.push_back(dodb_sys_mmap_file(fd, 4096 * uint64_t(i + 1)));
        ASSERT_NE(views.back(), nullptr) << i;
    }
    void* page = dodb_sys_alloc(8192);
    ASSERT_NE(page, nullptr);
    // Leaves a hole in front of all the live views and a double one in the middle, so a search
    // that stopped at the first empty slot would miss views 1, 4 and 5.
    for (int i : {0, 2, 3}) ASSERT_EQ(dodb_sys_free(views[i]), 0) << i;
    EXPECT_EQ(dodb_sys_mapped_view_count(), before + 3);
    for (int i : {1, 4, 5}) EXPECT_EQ(dodb_sys_alloc_size(views[i]), 4096u * uint64_t(i + 1)) << i;
    EXPECT_EQ(dodb_sys_alloc_size(views[0]), 0u);
    EXPECT_EQ(dodb_sys_alloc_size(page), 8192u);
    // The last view grows in place of its slot; the page's free does not touch a view.
    void* grown = dodb_sys_mmap_file_grow(views[5], 4096 * 6, 4096 * 8);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(dodb_sys_alloc_size(grown), 4096u * 8);
    EXPECT_EQ(dodb_sys_mapped_view_count(), before + 3);
    EXPECT_EQ(dodb_sys_free(page), 0);
    EXPECT_EQ(dodb_sys_mapped_view_count(), before + 3);
    // grown stands in for views[5], whose old pointer was given up by the growth.
    for (void* v : {views[1], views[4], grown}) EXPECT_EQ(dodb_sys_free(v), 0);
    EXPECT_EQ(dodb_sys_free(views[4]), -22);  // twice is refused
    EXPECT_EQ(dodb_sys_mapped_view_count(), before);
    dodb_sys_close(fd);
}

TEST_F(PlatformTest, ClockIsMonotonic) {
    int64_t a = dodb_sys_clock_ns();
    int64_t b = dodb_sys_clock_ns();
    EXPECT_GT(a, 0);
    // Two readings in a row may be equal on a coarse clock, so only going backwards counts as a
    // failure.
    EXPECT_GE(b, a);
}

// Needs no directory, hence no fixture. The codes are not simply the negated errno: ENOENT (2)
// does become -2, but on Linux EACCES is 13 and becomes -1, and EBUSY is 16 and becomes -5.
// Callers must compare with the store's own numbers.
TEST(PlatformErrno, Table) {
    EXPECT_EQ(dodb_sys_errno(0), 0);
    EXPECT_EQ(dodb_sys_errno(ENOENT), -2);
    EXPECT_EQ(dodb_sys_errno(EACCES), -1);
    EXPECT_EQ(dodb_sys_errno(EBADF), -9);
    EXPECT_EQ(dodb_sys_errno(ENOMEM), -12);
    EXPECT_EQ(dodb_sys_errno(EINVAL), -22);
    EXPECT_EQ(dodb_sys_errno(EBUSY), -5);
}

}  // namespace
