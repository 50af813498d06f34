// The compiled page store over temporary folders: keys and file names, titles, what may be
// stored, the link table, writing and reading back, the rejection codes, trimming, the
// cache-file checks, and mutated files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "Compile/DomView.h"
#include "Compile/PageCompile.h"
#include <iomanip>
#include <sstream>
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Transport/Digest.h"
#include "Support/LoopbackPeers.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> PageStoreBytes(std::string_view s) { return {s.begin(), s.end()}; }

constexpr uint64_t kSecond = 10000000;
const uint64_t kPageStoreNow = FileTimeNow();

Viewport PageStoreDesktop() { return Viewport{}; }

const std::array<uint8_t, 16> kCache{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A fetched page with a sheet, a cached image, a model and a missing image.
struct PageStorePage {
    CompiledUiDoc doc;
    std::vector<ResourceSummary> records;
};

ResourceSummary PageStoreRecord(std::string url, ResourceKind kind, uint16_t status = 200) {
    ResourceSummary r;
    r.url = std::move(url);
    r.kind = kind;
    r.fetched = true;
    r.status = status;
    r.fromCacheFile = true;
    r.cacheKey = 0x1234 + uint64_t(kind);
    r.validators = {0x1111 * uint64_t(kind), 0x2222};
    r.layoutWidth = kind == ResourceKind::Image ? 64.5 : 0;
    return r;
}

PageStorePage MakePage(const std::string& html = "<!doctype html><title>  The\n\tPage  </title><link rel=stylesheet href=s.css>"
                                        "<a href=\"/x\"><img src=i.png></a><p>t</p>") {
    Snapshot s;
    s.documentUrl = "http://127.0.0.1:1/final.html";
    s.documentBody = PageStoreBytes(html);
    s.contentType = "text/html";
    s.contentSecurityPolicy = "img-src *";
    s.sheets = {FetchedSheet{"http://127.0.0.1:1/s.css", "http://127.0.0.1:1/s2.css", PageStoreBytes("p{display:block}"), {}}};
    s.images = {FetchedImage{"http://127.0.0.1:1/i.png", "/cache/i.body", PageStoreBytes("\x89PNGdata")}};
    s.models = {FetchedModel{"http://127.0.0.1:1/m.glb", "/cache/m.body", PageStoreBytes("glTF"), 9000}};
    auto doc = CompileUiDoc(std::move(s), "page", PageStoreDesktop(), UiDocMemory{});
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
    PageStorePage p{std::move(*doc), {}};
    p.records = {PageStoreRecord("http://127.0.0.1:1/page.html", ResourceKind::Document),
                 PageStoreRecord("http://127.0.0.1:1/s.css", ResourceKind::Stylesheet),
                 PageStoreRecord("http://127.0.0.1:1/i.png", ResourceKind::Image),
                 PageStoreRecord("http://127.0.0.1:1/m.glb", ResourceKind::Model),
                 PageStoreRecord("http://127.0.0.1:1/gone.png", ResourceKind::Image, 404)};
    return p;
}

struct Store : ::testing::Test {
    QvTest::ScratchDir dir{"brevanta-page-store"};
    PageStore store = MakePageStore(dir / "pages");
    uint64_t now = kPageStoreNow;
    Store() {
        store.clock = [this] { return now; };
    }
    std::string FileOf(std::string_view identity, bool phone = false) { return StoredPageFile(store, identity, phone); }
};

TEST(PageStoreKeys, PhoneAndDesktopPagesAreApart) {
    const std::string id = "https://example.test/a";
    const auto desktop = StoredPageKey(id, false), phone = StoredPageKey(id, true);
    EXPECT_NE(desktop, phone);
    const std::string bytes = "brevanta compiled page 1\nphone\n" + id;
    EXPECT_EQ(phone, Net::Sha256::Digest(PageStoreBytes(bytes)));
    PageStore store = MakePageStore("/tmp/x");
    const std::string a = StoredPageFile(store, id, false), b = StoredPageFile(store, id, true);
    EXPECT_NE(a, b);
    const std::regex name("/tmp/x/[0-9a-f]{32}\\.bvp");
    EXPECT_TRUE(std::regex_match(a, name)) << a;
    EXPECT_TRUE(std::regex_match(b, name)) << b;
    EXPECT_EQ(a.substr(7, 2), (std::ostringstream() << std::hex << std::setw(2) << std::setfill('0') << int(desktop[0])).str());
}

TEST(PageStoreKeys, TitlesCollapseTheirBlanks) {
    struct Case {
        const char* html;
        const char* title;
    } cases[] = {
        {"<title>  word\n\tsecond  </title>", "word second"},
        {"<p>no title</p>", ""},
        {"<title></title><title>second</title>", ""},
        {"<title>\r\f a  b \r</title>", "a b"},
    };
    for (const Case& c : cases) {
        Compile::PageSource source;
        auto page = Compile::ParseAndCompile(PageStoreBytes(c.html), source, Compile::CompileMemory());
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(PageTitle(*page), c.title) << c.html;
    }
}

TEST(PageStoreCheck, EachRefusalText) {
    {
        PageStorePage p = MakePage();
        EXPECT_EQ(CheckStorable(p.doc, {}, PageStoreDesktop(), kCache).error(), "no fetch brought it");
        std::vector<ResourceSummary> r(p.records.begin() + 1, p.records.end());
        EXPECT_EQ(CheckStorable(p.doc, r, PageStoreDesktop(), kCache).error(), "no fetch brought it");
    }
    {
        PageStorePage p = MakePage();
        p.doc.snapshot.contentType.reset();
        EXPECT_EQ(CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache).error(), "it is not a fetched HTML page");
    }
    {
        PageStorePage p = MakePage();
        p.doc.snapshot.laidOutAgain = 1;
        EXPECT_EQ(CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache).error(), "it was laid out again from a page shown");
    }
    {
        PageStorePage p = MakePage();
        p.records[2].fromCacheFile = false;
        EXPECT_EQ(CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache).error(),
                  "it draws http://127.0.0.1:1/i.png from a file of the load's own, which no cache entry holds");
        // An image the snapshot does not hold draws nothing from a file.
        p.records[2].fromCacheFile = true;
        p.records[4].fromCacheFile = false;
        EXPECT_TRUE(CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache).has_value());
    }
    {
        PageStorePage p = MakePage();
        p.records.push_back(PageStoreRecord("http://127.0.0.1:1/f.woff2", ResourceKind::Font));
        EXPECT_EQ(CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache).error(),
                  "it asked for a resource of a kind no page is stored with");
    }
}

TEST(PageStoreCheck, InputsAndTheirDigests) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->identity, "http://127.0.0.1:1/page.html");
    EXPECT_EQ(page->snapshotAddress, "http://127.0.0.1:1/final.html");
    EXPECT_EQ(page->title, "The Page");
    EXPECT_EQ(page->layoutWidth, 1280u);
    ASSERT_EQ(page->inputs.size(), 5u);
    const Snapshot& s = p.doc.snapshot;
    std::string doc;
    for (uint64_t v : {uint64_t(s.documentBody.size())}) doc.append(reinterpret_cast<const char*>(&v), 8);
    doc.append(s.documentBody.begin(), s.documentBody.end());
    for (uint64_t v : {uint64_t(9)}) doc.append(reinterpret_cast<const char*>(&v), 8);
    doc += "text/html";
    doc += "img-src *";
    EXPECT_EQ(page->inputs[0].digest, Net::Sha256::Digest(PageStoreBytes(doc)));
    EXPECT_EQ(page->inputs[0].first, s.documentUrl);
    EXPECT_EQ(page->inputs[0].cacheKey, 0u);
    EXPECT_EQ(page->inputs[1].digest, Net::Sha256::Digest(s.sheets[0].body));
    EXPECT_EQ(page->inputs[1].first, "http://127.0.0.1:1/s2.css");
    EXPECT_EQ(page->inputs[2].digest, Net::Sha256::Digest(s.images[0].leadingBytes));
    EXPECT_EQ(page->inputs[2].second, "/cache/i.body");
    EXPECT_EQ(page->inputs[2].cacheKey, 0x1236u);
    double width;
    std::memcpy(&width, &page->inputs[2].layoutWidthBits, 8);
    EXPECT_EQ(width, 64.5);
    std::string model;
    for (uint64_t v : {uint64_t(9000)}) model.append(reinterpret_cast<const char*>(&v), 8);
    model += "glTF";
    EXPECT_EQ(page->inputs[3].digest, Net::Sha256::Digest(PageStoreBytes(model)));
    EXPECT_EQ(page->inputs[4].found, 0);
    EXPECT_EQ(page->inputs[4].digest, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(page->inputs[4].status, 404);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(page->inputs[i].found, 1) << i;
}

TEST(PageStoreCheck, LinkRowsAgreeWithTheAncestorWalk) {
    PageStorePage p = MakePage("<!doctype html><a href=\"outer\"><div><span>t</span><a href=\"inner\"><b>x</b>y</a>"
                      "<i>after</i></div></a><p>none</p><map name=m><area href=\"area\"></map>"
                      "<a href=\"outer\"><em>again</em></a><a>no href</a>");
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value()) << page.error();
    const Html::DomStorage& d = *p.doc.page.document;
    int elements = 0;
    for (uint32_t n = 0; n < d.nodeCount; ++n) {
        if (d.views.kind.data[n] == uint8_t(Html::NodeKind::Text)) continue;
        ++elements;
        const std::optional<std::string> want = Compile::FindAncestorAttribute(p.doc.page, n);
        const std::optional<std::string_view> got = LinkOfNode(*page, n);
        ASSERT_EQ(got.has_value(), want.has_value()) << "node " << n;
        if (want) {
            EXPECT_EQ(*got, *want) << "node " << n;
        }
    }
    EXPECT_GT(elements, 10);
    // Distinct addresses once each, runs in order, and no two touching runs of one target.
    EXPECT_EQ(page->linkAddresses.size(), 3u);
    for (size_t i = 1; i < page->linkRows.size(); ++i) {
        const auto& a = page->linkRows[i - 1];
        const auto& b = page->linkRows[i];
        EXPECT_GE(b.first, a.first + a.count);
        EXPECT_FALSE(b.first == a.first + a.count && b.target == a.target) << i;
    }
    EXPECT_FALSE(LinkOfNode(*page, d.nodeCount + 5).has_value());
}

void ExpectSamePage(const StoredPage& a, const StoredPage& b) {
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.snapshotAddress, b.snapshotAddress);
    EXPECT_EQ(a.baseAddress, b.baseAddress);
    EXPECT_EQ(a.title, b.title);
    EXPECT_TRUE(SameViewportFields(a.viewport, b.viewport));
    EXPECT_EQ(a.layoutWidth, b.layoutWidth);
    EXPECT_EQ(a.cacheIdentity, b.cacheIdentity);
    ASSERT_EQ(a.inputs.size(), b.inputs.size());
    for (size_t i = 0; i < a.inputs.size(); ++i) {
        EXPECT_TRUE(SameInput(a.inputs[i], b.inputs[i])) << i;
        EXPECT_EQ(a.inputs[i].status, b.inputs[i].status) << i;
        EXPECT_EQ(a.inputs[i].cacheKey, b.inputs[i].cacheKey) << i;
        EXPECT_EQ(a.inputs[i].validators, b.inputs[i].validators) << i;
    }
    EXPECT_EQ(a.linkRows, b.linkRows);
    EXPECT_EQ(a.linkAddresses, b.linkAddresses);
    EXPECT_EQ(a.document, b.document);
}

TEST_F(Store, WrittenPagesReadBack) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    for (int level : {0, 3}) {
        store.level = level;
        auto written = WriteStoredPage(store, *page);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(*written, fs::file_size(FileOf(page->identity)));
        auto read = ReadStoredPage(store, page->identity, PageStoreDesktop(), kCache);
        ASSERT_TRUE(read.has_value()) << int(store.lastRejection);
        EXPECT_EQ(store.lastRejection, 0);
        ExpectSamePage(*page, *read);
    }
    EXPECT_EQ(store.writeCounter, 2u);
    EXPECT_GT(store.bytesWritten, 0u);
    // The page outlives the store's buffers: its views are kept alive by its owner.
    std::optional<StoredPage> kept = ReadStoredPage(store, page->identity, PageStoreDesktop(), kCache);
    ASSERT_TRUE(kept);
    const std::string text(kept->document);
    fs::remove_all(dir / "pages");
    EXPECT_EQ(kept->document, text);
    EXPECT_EQ(kept->title, "The Page");
    // No temporary file is left behind.
    fs::create_directories(dir / "pages");
    ASSERT_TRUE(WriteStoredPage(store, *page));
    for (const auto& e : fs::directory_iterator(dir / "pages")) EXPECT_EQ(e.path().extension(), ".bvp");
}

TEST_F(Store, RejectionCodes) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    const std::string id(page->identity);
    const std::string file = FileOf(id);
    auto lookup = [&](const Viewport& v = PageStoreDesktop(), const std::array<uint8_t, 16>& cache = kCache) {
        return ReadStoredPage(store, id, v, cache).has_value();
    };
    EXPECT_FALSE(lookup());
    EXPECT_EQ(store.lastRejection, 1);

    ASSERT_TRUE(WriteStoredPage(store, *page));
    const uint64_t size = fs::file_size(file);
    fs::resize_file(file, size - 1);  // a crash cut it short
    EXPECT_FALSE(lookup());
    EXPECT_EQ(store.lastRejection, 2);
    EXPECT_FALSE(fs::exists(file));

    PageStore other = store;
    other.compilerIdentity[0] ^= 1;
    ASSERT_TRUE(WriteStoredPage(other, *page));
    EXPECT_FALSE(lookup());
    EXPECT_EQ(store.lastRejection, 3);
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(WriteStoredPage(store, *page));
    std::array<uint8_t, 16> fresh = kCache;
    fresh[15] = 0;
    EXPECT_FALSE(lookup(PageStoreDesktop(), fresh));
    EXPECT_EQ(store.lastRejection, 4);
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(WriteStoredPage(store, *page));
    const Viewport others[] = {
        [] { Viewport v; v.height = 721; return v; }(),
        [] { Viewport v; v.device_pixel_ratio = 1.5f; return v; }(),
        [] { Viewport v; v.font_size = 17; return v; }(),
        [] { Viewport v; v.compile_pass = 1; return v; }(),
        [] { Viewport v; v.modern_image_formats = 1; return v; }(),
        [] { Viewport v; v.media_preferences = 1; return v; }(),  // dark
    };
    for (const Viewport& v : others) {
        EXPECT_FALSE(lookup(v));
        EXPECT_EQ(store.lastRejection, 5);
        EXPECT_TRUE(fs::exists(file));
    }
    // A page laid out under the reader's preferences is kept with them, and shown for them only.
    {
        StoredPage dark = *page;
        dark.viewport.media_preferences = 0x3F;
        ASSERT_TRUE(WriteStoredPage(store, dark));
        EXPECT_FALSE(lookup());
        EXPECT_EQ(store.lastRejection, 5);
        Viewport v;
        v.media_preferences = 0x3F;
        const std::optional<StoredPage> read = ReadStoredPage(store, id, v, kCache);
        ASSERT_TRUE(read.has_value()) << int(store.lastRejection);
        EXPECT_EQ(read->viewport.media_preferences, 0x3F);
        ASSERT_TRUE(WriteStoredPage(store, *page));
    }
    // The phone flag names another file.
    Viewport phone;
    phone.mobile = 1;
    EXPECT_FALSE(lookup(phone));
    EXPECT_EQ(store.lastRejection, 1);
    EXPECT_TRUE(lookup());

    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(22675645, 'x');
    EXPECT_FALSE(lookup());
    EXPECT_EQ(store.lastRejection, 2);
    EXPECT_FALSE(fs::exists(file));

    // A page stored under this key but for another address.
    StoredPage moved = *page;
    const std::string otherId = id + "?other";
    ASSERT_TRUE(WriteStoredPage(store, moved));
    fs::rename(file, FileOf(otherId));
    EXPECT_FALSE(ReadStoredPage(store, otherId, PageStoreDesktop(), kCache));
    EXPECT_EQ(store.lastRejection, 2);

    const char* texts[] = {"", "no compiled page is stored", "the stored page failed its checks and was removed",
                           "the stored page is another compiler's and was removed",
                           "the stored page's inputs were in a cache that has started over, and it was removed",
                           "the stored page is for another viewport"};
    for (uint8_t c = 0; c < 6; ++c) EXPECT_EQ(StoredPageRejection(c), texts[c]);
    EXPECT_EQ(StoredPageRejection(6), "");
}

uint64_t WrittenAt(const std::string& path) {
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100) +
           116444736000000000ull;
}

TEST_F(Store, ReadsTouchOldPages) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(WriteStoredPage(store, *page));
    const std::string file = FileOf(page->identity);
    EXPECT_EQ(WrittenAt(file), now);  // the store clock, through the file system's clock
    now += 86400 * kSecond;  // exactly the refresh age: left alone
    ASSERT_TRUE(ReadStoredPage(store, page->identity, PageStoreDesktop(), kCache));
    EXPECT_EQ(WrittenAt(file), kPageStoreNow);
    now += kSecond;
    ASSERT_TRUE(ReadStoredPage(store, page->identity, PageStoreDesktop(), kCache));
    EXPECT_EQ(WrittenAt(file), now);
}

void SetWritten(const std::string& path, uint64_t fileTime) {
    const std::chrono::system_clock::time_point sys{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds((int64_t(fileTime) - 116444736000000000ll) * 100))};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

TEST_F(Store, TrimKeepsTheNewestWithinItsLimits) {
    const PageStore defaults = MakePageStore("x");
    EXPECT_EQ(defaults.mostFiles, 1024u);
    EXPECT_EQ(defaults.mostBytes, 67108864u);
    EXPECT_EQ(defaults.level, 3);
    EXPECT_EQ(defaults.refreshAgeSeconds, 86400u);
    fs::create_directories(dir / "pages");
    const std::string kb(1000, 'k');
    for (int i = 0; i < 1025; ++i) {
        const std::string path = dir / ("pages/" + std::to_string(i) + ".bvp");
        std::ofstream(path, std::ios::binary) << kb;
        SetWritten(path, kPageStoreNow - uint64_t(2000 - i) * kSecond);
    }
    const std::string fresh = dir / "pages/fresh.tmp", stale = dir / "pages/stale.tmp", other = dir / "pages/old.txt";
    for (const std::string& p : {fresh, stale, other}) std::ofstream(p) << "x";
    SetWritten(fresh, kPageStoreNow - 3599 * kSecond);
    SetWritten(stale, kPageStoreNow - 3601 * kSecond);
    SetWritten(other, kPageStoreNow - 999999 * kSecond);
    TrimPageStore(store);
    EXPECT_FALSE(fs::exists(dir / "pages/0.bvp"));
    EXPECT_TRUE(fs::exists(dir / "pages/1.bvp"));
    EXPECT_TRUE(fs::exists(dir / "pages/1024.bvp"));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));

    // Bytes: 1,024 pages of 1,000 bytes against a limit that holds 1,000 of them.
    store.mostBytes = 1000 * 1000;
    TrimPageStore(store);
    EXPECT_FALSE(fs::exists(dir / "pages/24.bvp"));
    EXPECT_TRUE(fs::exists(dir / "pages/25.bvp"));
    EXPECT_TRUE(fs::exists(other));
    size_t pages = 0;
    for (const auto& e : fs::directory_iterator(dir / "pages")) pages += e.path().extension() == ".bvp";
    EXPECT_EQ(pages, 1000u);

    // A write trims too, by the store's own limits.
    store.mostFiles = 3;
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(WriteStoredPage(store, *page));
    EXPECT_TRUE(fs::exists(FileOf(page->identity)));
    EXPECT_TRUE(fs::exists(dir / "pages/1024.bvp"));
    EXPECT_FALSE(fs::exists(dir / "pages/1022.bvp"));
}

TEST_F(Store, AFailedRenameLeavesNoTemporaryFile) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    const std::string final = FileOf(page->identity);
    fs::create_directories(final + "/busy");  // a folder that is not empty cannot be replaced
    auto written = WriteStoredPage(store, *page);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "cannot write " + final);
    for (const auto& e : fs::directory_iterator(dir / "pages")) EXPECT_NE(e.path().extension(), ".tmp");
    EXPECT_GT(store.bytesWritten, 0u);

    StoredPage script = *page;
    script.inputs[1].kind = ResourceKind::Script;
    EXPECT_EQ(WriteStoredPage(store, script).error(), "an input of a kind no page is stored with");
    StoredPage empty = *page;
    empty.document = std::string_view();
    empty.inputs.clear();
    EXPECT_EQ(WriteStoredPage(store, empty).error(), "its rows are not ones the store keeps: CacheEntryCorrupt");
}

TEST_F(Store, MutatedFilesAreRefusedOrReadAsWritten) {
    PageStorePage p = MakePage();
    auto page = CheckStorable(p.doc, p.records, PageStoreDesktop(), kCache);
    ASSERT_TRUE(page.has_value());
    store.level = 0;
    ASSERT_TRUE(WriteStoredPage(store, *page));
    const std::string file = FileOf(page->identity);
    std::ifstream in(file, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With BR_STORED_PAGE_SEEDS set, the fuzz target's seeds are written there.
    if (const char* seeds = std::getenv("BR_STORED_PAGE_SEEDS")) {
        std::ofstream(std::string(seeds) + "/raw.bvp", std::ios::binary) << original;
        for (int level : {3, 19}) {
            PageStore compressed = store;
            compressed.level = level;
            StoredPage phone = *page;
            phone.viewport.mobile = level == 19;
            ASSERT_TRUE(WriteStoredPage(compressed, phone));
            fs::copy_file(FileOf(page->identity, level == 19),
                          std::string(seeds) + "/level-" + std::to_string(level) + ".bvp",
                          fs::copy_options::overwrite_existing);
        }
    }
    std::mt19937 rng(7);
    int refused = 0, same = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string m = original;
        if (i % 3 == 2) {
            m.resize(rng() % m.size());
        } else {
            const int flips = 1 + int(rng() % 3);
            for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= char(1 << (rng() % 8));
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << m;
        auto read = ReadStoredPage(store, page->identity, PageStoreDesktop(), kCache);
        if (read) {
            ++same;
            ExpectSamePage(*page, *read);
        } else {
            ++refused;
            ASSERT_EQ(store.lastRejection, 2) << i;
            ASSERT_FALSE(fs::exists(file)) << i;
        }
    }
    EXPECT_GT(refused, 2900);
}

TEST(PageStoreCacheChecks, DirectChildrenListingsAndSizes) {
    struct Case {
        const char* folder;
        const char* path;
        const char* name;
    } cases[] = {
        {"/c/body", "/c/body/ab12", "ab12"}, {"/c/body/", "/c/body/ab12", "ab12"}, {"/c/body", "/c/bodyab12", ""},
        {"/c/body", "/c/body/x/ab12", ""},   {"/c/body", "/c/body/a\\b", ""},      {"/c/body", "/d/body/ab12", ""},
        {"C:\\c\\", "C:\\c\\ab", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(DirectChildName(c.folder, c.path), c.name) << c.folder << " " << c.path;

    QvTest::ScratchDir dir("brevanta-cache-files");
    dir.Write("b", "22");
    dir.Write("a", "1");
    dir.MakeDir("sub");
    EXPECT_FALSE(ListCacheFiles(dir.path, 80, 2).listed);  // 80 is not below 40 × 2
    const CacheFileListing listing = ListCacheFiles(dir.path, 79, 2);
    ASSERT_TRUE(listing.listed);
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.files[0], std::make_pair(std::string("a"), uint64_t(1)));
    EXPECT_EQ(listing.files[1], std::make_pair(std::string("b"), uint64_t(2)));

    int asked = 0;
    auto sizeOf = [&](std::string_view path) -> std::optional<uint64_t> {
        ++asked;
        std::error_code ec;
        const uint64_t n = fs::file_size(std::string(path), ec);
        return ec ? std::nullopt : std::optional<uint64_t>(n);
    };
    EXPECT_TRUE(CacheFileHolds(listing, dir.path, dir / "b", 2, sizeOf));
    EXPECT_FALSE(CacheFileHolds(listing, dir.path, dir / "b", 3, sizeOf));
    EXPECT_FALSE(CacheFileHolds(listing, dir.path, dir / "c", 0, sizeOf));
    EXPECT_EQ(asked, 0);
    dir.Write("sub/d", "4444");
    EXPECT_TRUE(CacheFileHolds(listing, dir.path, dir / "sub/d", 4, sizeOf));  // not directly inside: asked
    EXPECT_TRUE(CacheFileHolds(CacheFileListing{}, dir.path, dir / "a", 1, sizeOf));
    EXPECT_FALSE(CacheFileHolds(CacheFileListing{}, dir.path, dir / "missing", 0, sizeOf));
    EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
