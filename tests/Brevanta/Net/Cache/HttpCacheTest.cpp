// The HTTP cache store: storing limits, eviction, replacement and vary variants, reads
// of heads and bodies, refresh, restarts, failures on disk, and a random sequence
// against a plain model of entries with use sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Net/Cache/HttpCache.h"
#include "TempFolder.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Testing::ReadBytes;
using Testing::TempFolder;
using Testing::WriteBytes;
namespace fs = std::filesystem;
using HttpCacheBytes = std::vector<uint8_t>;
using HttpCacheFields = std::vector<Http::FieldLine>;

// The terminating zero is not included, so a body's size is its number of characters: "plain body"
// gives 10 bytes.
HttpCacheBytes HttpCacheText(std::string_view s) { return HttpCacheBytes(s.begin(), s.end()); }

// A parse failure is recorded without ending the test, and the default policy gives the caller a
// valid object to go on with.
CachePolicy Policy(uint16_t status, const HttpCacheFields& f) {
    auto p = ParseCachePolicy(status, f);
    EXPECT_TRUE(p.has_value());
    return p.value_or(CachePolicy{});
}

// Built once and shared, as loops store thousands of entries with it. The parse check inside
// Policy therefore runs only on the first call in the process.
const CachePolicy& Fresh60() {
    static const CachePolicy p = Policy(200, {{"cache-control", "max-age=60"}});
    return p;
}

const CachePolicy& VaryLang() {
    static const CachePolicy p = Policy(200, {{"cache-control", "max-age=60"}, {"vary", "accept-language"}});
    return p;
}

// The defaults are 4,096 entries, 256 MiB of bodies in total and 32 MiB for one body. On failure
// the error's name is recorded and null is returned. Calling this again on the same folder stands
// for a restart, so the tests end the earlier cache's scope first.
std::unique_ptr<HttpCache> Make(const std::string& folder, uint32_t entries = 4096, uint64_t total = 268435456,
                                uint64_t entry = 33554432) {
    auto r = HttpCache::Create({folder, entries, total, entry}, Quorvane::VirtualMemoryBackend());
    EXPECT_TRUE(r.has_value()) << (r ? "" : Core::ErrorName(r.error()));
    return r ? std::move(*r) : nullptr;
}

// Site and flag are fixed; tests that vary them spell out the parts. Callers use the result within
// the full expression that builds the url, so a temporary url string is still alive when the cache
// reads the key.
CacheKeyParts Key(const std::string& url) { return {"site.test", true, url}; }

TEST(HttpCache, CreationRefusals) {
    TempFolder t;
    const auto* vm = Quorvane::VirtualMemoryBackend();
    // The limits are inclusive: 1,048,577 entries is one above the count accepted at the end of
    // this test, and a limit of 10 for one body may not exceed a total of 9. An empty folder name
    // gives the same error as a bad count.
    struct Case {
        HttpCacheConfig config;
        Error error;
    } cases[] = {{{"", 16, 100, 10}, Error::CountOverBudget},
                 {{t.Path(), 0, 100, 10}, Error::CountOverBudget},
                 {{t.Path(), 1048577, 100, 10}, Error::CountOverBudget},
                 {{t.Path(), 16, 0, 0}, Error::CountOverBudget},
                 {{t.Path(), 16, 9, 10}, Error::CountOverBudget}};
    for (const Case& c : cases) EXPECT_EQ(HttpCache::Create(c.config, vm).error(), c.error);
    // 1,003 bytes: with "/" and a 19-byte entry name the longest path is 1,023 bytes.
    std::string longFolder = t.Path();
    // From a 19-byte folder, four rounds of 201 bytes reach 823, and a fifth would pass 1,003. The
    // path is built from short components because common file systems limit a single name to 255
    // bytes.
    while (longFolder.size() + 201 < 1003) {
        longFolder += "/" + std::string(200, 'x');
        fs::create_directory(longFolder);
    }
    // 823 bytes, a "/" and 179 letters make 1,003. This last level is not created here, so the
    // success below also shows that Create accepts a folder that does not exist yet.
    longFolder += "/" + std::string(1003 - longFolder.size() - 1, 'y');
    ASSERT_EQ(longFolder.size(), 1003u);
    // One byte more would make the longest entry path 1,024 bytes.
    EXPECT_EQ(HttpCache::Create({longFolder + "y", 16, 100, 10}, vm).error(), Error::LengthOverBudget);
    EXPECT_TRUE(HttpCache::Create({longFolder, 16, 100, 10}, vm).has_value());
    // Only the last level may be absent: with its parent missing too, creation ends in a file
    // error, not a limit error.
    EXPECT_EQ(HttpCache::Create({t / "missing/cache", 16, 100, 10}, vm).error(), Error::FileFailed);
    EXPECT_TRUE(HttpCache::Create({t.Path(), 1048576, 100, 10}, vm).has_value());
}

TEST(HttpCache, StoreLimits) {
    TempFolder t;
    auto c = Make(t.Path());
    // One byte over the default limit for a single body; the last store of this test uses exactly
    // the limit.
    const HttpCacheBytes big(33554433, 'b');
    EXPECT_EQ(c->Store(Key("https://s/big"), {}, Fresh60(), HttpCacheText("h"), big, 1, 1, {}).error(), Error::NotStorable);
    EXPECT_EQ(c->Store(Key("https://s/ns"), {}, Policy(200, {{"cache-control", "no-store"}}), HttpCacheText("h"), HttpCacheText("b"), 1, 1, {})
                  .error(),
              Error::NotStorable);
    // A vary name the index could not hold back is refused rather than stored.
    EXPECT_EQ(c->Store(Key("https://s/v"), {}, Policy(200, {{"cache-control", "max-age=9"}, {"vary", "a;b"}}), HttpCacheText("h"),
                       HttpCacheText("b"), 1, 1, {})
                  .error(),
              Error::NotStorable);
    // A head must hold 1 to 65,536 bytes. Both an empty and an overlong head give a length error,
    // whereas a body that is too large is reported as not storable.
    EXPECT_EQ(c->Store(Key("https://s/e"), {}, Fresh60(), {}, HttpCacheText("b"), 1, 1, {}).error(), Error::LengthOverBudget);
    EXPECT_EQ(c->Store(Key("https://s/e"), {}, Fresh60(), HttpCacheBytes(65537, 'h'), HttpCacheText("b"), 1, 1, {}).error(),
              Error::LengthOverBudget);
    // The list of codings is checked before anything is kept. This list and the one-byte list
    // below are refused, while ReadsAndRefresh stores an entry whose only coding is 8.
    const uint8_t four[] = {8, 2, 13, 6};
    const uint8_t identity[] = {9};
    EXPECT_EQ(c->Store(Key("https://s/c"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("b"), 1, 1, four).error(),
              Error::ContentCodingUnsupported);
    EXPECT_EQ(c->Store(Key("https://s/c"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("b"), 1, 1, identity).error(),
              Error::ContentCodingUnsupported);
    // Checked before the accepted store below, so an entry left by any of the refused ones would
    // show up here.
    EXPECT_EQ(c->Count(), 0u);
    // Head and body are both exactly at their limits, which shows that the limits are inclusive.
    EXPECT_TRUE(c->Store(Key("https://s/ok"), {}, Fresh60(), HttpCacheBytes(65536, 'h'), HttpCacheBytes(33554432, 'b'), 1, 1, {}).has_value());
}

TEST(HttpCache, EvictsTheLeastRecentlyUsed) {
    TempFolder t;
    auto c = Make(t.Path());
    // Ids start at 1, so the url ending in i gets id i + 1, and later stores have later use
    // sequences. The loop leaves the cache exactly at its entry limit, with nothing evicted yet.
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE(c->Store(Key("https://s/" + std::to_string(i)), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("b"), 10, 10, {})
                        .has_value());
    // Using entry 1 leaves entry 2 with the lowest use sequence.
    EXPECT_EQ(c->LookupById(1, 20).id, 1u);
    // The file must exist before the store, or its absence afterwards would say nothing about
    // eviction.
    ASSERT_TRUE(fs::exists(t / "e2.b"));
    auto id = c->Store(Key("https://s/new"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("b"), 30, 30, {});
    ASSERT_TRUE(id.has_value());
    // An evicted entry's id is not handed out again; the new entry takes the next number.
    EXPECT_EQ(*id, 4097u);
    EXPECT_EQ(c->Count(), 4096u);
    // A miss is reported as id 0, which no entry has because ids begin at 1.
    EXPECT_EQ(c->LookupById(2, 40).id, 0u);
    EXPECT_FALSE(fs::exists(t / "e2.b"));
    EXPECT_FALSE(fs::exists(t / "e2.h"));
    EXPECT_EQ(c->LookupById(1, 40).id, 1u);
    EXPECT_EQ(c->LookupById(3, 40).id, 3u);
    ASSERT_TRUE(c->Save().IsOk());
    // The index holds a 44-byte header and 432 bytes for each entry: 44 + 4,096 * 432 = 1,769,516.
    EXPECT_EQ(fs::file_size(t / "index"), 1769516u);
}

TEST(HttpCache, TotalBytesEvict) {
    TempFolder t;
    auto c = Make(t.Path(), 16, 100, 60);
    // A body equal to the limit for one entry is accepted, and 60 + 40 then fills the total of 100
    // exactly without an eviction. The one-byte heads are not part of that total.
    ASSERT_TRUE(c->Store(Key("https://s/a"), {}, Fresh60(), HttpCacheText("h"), HttpCacheBytes(60, 'a'), 1, 1, {}).has_value());
    ASSERT_TRUE(c->Store(Key("https://s/b"), {}, Fresh60(), HttpCacheText("h"), HttpCacheBytes(40, 'b'), 1, 1, {}).has_value());
    EXPECT_EQ(c->TotalBodyBytes(), 100u);
    // This byte would make 101, so the least recently used entry, the one of 60 bytes, leaves and
    // 40 + 1 remain. The entry limit of 16 plays no part.
    ASSERT_TRUE(c->Store(Key("https://s/c"), {}, Fresh60(), HttpCacheText("h"), HttpCacheBytes(1, 'c'), 1, 1, {}).has_value());
    EXPECT_EQ(c->Count(), 2u);
    EXPECT_EQ(c->TotalBodyBytes(), 41u);
    EXPECT_EQ(c->LookupById(1, 1).id, 0u);
}

TEST(HttpCache, ReplacementAndVariants) {
    TempFolder t;
    auto c = Make(t.Path());
    // The second list writes the field name in another case and puts spaces around the value;
    // neither may affect matching.
    const HttpCacheFields en = {{"accept-language", "en"}}, de = {{"Accept-Language", " de "}};
    auto a = c->Store(Key("https://s/p"), en, VaryLang(), HttpCacheText("h-en"), HttpCacheText("english"), 10, 11, {});
    auto b = c->Store(Key("https://s/p"), de, VaryLang(), HttpCacheText("h-de"), HttpCacheText("deutsch"), 12, 13, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(c->Count(), 2u);
    EXPECT_EQ(c->Lookup(Key("https://s/p"), en, 20).id, *a);
    EXPECT_EQ(c->Lookup(Key("https://s/p"), de, 20).id, *b);
    EXPECT_EQ(c->Lookup(Key("https://s/p"), HttpCacheFields{{"accept-language", "fr"}}, 20).id, 0u);
    // A request without the field matches neither variant. Had the capitalised name above not been
    // recognised, the German entry would have been stored as having no language and would be found
    // here.
    EXPECT_EQ(c->Lookup(Key("https://s/p"), {}, 20).id, 0u);
    EXPECT_EQ(c->Lookup({"other.test", true, "https://s/p"}, en, 20).id, 0u);  // another site
    // The flag beside the site is part of the key too, so the same url is a different entry
    // without it.
    EXPECT_EQ(c->Lookup({"site.test", false, "https://s/p"}, en, 20).id, 0u);
    // An entry that varies is not found by id.
    EXPECT_EQ(c->LookupById(*a, 20).id, 0u);
    // The variant that returns a token follows the same rule and leaves the token at its default
    // value.
    EXPECT_EQ(c->LookupByIdWithToken(*a, 20).token, CacheToken{});

    // The same key and vary values replace: new id, old files gone.
    auto a2 = c->Store(Key("https://s/p"), HttpCacheFields{{"accept-language", "en "}}, VaryLang(), HttpCacheText("h-en2"), HttpCacheText("english 2"), 30, 31, {});
    ASSERT_TRUE(a2.has_value());
    EXPECT_GT(*a2, *b);
    // The trailing space in "en " is ignored, so the store replaced the English variant instead of
    // adding a third entry.
    EXPECT_EQ(c->Count(), 2u);
    EXPECT_FALSE(fs::exists(t / ("e" + std::to_string(*a) + ".b")));
    EXPECT_FALSE(fs::exists(t / ("e" + std::to_string(*a) + ".h")));
    EXPECT_EQ(c->Lookup(Key("https://s/p"), en, 40).id, *a2);

    // Two matches: an entry without vary matches every request; the newer response wins.
    auto plain = c->Store(Key("https://s/p"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("plain"), 50, 51, {});
    ASSERT_TRUE(plain.has_value());
    // The plain response was received at 51, the English one at 31.
    EXPECT_EQ(c->Lookup(Key("https://s/p"), en, 60).id, *plain);
    EXPECT_EQ(c->LookupById(*plain, 60).id, *plain);
    // This replaces the English variant only; the plain entry has other vary names and stays
    // beside it. Its response time of 71 beats 51, while a German request still gets plain,
    // because its own variant dates from 13.
    auto a3 = c->Store(Key("https://s/p"), en, VaryLang(), HttpCacheText("h"), HttpCacheText("english 3"), 70, 71, {});
    EXPECT_EQ(c->Lookup(Key("https://s/p"), en, 80).id, *a3);
    EXPECT_EQ(c->Lookup(Key("https://s/p"), de, 80).id, *plain);
    // On equal response times the higher id.
    auto d2 = c->Store(Key("https://s/p"), de, VaryLang(), HttpCacheText("h"), HttpCacheText("d"), 51, 51, {});
    // The new German variant replaced the one from 13 and ties with plain at 51, so id 6 wins over
    // id 4.
    EXPECT_EQ(c->Lookup(Key("https://s/p"), de, 80).id, *d2);
}

TEST(HttpCache, ReadsAndRefresh) {
    TempFolder t;
    auto c = Make(t.Path());
    const uint8_t gzip[] = {8};
    const CachePolicy etagged = Policy(200, {{"cache-control", "max-age=60"}, {"etag", "\"1\""}});
    // This is entry 1 and the next one is entry 2, which the file names below rely on. The body is
    // plain text despite its coding: the store keeps the bytes and the label as given and does not
    // decode.
    auto g = c->Store(Key("https://s/g"), {}, etagged, HttpCacheText("head"), HttpCacheText("gzipped body"), 100, 101, gzip);
    auto p = c->Store(Key("https://s/p"), {}, Fresh60(), HttpCacheText("head"), HttpCacheText("plain body"), 100, 101, {});
    ASSERT_TRUE(g && p);
    // A path is handed out only for an entry without codings, since whoever opens the file would
    // get the encoded bytes. The size query below has no such limit.
    EXPECT_EQ(c->FindEntry(*g).error(), Error::ContentCodingUnsupported);
    EXPECT_EQ(c->FindEntry(*p)->View(), t / "e2.b");
    EXPECT_EQ(c->FindEntry(99).error(), Error::IndexOutOfTable);
    EXPECT_EQ(c->BodyFileSize(t / "e2.b").value_or(0), 10u);
    EXPECT_EQ(c->BodyFileSize(t / "e1.b").value_or(0), 12u);
    // Only the body file of a stored entry has an answer; a head file that does exist is treated
    // like an unknown id.
    EXPECT_EQ(c->BodyFileSize(t / "e1.h").error(), Error::IndexOutOfTable);
    EXPECT_EQ(c->BodyFileSize(t / "e9.b").error(), Error::IndexOutOfTable);
    ASSERT_EQ(c->CodingsOf(*g).size(), 1u);
    EXPECT_EQ(c->CodingsOf(*g)[0], 8);
    EXPECT_TRUE(c->CodingsOf(99).empty());

    // Received at 101 with 60 seconds of freshness, the entry is fresh at 130 and needs validation
    // at 162, when it is at least 61 seconds old. It is still found then: age changes the state,
    // not the match.
    CacheLookupResult r = c->LookupById(*g, 130);
    EXPECT_EQ(r.state, CacheState::Fresh);
    EXPECT_TRUE(r.has_validator);
    EXPECT_EQ(r.body_size, 12u);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(c->LookupById(*g, 162).state, CacheState::Validate);
    // Without an etag there is nothing to validate with.
    EXPECT_FALSE(c->LookupById(*p, 130).has_validator);

    auto m = c->MapBody(*p);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(HttpCacheBytes(m->data(), m->data() + m->size()), HttpCacheText("plain body"));
    // The comparison covers body, codings, status and vary names. The cases below change one of
    // these at a time.
    EXPECT_TRUE(c->SameEntry(*p, Fresh60(), HttpCacheText("plain body"), {}));
    // The length is the same and only the last byte differs, so comparing sizes or a prefix would
    // not be enough.
    EXPECT_FALSE(c->SameEntry(*p, Fresh60(), HttpCacheText("plain bodY"), {}));
    EXPECT_FALSE(c->SameEntry(*p, Fresh60(), HttpCacheText("plain body"), gzip));
    EXPECT_FALSE(c->SameEntry(*p, Policy(203, {{"cache-control", "max-age=60"}}), HttpCacheText("plain body"), {}));
    EXPECT_FALSE(c->SameEntry(*p, VaryLang(), HttpCacheText("plain body"), {}));
    EXPECT_TRUE(c->SameEntry(*g, etagged, HttpCacheText("gzipped body"), gzip));
    // Truncated on disk.
    WriteBytes(t / "e2.b", HttpCacheText("plain"));
    // The file now has 5 bytes where the entry records 10. The mismatch is an error, not a shorter
    // body, and the entry stays in the index.
    EXPECT_EQ(c->MapBody(*p).error(), Error::CacheEntryCorrupt);
    EXPECT_FALSE(c->SameEntry(*p, Fresh60(), HttpCacheText("plain body"), {}));
    EXPECT_EQ(c->MapBody(99).error(), Error::IndexOutOfTable);
    fs::remove(t / "e2.b");
    // A file error and not an unknown id: neither the truncated nor the missing body has removed
    // the entry.
    EXPECT_EQ(c->MapBody(*p).error(), Error::FileFailed);

    // Refresh keeps the status and the vary names, takes the new freshness.
    const CacheToken before = c->TokenOf(*g);
    // This policy has another status and no etag. The status stays 200, but the validator goes,
    // since it belongs to the new head's fields.
    ASSERT_TRUE(c->Refresh(*g, Policy(203, {{"cache-control", "max-age=600"}}), HttpCacheText("new head"), 500, 501, false).IsOk());
    // Received at 501 with 600 seconds of freshness, the entry is 399 seconds old here; under the
    // old policy it would have been stale since 161.
    CacheLookupResult after = c->LookupById(*g, 900);
    EXPECT_EQ(after.status, 200u);
    EXPECT_EQ(after.state, CacheState::Fresh);
    EXPECT_FALSE(after.has_validator);
    // The token survives a refresh, so it identifies the stored body and not the head or its
    // times.
    EXPECT_EQ(c->TokenOf(*g), before);
    uint8_t buffer[256];
    auto head = c->ReadHead(*g, buffer);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(HttpCacheBytes(head->begin(), head->end()), HttpCacheText("new head"));
    // With the last argument true, the head passed in is not written and the one on disk stays.
    ASSERT_TRUE(c->Refresh(*g, Fresh60(), HttpCacheText("ignored"), 600, 601, true).IsOk());
    EXPECT_EQ(HttpCacheBytes(c->ReadHead(*g, buffer)->begin(), c->ReadHead(*g, buffer)->end()), HttpCacheText("new head"));
    EXPECT_EQ(c->Refresh(77, Fresh60(), HttpCacheText("h"), 1, 1, false), Core::Status::Fail(Error::IndexOutOfTable));
    // An empty head is refused before the entry is touched; the next refresh below still finds it.
    EXPECT_EQ(c->Refresh(*g, Fresh60(), {}, 1, 1, false), Core::Status::Fail(Error::LengthOverBudget));
    // A head that cannot be written takes the entry with it.
    fs::remove(t / "e1.h");
    // A directory under the head's name makes opening it for writing fail whatever the user's
    // permissions are. It also cannot be deleted as a file, which is why the failed deletion is
    // reported as well.
    fs::create_directory(t / "e1.h");
    EXPECT_EQ(c->Refresh(*g, Fresh60(), HttpCacheText("h"), 1, 1, false), Core::Status::Fail(Error::FileFailed));
    EXPECT_EQ(c->LookupById(*g, 1).id, 0u);
    EXPECT_TRUE(c->DeletionFailed());
}

TEST(HttpCache, RestartKeepsSavedEntriesAndSweepsTheRest) {
    TempFolder t;
    CacheToken token;
    uint64_t id = 0;
    {
        auto c = Make(t.Path());
        // Ids are 1 here and 2 for the varying entry; the checks after the restart use them.
        id = *c->Store(Key("https://s/kept"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("kept"), 1, 2, {});
        auto v = c->Store(Key("https://s/var"), HttpCacheFields{{"accept-language", "en"}}, VaryLang(), HttpCacheText("h"), HttpCacheText("v"), 1, 2, {});
        ASSERT_TRUE(v.has_value());
        token = c->LookupByIdWithToken(id, 3).token;
        EXPECT_NE(token, CacheToken{});
        EXPECT_TRUE(c->Touched());
        ASSERT_TRUE(c->Save().IsOk());
        EXPECT_FALSE(c->Dirty());
        EXPECT_FALSE(c->Touched());
        // A lookup changes only the order of use. That is tracked apart from changes to the
        // entries, so the cache is touched but not dirty.
        c->LookupById(id, 4);
        EXPECT_TRUE(c->Touched());
        EXPECT_FALSE(c->Dirty());
    }
    uint64_t unsaved = 0;
    {
        auto c = Make(t.Path());
        EXPECT_TRUE(c->Loaded());
        EXPECT_FALSE(c->Dirty());
        EXPECT_EQ(c->Count(), 2u);
        CacheLookupWithToken r = c->LookupByIdWithToken(id, 5);
        EXPECT_EQ(r.result.id, id);
        // The token is the same after a restart, so what it is derived from must be saved with the
        // index, the salt included.
        EXPECT_EQ(r.token, token);
        EXPECT_EQ(r.body_path.View(), t / "e1.b");
        EXPECT_EQ(c->TokenOf(id), token);
        // The match on vary values also works from the loaded index, without the request fields of
        // the earlier run.
        EXPECT_EQ(c->Lookup(Key("https://s/var"), HttpCacheFields{{"accept-language", "en"}}, 5).id, 2u);
        // Not followed by a save: closing the cache does not write the index, so the files of this
        // entry are on disk but unknown to the next run.
        unsaved = *c->Store(Key("https://s/unsaved"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("u"), 1, 2, {});
        EXPECT_EQ(unsaved, 3u);  // ids continue after the saved next id
        EXPECT_TRUE(fs::exists(t / "e3.b"));
    }
    // Creation deletes entry files that the index does not list, which removes entry 3 and keeps 1
    // and 2.
    auto c = Make(t.Path());
    EXPECT_EQ(c->Count(), 2u);
    EXPECT_EQ(c->LookupById(unsaved, 6).id, 0u);
    EXPECT_FALSE(fs::exists(t / "e3.b"));
    EXPECT_FALSE(fs::exists(t / "e3.h"));
    EXPECT_TRUE(fs::exists(t / "e1.b"));
    // A different folder has a different salt, so the same entry has another token.
    TempFolder u;
    auto other = Make(u.Path());
    ASSERT_TRUE(other->Store(Key("https://s/kept"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("kept"), 1, 2, {}).has_value());
    EXPECT_NE(other->TokenOf(1), token);
}

TEST(HttpCache, BadInputOnDisk) {
    TempFolder t;
    std::vector<uint8_t> salt;
    {
        auto c = Make(t.Path());
        ASSERT_TRUE(c->Store(Key("https://s/a"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("a"), 1, 2, {}).has_value());
        ASSERT_TRUE(c->Save().IsOk());
        // Copied, because the cache that owns the salt ends with this scope.
        salt.assign(c->Salt().begin(), c->Salt().end());
    }
    // A corrupt index: an empty cache with a new salt.
    HttpCacheBytes index = ReadBytes(t / "index");
    // Offset 346 in the first 432-byte entry, after the 44-byte header. The bytes 0x58 0x02 are
    // 0x0258 in little-endian order, which is 600.
    index[44 + 346] = 0x58;  // status 600
    index[44 + 347] = 0x02;
    WriteBytes(t / "index", index);
    {
        // A damaged index does not make creation fail; the cache starts empty and the old entry's
        // files are swept, as no entry refers to them now.
        auto c = Make(t.Path());
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->Loaded());
        EXPECT_EQ(c->Count(), 0u);
        EXPECT_NE(std::vector<uint8_t>(c->Salt().begin(), c->Salt().end()), salt);
        EXPECT_FALSE(fs::exists(t / "e1.b"));

        // A save that cannot write leaves "index" alone and the cache dirty.
        ASSERT_TRUE(c->Store(Key("https://s/b"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("b"), 1, 2, {}).has_value());
        // The index is written to "index.tmp" first and then put in place, so a directory with
        // that name stops the save before "index" is touched.
        fs::create_directory(t / "index.tmp");
        EXPECT_EQ(c->Save(), Core::Status::Fail(Error::FileFailed));
        EXPECT_TRUE(c->Dirty());
        // These are still the damaged bytes, so creation itself did not rewrite the file either.
        EXPECT_EQ(ReadBytes(t / "index"), index);
        fs::remove(t / "index.tmp");
        // Read after the failed save and after the entry was stored, so the difference below is
        // the index alone: the header and one entry.
        const uint64_t written = c->BytesWritten();
        ASSERT_TRUE(c->Save().IsOk());
        EXPECT_FALSE(c->Dirty());
        EXPECT_EQ(c->BytesWritten(), written + 44 + 432);

        // A directory where an entry file should be: the deletion fails and is remembered.
        const uint64_t id = *c->Store(Key("https://s/c"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("c"), 1, 2, {});
        const std::string body = t / ("e" + std::to_string(id) + ".b");
        fs::remove(body);
        fs::create_directory(body);
        // The entry leaves the index even though its body cannot be deleted; only the failure is
        // remembered.
        c->Remove(id);
        EXPECT_TRUE(c->DeletionFailed());
        EXPECT_EQ(c->LookupById(id, 3).id, 0u);
        // The next save sweeps first: a stray entry file goes.
        WriteBytes(t / "e99.b", {1});
        WriteBytes(t / "e99.h", {1});
        ASSERT_TRUE(c->Save().IsOk());
        EXPECT_FALSE(fs::exists(t / "e99.b"));
        EXPECT_FALSE(fs::exists(t / "e99.h"));
        EXPECT_FALSE(c->DeletionFailed());  // folders are no entry files to the sweep
        c->Remove(12345);                   // absent: nothing
    }
    // A body that cannot be written leaves no entry behind.
    auto c = Make(t.Path());
    // The id the next store will take, and so the name of the file to block.
    const uint64_t next = c->Index().next_id;
    fs::create_directory(t / ("e" + std::to_string(next) + ".b").substr(0));
    const auto r = c->Store(Key("https://s/d"), {}, Fresh60(), HttpCacheText("h"), HttpCacheText("d"), 1, 2, {});
    EXPECT_EQ(r.error(), Error::FileFailed);
    EXPECT_EQ(c->Lookup(Key("https://s/d"), {}, 3).id, 0u);
    // The head must not stay behind when only the body fails.
    EXPECT_FALSE(fs::exists(t / ("e" + std::to_string(next) + ".h")));
}

// A plain model: entries with use sequences; replacement on equal key and vary value;
// eviction of the lowest use sequence while full.
struct ModelEntry {
    int key;
    bool varies;
    int lang;  // the request's accept-language when stored; -1 for none
    uint64_t id;
    uint64_t size;
    // Drawn from one counter by stores and successful lookups, so no two entries share a value and
    // the choice for eviction is never a tie.
    uint64_t use;
    int64_t response;
};

TEST(HttpCache, RandomSequenceAgainstAModel) {
    TempFolder t;
    // Both limits can be reached: eight bodies of 400 bytes already pass 3,000, while 24 entries
    // fit only if their bodies average 125 bytes or less.
    const uint32_t kEntries = 24;
    const uint64_t kTotal = 3000, kEntry = 400;
    auto c = Make(t.Path(), kEntries, kTotal, kEntry);
    std::vector<ModelEntry> model;
    uint64_t nextId = 1, nextUse = 1, total = 0;
    // A fixed seed repeats the same sequence on every run, so the step number in a failure message
    // is enough to find it again.
    std::mt19937_64 rng(77);
    const char* langs[] = {"en", "de", "fr"};
    auto fieldsFor = [&](int lang) { return lang < 0 ? HttpCacheFields{} : HttpCacheFields{{"accept-language", langs[lang]}}; };
    auto url = [](int key) { return "https://s/" + std::to_string(key); };
    auto matches = [](const ModelEntry& e, int key, int lang) { return e.key == key && (!e.varies || e.lang == lang); };
    // Long enough for the largest size drawn below, 419 bytes.
    const HttpCacheBytes fill(kEntry + 50, 'z');
    for (int step = 1; step <= 20000; ++step) {
        // Half of the steps store, four in ten look up and one in ten removes.
        const int op = int(rng() % 10);
        const int key = int(rng() % 40);
        const int lang = int(rng() % 4) - 1;  // -1: the request has no accept-language
        if (op < 5) {
            const bool varies = rng() % 2;
            // Sizes run from 0 to 419, so empty bodies occur and those from 401 up must be
            // refused.
            const uint64_t size = rng() % (kEntry + 20);
            auto got = c->Store(Key(url(key)), fieldsFor(lang), varies ? VaryLang() : Fresh60(), HttpCacheText("h"),
                                std::span(fill).first(size), step, step, {});
            // A refused store takes no id and changes nothing in the model. The counts are not
            // compared in this step; the next step that reaches the end checks them.
            if (size > kEntry) {
                ASSERT_EQ(got.error(), Error::NotStorable) << step;
                continue;
            }
            ASSERT_TRUE(got.has_value()) << step;
            // Without vary the digest is that of no names, whatever the request says.
            for (size_t i = 0; i < model.size(); ++i) {
                const bool sameVary = model[i].varies == varies && (!varies || model[i].lang == lang);
                if (model[i].key == key && sameVary) {
                    total -= model[i].size;
                    model.erase(model.begin() + long(i));
                    // Replacement keeps key and vary value unique, so there is at most one such
                    // entry.
                    break;
                }
            }
            // The replaced entry has already left the total. With 3,000 bytes stored, replacing
            // 400 bytes by 400 must therefore evict nothing. The loop ends at the latest with an
            // empty model, since one body is at most 400 bytes.
            while (!model.empty() && (model.size() == kEntries || total + size > kTotal)) {
                auto lru = std::min_element(model.begin(), model.end(),
                                            [](const ModelEntry& a, const ModelEntry& b) { return a.use < b.use; });
                total -= lru->size;
                model.erase(lru);
            }
            model.push_back({key, varies, lang, nextId++, size, nextUse++, step});
            total += size;
            ASSERT_EQ(*got, model.back().id) << step;
        } else if (op < 9) {
            // The step is also the clock. Entries older than their 60 seconds are still found, so
            // the model does not look at age.
            CacheLookupResult r = c->Lookup(Key(url(key)), fieldsFor(lang), step);
            ModelEntry* best = nullptr;
            // Response times are step numbers and differ between entries, so the tie on id cannot
            // occur here; ReplacementAndVariants covers it.
            for (ModelEntry& e : model)
                if (matches(e, key, lang) &&
                    (!best || e.response > best->response || (e.response == best->response && e.id > best->id)))
                    best = &e;
            ASSERT_EQ(r.id, best ? best->id : 0u) << step;
            if (best) {
                // Only the entry returned counts as used; other matches keep their place in the
                // eviction order.
                best->use = nextUse++;
                ASSERT_EQ(r.body_size, best->size);
            }
        } else {
            // About one removal in four names an id that has not been given out yet, which must
            // change nothing.
            const uint64_t id = model.empty() || rng() % 4 == 0 ? nextId + 5 : model[rng() % model.size()].id;
            c->Remove(id);
            auto it = std::find_if(model.begin(), model.end(), [&](const ModelEntry& e) { return e.id == id; });
            if (it != model.end()) {
                total -= it->size;
                model.erase(it);
            }
        }
        ASSERT_EQ(c->Count(), model.size()) << step;
        ASSERT_EQ(c->TotalBodyBytes(), total) << step;
    }
    std::vector<uint64_t> want, got;
    for (const ModelEntry& e : model) want.push_back(e.id);
    // The order of entries in the index is not part of the check, so both lists are sorted before
    // they are compared.
    for (uint32_t i = 0; i < c->Count(); ++i) got.push_back(c->Index().id[i]);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // Exactly two files per entry remain on disk.
    size_t files = 0;
    // The index is not saved in this test, and its name would not begin with "e" anyway. A
    // leftover of a replaced, evicted or removed entry would raise the count.
    for (const auto& e : fs::directory_iterator(t.Path())) files += e.path().filename().string()[0] == 'e';
    EXPECT_EQ(files, 2 * model.size());
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch
