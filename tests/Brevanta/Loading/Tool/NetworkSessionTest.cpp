// The network session on temporary folders: its store files ("pages", "hsts", "alt-svc",
// "dns"), the records it hands to the fetch engine, its error texts, and the release of
// what a failed opening made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "Host/Arena.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Dns/DnsCache.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Http/HttpDate.h"
#include "PageFetchSupport.h"

namespace PageFetchTest {
namespace {

namespace Q = Oskeldar::Quorvane;

void AddHosts(Fetch::HstsStore& store, int count, int salt = 0) {
    const int64_t now = Http::WallClockSeconds();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(store.ProcessHeader("h" + std::to_string(i) + "-" + std::to_string(salt) + ".example", "max-age=100000", now));
}

TEST(NetworkSessionFiles, PagesFolderOnlyWhenNoIndexLoaded) {
    QvTest::ScratchDir dir("brevanta-session");
    {
        NetworkSessionPtr s = Open(Options(dir.path));
        ASSERT_TRUE(s);
        EXPECT_TRUE(Exists(dir / "pages"));
        ASSERT_TRUE(s->Cache()->Save());  // an index for the next opening
    }
    ASSERT_EQ(rmdir((dir / "pages").c_str()), 0);
    NetworkSessionPtr again = Open(Options(dir.path));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Cache()->Loaded());
    EXPECT_FALSE(Exists(dir / "pages"));
}

TEST(NetworkSessionFiles, HstsFileLimitsAndPresence) {
    // An oversized file is present but empty: the store starts empty and the next save
    // writes the empty store's 12 bytes. A folder in its place cannot be read: absent, so
    // an empty store writes nothing.
    QvTest::ScratchDir big("brevanta-session"), unreadable("brevanta-session");
    {
        NetworkSessionPtr seed = Open(Options(big.path));
        AddHosts(*seed->Hsts(), 3);
        ASSERT_FALSE(seed->Save(false));
    }
    std::string grown = ReadFile(big / "hsts");
    ASSERT_GT(grown.size(), 12u);
    grown.resize(size_t(kHstsFileLimit + 1), 'x');
    big.Write("hsts", grown);
    {
        NetworkSessionPtr s = Open(Options(big.path));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Hsts()->Count(), 0u);
        ASSERT_FALSE(s->Save(false));
        EXPECT_EQ(ReadFile(big / "hsts").size(), 12u);
    }
    // The same file at the limit is read (and refused by the store for its trailing bytes).
    grown.resize(size_t(kHstsFileLimit));
    EXPECT_EQ(ReadWholeFile(big / "hsts", kHstsFileLimit)->size(), 12u);
    big.Write("hsts", grown);
    EXPECT_EQ(ReadWholeFile(big / "hsts", kHstsFileLimit)->size(), kHstsFileLimit);

    unreadable.MakeDir("hsts");
    NetworkSessionPtr s = Open(Options(unreadable.path));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Hsts()->Count(), 0u);
    EXPECT_FALSE(s->Save(false));  // nothing to write, so the folder in the way does no harm
    EXPECT_EQ(s->BytesWritten(), 0u);
}

TEST(NetworkSessionFiles, HstsWrittenOnlyWhenChanged) {
    QvTest::ScratchDir dir("brevanta-session");
    NetworkSessionPtr s = Open(Options(dir.path));
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->Save(false));
    EXPECT_FALSE(Exists(dir / "hsts")) << "an empty store and no earlier file write nothing";
    EXPECT_EQ(s->BytesWritten(), 0u);
    AddHosts(*s->Hsts(), 2);
    ASSERT_FALSE(s->Save(false));
    const std::string first = ReadFile(dir / "hsts");
    EXPECT_EQ(s->BytesWritten(), first.size());
    ASSERT_FALSE(s->Save(false));
    EXPECT_EQ(s->BytesWritten(), first.size()) << "an unchanged store writes nothing";
    AddHosts(*s->Hsts(), 1, 7);
    ASSERT_FALSE(s->Save(false));
    EXPECT_GT(ReadFile(dir / "hsts").size(), first.size());
    // The file loads back into a new session.
    s.reset();
    NetworkSessionPtr again = Open(Options(dir.path));
    EXPECT_EQ(again->Hsts()->Count(), 3u);
}

TEST(NetworkSessionFiles, AltSvcOnlyAtExitAndOnlyWhenChanged) {
    QvTest::ScratchDir dir("brevanta-session");
    NetworkSessionPtr s = Open(Options(dir.path));
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->Save(true));
    EXPECT_FALSE(Exists(dir / "alt-svc"));
    EXPECT_FALSE(Exists(dir / "dns")) << "the resolver's cache did not change";
    auto parse = Http::ParseAltSvc("h3=\":443\"; ma=3600", "a.example");
    ASSERT_TRUE(parse);
    s->Engine().Client()->AltSvc().Apply("a.example", 443, *parse, s->Engine().Client()->SteadySeconds());
    ASSERT_FALSE(s->Save(false));
    EXPECT_FALSE(Exists(dir / "alt-svc")) << "idle saves leave alt-svc alone";
    ASSERT_FALSE(s->Save(true));
    const std::string saved = ReadFile(dir / "alt-svc");
    EXPECT_GT(saved.size(), 12u);
    const uint64_t written = s->BytesWritten();
    ASSERT_FALSE(s->Save(true));
    EXPECT_EQ(s->BytesWritten(), written);
    s.reset();
    NetworkSessionPtr again = Open(Options(dir.path));
    EXPECT_EQ(again->Engine().Client()->AltSvc().CountUsed(), 1u);
}

TEST(NetworkSessionFiles, EmptyFolderTextGivesSessionWithoutFiles) {
    PageServer server;
    server.Set("/t", Route{200, "text/plain", "plain\n"});
    NetworkSessionPtr s = Open(Options(""));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Cache(), nullptr);
    EXPECT_FALSE(s->DnsFileOn());
    auto r = RunPageFetch(server.Url("/t"), *s, "", "", Options());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::string(r->snapshot.documentBody.begin(), r->snapshot.documentBody.end()), "plain\n");
    EXPECT_FALSE(s->Save(true));
    EXPECT_EQ(s->BytesWritten(), 0u);
}

// The child writes "hsts" over and over until it is killed; whatever instant the kill
// lands on, the file left behind is one whole save.
TEST(NetworkSessionFiles, KilledWhileWritingHstsLeavesLoadableFile) {
    QvTest::ScratchDir dir("brevanta-session");
    {
        NetworkSessionPtr s = Open(Options(dir.path));
        AddHosts(*s->Hsts(), 1000);
        ASSERT_FALSE(s->Save(false));
    }
    for (int round = 0; round < 6; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto s = OpenNetworkSession(Options(dir.path));
            if (!s) _exit(3);
            for (int i = 0;; ++i) {
                (*s)->Hsts()->ProcessHeader("churn" + std::to_string(i) + ".example", "max-age=100000",
                                            Http::WallClockSeconds());
                if ((*s)->Save(false)) _exit(4);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 37 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
        auto store = Fetch::HstsStore::Create(Fetch::HstsStoreLimits{1024, 1});
        ASSERT_TRUE(store);
        const std::optional<Bytes> bytes = ReadWholeFile(dir / "hsts", kHstsFileLimit);
        ASSERT_TRUE(bytes);
        auto loaded = (*store)->Load(*bytes, Http::WallClockSeconds());
        ASSERT_TRUE(loaded) << "round " << round << ": " << bytes->size() << " bytes left";
        EXPECT_GE((*store)->Count(), 1000u);
    }
}

TEST(NetworkSessionFiles, ExternalResolverMeansNoDnsFile) {
    QvTest::ScratchDir own("brevanta-session"), shared("brevanta-session");
    NetworkSessionPtr a = Open(Options(own.path));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->DnsFileOn());
    shared.Write("dns", "not a cache file");
    PageFetchOptions o = Options(shared.path);
    o.externalResolver = a->Engine().OwnResolver();
    NetworkSessionPtr b = Open(o);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->DnsFileOn());
    EXPECT_EQ(b->Engine().OwnResolver(), nullptr);
    ASSERT_FALSE(b->Save(true));
    EXPECT_EQ(ReadFile(shared / "dns"), "not a cache file");
}

// unbound answers a.test; the name, saved in "dns", resolves in a new session after
// unbound has stopped.
struct Unbound {
    QvTest::ScratchDir dir{"brevanta-session-unbound"};
    std::unique_ptr<QvTest::PeerProcess> process;
    Unbound() {
        process = std::make_unique<QvTest::PeerProcess>(
            QvTest::UnboundSpec(dir.path, {"local-zone: \"test.\" static", "local-data: \"a.test. 3600 IN A 127.0.0.1\""}));
    }
};

Net::SocketAddress g_discovered;
Dns::DnsServerDiscovery Discover(void*) {
    Dns::DnsServerDiscovery d;
    d.servers[0] = g_discovered;
    d.count = 1;
    d.ok = 1;
    return d;
}

PageFetchOptions DiscoveringOptions(const std::string& folder) {
    PageFetchOptions o = Options(folder);
    o.dns.servers = nullptr;
    o.dns.serverCount = 0;
    o.dns.serverDiscovery = Discover;
    return o;
}

TEST(NetworkSessionFiles, DnsFileCarriesNamesAcrossSessions) {
    Unbound unbound;
    ASSERT_TRUE(unbound.process->Ready()) << unbound.process->Failure();
    g_discovered = Net::SocketAddress::Ipv4(127, 0, 0, 1, unbound.process->Port());
    PageServer server;
    server.Set("/named", Route{200, "text/plain", "by name\n"});
    const std::string url = "http://a.test:" + std::to_string(server.Port()) + "/named";
    QvTest::ScratchDir dir("brevanta-session");
    {
        NetworkSessionPtr s = Open(DiscoveringOptions(dir.path));
        ASSERT_TRUE(s);
        auto r = RunPageFetch(url, *s, "", "", Options());
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_FALSE(s->Save(false));
        EXPECT_FALSE(Exists(dir / "dns")) << "idle saves leave dns alone";
        // A "dns" that cannot be written is reported by name.
        dir.MakeDir("dns.tmp");
        auto failed = s->Save(true);
        ASSERT_TRUE(failed);
        EXPECT_EQ(*failed, "cache " + dir.path + ": cannot write dns");
        EXPECT_FALSE(Exists(dir / "dns"));
        ASSERT_EQ(rmdir((dir / "dns.tmp").c_str()), 0);
        ASSERT_FALSE(s->Save(true));
        EXPECT_TRUE(Exists(dir / "dns"));
        const uint64_t written = s->BytesWritten();
        ASSERT_FALSE(s->Save(true));
        EXPECT_EQ(s->BytesWritten(), written) << "an unchanged cache is not written again";
    }
    unbound.process->Stop();
    NetworkSessionPtr s = Open(DiscoveringOptions(dir.path));
    ASSERT_TRUE(s);
    auto r = RunPageFetch(url, *s, "", "", Options());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.Count("/named"), 2u);
}

// Records the session hands to the engine and the resolver.
TEST(NetworkSessionRecords, EngineConfigurationAsTabled) {
    PageFetchOptions o = Options("");
    o.http3 = true;
    o.quicFallbackDelayUs = 250000;
    const Fetch::FetchEngineConfig c = SessionEngineConfig(o, "UA", nullptr, nullptr, nullptr);
    EXPECT_EQ(c.rows, 32u);
    EXPECT_EQ(c.streams, 16u);
    EXPECT_EQ(c.userAgent, "UA");
    EXPECT_EQ(c.sharedResolver, nullptr);
    EXPECT_EQ(c.requestTimeoutUs, 30000000u);
    EXPECT_EQ(c.decodedBudget, 16777216u);
    EXPECT_EQ(c.ratioBudget, 1024u);
    EXPECT_EQ(c.ratioGrace, 1048576u);
    EXPECT_EQ(c.clientFlag, 1);
    EXPECT_TRUE(c.offerHttp2);
    EXPECT_TRUE(c.http3);
    const uint32_t h2[] = {65536, 6291456, 15728640, 65536, 16777216, 67108864, 4096, 100,
                           16,    64,      10000,    100,   100,      65536,    16384, 2147483647};
    static_assert(sizeof(Http::Http2Settings) == sizeof h2);
    EXPECT_EQ(std::memcmp(&c.http2, h2, sizeof h2), 0);
    const Http::Http3Settings& h3 = c.http3Settings;
    EXPECT_EQ(std::vector<uint64_t>({h3.qpack_max_table_capacity, h3.qpack_blocked_streams, h3.max_field_section_size,
                                     h3.max_requests, h3.send_buffer_size, h3.header_buffer_size, h3.reserved_size,
                                     h3.max_ignored_frames, h3.max_settings}),
              std::vector<uint64_t>({0, 0, 65536, 16, 16384, 65536, 65536, 10000, 64}));
    const Net::QuicConfig& q = c.quic.transport;
    EXPECT_EQ(std::vector<uint64_t>({q.rows, q.arenaPerConnection, q.receiveBuffer, q.initialMaxData,
                                     q.initialMaxStreamData, q.initialMaxStreamsBidi, q.initialMaxStreamsUni,
                                     q.reserveEntries, q.idleTimeoutUs, q.handshakeTimeoutUs, c.quic.fallbackDelayUs}),
              std::vector<uint64_t>({8, 1048576, 524288, 393216, 131072, 16, 8, 64, 30000000, 10000000, 250000}));
    EXPECT_TRUE(c.builtInHsts);
    // The session's own engine got this record over its stores.
    NetworkSessionPtr s = Open(Options(""));
    EXPECT_EQ(s->EngineConfig().rows, 32u);
    EXPECT_EQ(s->EngineConfig().cookieJar, s->Cookies());
    EXPECT_EQ(s->EngineConfig().hstsStore, s->Hsts());
    EXPECT_EQ(s->EngineConfig().httpCache, nullptr);
    EXPECT_EQ(s->Engine().Rows().rows, 32u);
}

TEST(NetworkSessionRecords, DnsCreationRecordAsTabled) {
    const Dns::DnsResolverOptions d = SessionDnsOptions();
    EXPECT_EQ(d.servers, nullptr);
    EXPECT_EQ(d.serverCount, 0u);
    EXPECT_EQ(d.dohUrl, nullptr);
    EXPECT_EQ(std::vector<int>({d.dohUsesGet, d.dohFallsBackToClassic, d.systemFallback, d.httpsRecords}),
              std::vector<int>({0, 1, 1, 1}));
    EXPECT_NE(d.serverDiscovery, nullptr);
    EXPECT_EQ(d.systemResolver, nullptr);
    EXPECT_EQ(std::vector<uint64_t>({d.udpTimeout, d.attemptsPerServer, d.tcpTimeout, d.dohTimeout, d.answerWait,
                                     d.ipv6Lookups, d.ipv6ProbeInterval, d.queryRows, d.cacheEntries, d.ednsPayload,
                                     d.eventTag}),
              std::vector<uint64_t>({1000000, 2, 5000000, 5000000, 50000, 1, 1000000, 16, 256, 1232, 213}));
    EXPECT_EQ(d.systemLookupRunner, nullptr);
}

TEST(NetworkSessionRecords, CompilerIdentityIsFixedForTheBuild) {
    const auto& a = CompilerIdentity();
    EXPECT_EQ(&a, &CompilerIdentity());
    EXPECT_NE(a, (std::array<uint8_t, 32>{}));
}

// A backend that refuses every reservation after the first `allowed`.
int g_reservesLeft = 0;
void* LimitedReserve(uint64_t size) {
    if (g_reservesLeft-- <= 0) return nullptr;
    return Q::VirtualMemoryBackend()->reserve(size);
}
Q::ArenaBackend LimitedBackend() {
    Q::ArenaBackend b = *Q::VirtualMemoryBackend();
    b.reserve = LimitedReserve;
    return b;
}

std::vector<int64_t> LiveArenas() {
    std::vector<int64_t> v;
    for (int c = 0; c < Q::kArenaCategoryCount; ++c) v.push_back(Q::ArenaCategoryStats(uint8_t(c)).liveArenas);
    return v;
}

TEST(NetworkSessionTexts, FailuresNameTheirCause) {
    QvTest::ScratchDir dir("brevanta-session");
    dir.Write("file", "x");
    struct Case {
        std::string name;
        std::function<void(PageFetchOptions&)> change;
        std::string folder;
        std::string text;
    };
    static Q::ArenaBackend limited = LimitedBackend();
    const std::string blocked = dir / "file/cache";
    const std::vector<Case> cases = {
        {"cookie jar refused", [](PageFetchOptions& o) { o.storeCommitLimit = 1; }, "", "network: ArenaFull"},
        {"cache folder unusable", [](PageFetchOptions&) {}, blocked, "cache " + blocked + ": FileFailed"},
        {"engine refused", [](PageFetchOptions& o) { g_reservesLeft = 1; o.backend = &limited; }, dir / "c",
         "network: ArenaFull"},
    };
    for (const Case& c : cases) {
        const std::vector<int64_t> before = LiveArenas();
        PageFetchOptions o = Options(c.folder);
        c.change(o);
        auto s = OpenNetworkSession(o);
        ASSERT_FALSE(s.has_value()) << c.name;
        EXPECT_EQ(s.error(), c.text) << c.name;
        EXPECT_EQ(LiveArenas(), before) << c.name << ": a failed opening keeps nothing";
    }
}

TEST(NetworkSessionTexts, StoreFileThatCannotBeReplacedIsReportedAndOldFileKept) {
    QvTest::ScratchDir dir("brevanta-session");
    NetworkSessionPtr s = Open(Options(dir.path));
    AddHosts(*s->Hsts(), 2);
    ASSERT_FALSE(s->Save(false));
    const std::string before = ReadFile(dir / "hsts");
    dir.MakeDir("hsts.tmp");  // the temporary file cannot be made
    AddHosts(*s->Hsts(), 1, 9);
    auto failed = s->Save(false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "cache " + std::string(s->Folder()) + ": cannot write hsts");
    EXPECT_EQ(ReadFile(dir / "hsts"), before);
}

}  // namespace
}  // namespace PageFetchTest
