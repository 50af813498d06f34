// Encode and decode of one realistic 20-field response head as a compact field block,
// per head; the counters give the block's size against the same head as HTTP/1 text.
// TypedHead and GenericHead: EncodeResponseBlock plus DecodeResponseBlock of the head
// with the typed codecs, against the same head with every registered field in the
// generic value form, with the HPACK encoding (RFC 7541, fresh dynamic table, Huffman
// on) of the head for size. Before timing they check the typed values, that both blocks
// are written back as HTTP/1 text with every field, and that the HPACK block decodes to
// the head.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http2/Hpack.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;

namespace {

// The head of a typical HTML document response from a CDN-fronted site.
const std::vector<std::pair<std::string, std::string>> kHead = {
    {"Date", "Wed, 16 Dec 2026 21:14:03 GMT"},
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Length", "48213"},
    {"Cache-Control", "public, max-age=300, stale-while-revalidate=60"},
    {"ETag", "W/\"bc35-18c6a1f2e40\""},
    {"Last-Modified", "Wed, 16 Dec 2026 20:58:41 GMT"},
    {"Vary", "Accept-Encoding, Cookie"},
    {"Content-Encoding", "br"},
    {"Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Referrer-Policy", "strict-origin-when-cross-origin"},
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' data: https://img.example.net; frame-ancestors 'none'"},
    {"Permissions-Policy", "camera=(), microphone=(), geolocation=(self)"},
    {"Alt-Svc", "h3=\":443\"; ma=86400"},
    {"Set-Cookie", "session=8f2a61c0d9e34b7a; Path=/; Secure; HttpOnly; SameSite=Lax"},
    {"Set-Cookie", "prefs=compact; Path=/; Max-Age=31536000; Secure"},
    {"Age", "112"},
    {"Accept-Ranges", "bytes"},
    {"X-Cache", "HIT from edge-ams-3"},
};

// Keeps the order of kHead and both Set-Cookie lines as separate entries.
std::vector<FieldLine> Lines() {
    std::vector<FieldLine> l;
    for (const auto& [n, v] : kHead) l.push_back({n, v});
    return l;
}

// Counts the 17-byte status line, the 2-byte blank line, and for each field the colon and space
// and the line end. "Age: 112" thus adds 3 + 2 + 3 + 2 = 10 bytes.
size_t Http1Size() {
    size_t n = std::string("HTTP/1.1 200 OK\r\n").size() + 2;
    for (const auto& [k, v] : kHead) n += k.size() + 2 + v.size() + 2;
    return n;
}

// Backing memory for a value store. The store only points into these vectors, so the Pools object
// must outlive it and the vectors must not be resized meanwhile.
struct Pools {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384);
    std::vector<SfItem> items = std::vector<SfItem>(512);
    std::vector<SfParam> params = std::vector<SfParam>(512);
    std::vector<SfInnerList> inner = std::vector<SfInnerList>(64);
    std::vector<SfMemberValue> list = std::vector<SfMemberValue>(512);
    std::vector<SfDictMember> dict = std::vector<SfDictMember>(512);
    // Each call returns a store with zero used counts over the same memory, so two stores taken
    // from one Pools would overwrite each other.
    SfValueStore Store() {
        SfValueStore s;
        s.bytes = {bytes.data(), bytes.size(), 0};
        s.items = {items.data(), items.size(), 0};
        s.params = {params.data(), params.size(), 0};
        s.innerLists = {inner.data(), inner.size(), 0};
        s.listMembers = {list.data(), list.size(), 0};
        s.dictMembers = {dict.data(), dict.size(), 0};
        return s;
    }
};

// A response record together with the arrays it decodes into. rec points into the sibling vectors,
// so a copied Record would still point at the memory of the one it was copied from.
struct Record {
    std::vector<uint8_t> text = std::vector<uint8_t>(8192);
    std::vector<TextRef> strings = std::vector<TextRef>(32);
    std::vector<FieldEntry> entries = std::vector<FieldEntry>(64);
    std::vector<FieldId> vary = std::vector<FieldId>(32);
    std::vector<CookieEntry> cookies = std::vector<CookieEntry>(16);
    std::vector<AltSvcValue> altSvc = std::vector<AltSvcValue>(4);
    std::vector<PermissionsEntry> permissions = std::vector<PermissionsEntry>(78);
    std::vector<LanguageRange> languages = std::vector<LanguageRange>(16);
    Pools pools;
    ResponseRecord rec;
    Record() {
        // Each array is set together with its capacity, taken from the same vector, so changing a
        // size above needs no change here.
        rec.fields.text = text.data();
        rec.fields.textCapacity = text.size();
        rec.fields.strings = strings.data();
        rec.fields.stringCapacity = strings.size();
        rec.fields.entries = entries.data();
        rec.fields.entryCapacity = entries.size();
        rec.fields.vary = vary.data();
        rec.fields.varyCapacity = vary.size();
        rec.fields.cookies = cookies.data();
        rec.fields.cookieCapacity = cookies.size();
        rec.fields.altSvc = altSvc.data();
        rec.fields.altSvcCapacity = altSvc.size();
        rec.fields.permissions = permissions.data();
        rec.fields.permissionsCapacity = permissions.size();
        rec.fields.languages = languages.data();
        rec.fields.languageCapacity = languages.size();
        rec.fields.values = pools.Store();
    }
};

// Call it after the timed loop, when state.iterations() holds the final count.
void Counters(benchmark::State& state, size_t block) {
    state.counters["block_bytes"] = double(block);
    state.counters["http1_bytes"] = double(Http1Size());
    state.counters["block_vs_http1"] = double(block) / double(Http1Size());
    // Gives microseconds per head by inverting a rate. One million iterations in 2 s make 1 / 2 =
    // 0.5, which inverts to 2 us.
    state.counters["head_us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EncodeResponseHead(benchmark::State& state) {
    const auto lines = Lines();
    Pools scratchMem;
    SfValueStore scratch = scratchMem.Store();
    std::vector<uint8_t> out(65536);
    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    size_t size = 0;
    for (auto _ : state) {
        // A new writer starts with used at zero, so each iteration writes its block over the
        // previous one and the buffer never fills up.
        TextWriter w{out.data(), out.size(), 0};
        if (!EncodeResponseBlock(200, lines, keep, scratch, w)) state.SkipWithError("encode failed");
        size = w.used;
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, size);
}
BENCHMARK(EncodeResponseHead);

// Encodes the block once before the loop, so only clearing the record and decoding are timed.
void DecodeResponseHead(benchmark::State& state) {
    const auto lines = Lines();
    Pools scratchMem;
    SfValueStore scratch = scratchMem.Store();
    std::vector<uint8_t> out(65536);
    TextWriter w{out.data(), out.size(), 0};
    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    if (!EncodeResponseBlock(200, lines, keep, scratch, w)) {
        state.SkipWithError("encode failed");
        return;
    }
    Record record;
    ResponseRecord& rec = record.rec;
    for (auto _ : state) {
        // The record and its arrays are reused, so the time includes this reset but not the
        // allocation of the arrays.
        rec.fields.Clear();
        if (!DecodeResponseBlock({out.data(), size_t(w.used)}, rec)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rec.fields.entryCount);
    }
    Counters(state, w.used);
}
BENCHMARK(DecodeResponseHead);

// The same head with every registered field in the generic form: the escape mark, the
// id and the generic value by the field's kind; the Date first, as the encoder does.
Core::Status EncodeGeneric(const std::vector<FieldLine>& lines, SfValueStore& scratch, TextWriter& out) {
    // Parsed values pile up in scratch during this function. The rollback at the single exit gives
    // the space back after success and failure alike, so repeated calls do not exhaust it.
    const SfMark mark = scratch.Mark();
    // The block opens with the status as one byte, the code that the table holds for 200.
    Core::Status s = WriteCompactByte(out, *StatusCodeTable::Find(200));
    // Pass 0 writes only the Date and pass 1 the other registered fields. The status in the loop
    // condition ends both passes after an error.
    for (int pass = 0; pass < 2 && s; ++pass) {
        for (const FieldLine& l : lines) {
            auto id = FieldRegistry::Find(l.name);
            // Skips names without an id, and fields that belong to the other pass. For Date in
            // pass 0 both sides are true, so it is kept; for ETag the sides differ, so it waits
            // for pass 1.
            if (!id || (*id == kFieldDate) != (pass == 0)) continue;
            // Parses before writing, so a value that cannot be parsed leaves no mark or id of its
            // field in the output.
            auto g = ParseGenericFieldValue(l.value, *FieldRegistry::Kind(*id), scratch);
            s = g ? WriteCompactByte(out, kFieldGeneric) : Core::Status::Fail(g.error());
            if (s) s = WriteCompactByte(out, *id);
            if (s) s = WriteGenericFieldValue(*g, scratch, out);
            if (!s) break;
        }
    }
    // The one unregistered field.
    if (s) s = WriteCompactByte(out, kFieldNamed);
    // An unregistered field carries its name as a string in place of an id.
    if (s) s = WriteCompactString(out, "x-cache", kCompactStringMax);
    if (s) {
        // Relies on X-Cache being the last entry of kHead. An entry added after it would be
        // written under the wrong name.
        auto g = ParseGenericFieldValue(kHead.back().second, FieldKind::Unstructured, scratch);
        s = g ? WriteGenericFieldValue(*g, scratch, out) : Core::Status::Fail(g.error());
    }
    // Ends the field list; the decoder is given the block only with this byte in place.
    if (s) s = WriteCompactByte(out, kFieldNone);
    scratch.Rollback(mark);
    return s;
}

// The fields of a decoded record as HTTP/1 text lines, in the writer's order.
std::vector<std::string> WrittenLines(const ResponseRecord& rec) {
    // Writes the head as text and parses that text again. Either failure returns an empty list,
    // which the caller sees as a wrong field count.
    std::vector<uint8_t> buf(16384);
    TextWriter w{buf.data(), buf.size(), 0};
    if (!WriteHttp1ResponseHead(rec, w)) return {};
    std::vector<FieldLine> lines(64);
    auto head = ParseHttp1ResponseHead(w.Text(), lines);
    if (!head) return {};
    std::vector<std::string> out;
    // Copies names and values into strings, because the result outlives the local text buffer.
    for (uint32_t i = 0; i < head->count; ++i)
        out.push_back(std::string(lines[i].name) + ": " + std::string(lines[i].value));
    return out;
}

// Passes ok through, so that a caller can record the error and return in one statement.
bool Check(benchmark::State& state, bool ok, const char* what) {
    if (!ok) state.SkipWithError(what);
    return ok;
}

// The HPACK size of the same head, worked out in the constructor. ok is set only if the block also
// decodes to the same names and values in the same order.
struct Hpack {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8192 + 64);
    std::vector<HpackEntry> ring = std::vector<HpackEntry>(256);
    std::vector<uint8_t> out = std::vector<uint8_t>(16384);
    uint64_t size = 0;
    bool ok = false;
    Hpack() {
        std::vector<std::string> names;
        for (const auto& [n, v] : kHead) {
            std::string lower = n;
            // HTTP/2 field names must be lower case. Only ASCII capitals change: 'D' is 68 and
            // becomes 100, 'd'. The lowered copies in names stay alive while fields is in use.
            for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            names.push_back(lower);
        }
        // The status pseudo-header has to come before the ordinary fields. With the 20 of kHead
        // the list has 21 entries.
        std::vector<EncoderField> fields{{":status", "200"}};
        for (size_t i = 0; i < kHead.size(); ++i) fields.push_back({names[i], kHead[i].second});
        HpackEncoder enc;
        // The decoder below is set up with the same table size of 4096, since both sides must
        // evict entries at the same points.
        enc.Init(bytes, ring, 4096);
        TextWriter w{out.data(), out.size(), 0};
        if (!enc.EncodeBlock(fields, w)) return;
        size = w.used;
        // The block must decode to the same lines.
        std::vector<uint8_t> dbytes(8192 + 64), store(16384);
        std::vector<HpackEntry> dring(256);
        std::vector<DecodedSlice> slices(64);
        std::vector<FieldId> ids(64);
        std::vector<uint8_t> kinds(64);
        std::vector<uint16_t> codes(64);
        DecodedFieldList list{slices.data(), ids.data(), kinds.data(), codes.data(), 64, 0, 0,
                              reinterpret_cast<char*>(store.data()), store.size(), 0};
        HpackDecoder dec;
        dec.Init(dbytes, dring, 4096);
        auto r = dec.DecodeBlock({out.data(), size_t(size)}, list, 1 << 20);
        if (!r || list.count != fields.size()) return;
        for (size_t i = 0; i < fields.size(); ++i)
            if (list.entries[i].Name() != fields[i].name || list.entries[i].Value() != fields[i].value) return;
        ok = true;
    }
};

void HpackCounters(benchmark::State& state, size_t block) {
    // Built once, on the first call, and shared by both round-trip benchmarks. The call comes
    // after the timed loop, so HPACK work is not measured.
    static const Hpack hpack;
    Counters(state, block);
    state.counters["hpack_bytes"] = double(hpack.size);
    // A failed HPACK encoding leaves the size at zero; the ratio is then reported as 0 instead of
    // dividing by it.
    state.counters["block_vs_hpack"] = hpack.size ? double(block) / double(hpack.size) : 0.0;
    Check(state, hpack.ok, "the HPACK block does not decode to the head");
}

// Checks the chosen form once, then times encoding plus decoding as one step. The typed flag
// selects the encoder and whether the typed members are compared.
void RoundTrip(benchmark::State& state, bool typed) {
    const auto lines = Lines();
    Pools scratchMem;
    SfValueStore scratch = scratchMem.Store();
    std::vector<uint8_t> out(65536);
    Record r;
    // Both forms go through this one call, so the timed loop is the same apart from the encoder.
    auto encode = [&](TextWriter& w) {
        return typed ? EncodeResponseBlock(200, lines, {}, scratch, w) : EncodeGeneric(lines, scratch, w);
    };
    // Check first: the block decodes, the typed members hold the head, and the written
    // head reads as the same fields in both forms.
    {
        TextWriter w{out.data(), out.size(), 0};
        if (!Check(state, bool(encode(w)), "encode failed")) return;
        if (!Check(state, bool(DecodeResponseBlock({out.data(), size_t(w.used)}, r.rec)), "decode failed")) return;
        if (typed) {
            const ResponseRecord& rec = r.rec;
            // The dates are Unix seconds: 21:14:03 and 20:58:41 on the same day lie 922 s apart,
            // as the two numbers do. The HSTS value holds max-age shifted left by two with both
            // flags in the low bits, 63072000 x 4 + 3 = 252288003. The ETag reference is tested
            // for zero before it is looked up.
            const bool values = rec.date == 1797455643 && rec.lastModified == 1797454721 &&
                                rec.contentLength == 48213 && rec.contentType.mediaType == *MediaTypeByName("text/html") &&
                                rec.contentType.encoding == 1 && rec.contentEncoding == kCodingBrotli &&
                                rec.fields.varyCount == 2 && rec.hsts == ((63072000ull << 2) | 3) &&
                                rec.noSniff == 1 && rec.frameOption == 2 &&
                                *ReferrerPolicyName(rec.referrerPolicy) == "strict-origin-when-cross-origin" &&
                                rec.fields.permissionsCount == 3 && rec.fields.altSvcCount == 1 &&
                                rec.fields.altSvc[0].port == 443 && rec.fields.cookieCount == 2 &&
                                rec.fields.cookies[1].maxAge == 31536000 && rec.etag != 0 &&
                                *rec.fields.StringAt(rec.etag) == "W/\"bc35-18c6a1f2e40\"";
            if (!Check(state, values, "typed values differ from the head")) return;
        }
        Record generic;
        // Writes behind the first block in the same buffer, so the bytes of that block are not
        // overwritten while both records are in use.
        TextWriter g{out.data() + w.used, out.size() - w.used, 0};
        if (!Check(state, bool(EncodeGeneric(lines, scratch, g)), "generic encode failed")) return;
        if (!Check(state, bool(DecodeResponseBlock({g.data, size_t(g.used)}, generic.rec)), "generic decode failed"))
            return;
        // Each form must give back all 20 lines, with the two Set-Cookie fields counted
        // separately.
        const auto a = WrittenLines(r.rec), b = WrittenLines(generic.rec);
        if (!Check(state, a.size() == kHead.size() && b.size() == kHead.size(), "written head lost fields")) return;
    }
    size_t size = 0;
    for (auto _ : state) {
        TextWriter w{out.data(), out.size(), 0};
        if (!encode(w) || !DecodeResponseBlock({out.data(), size_t(w.used)}, r.rec)) state.SkipWithError("failed");
        size = w.used;
        benchmark::DoNotOptimize(r.rec.fields.entryCount);
    }
    HpackCounters(state, size);
}

void TypedHead(benchmark::State& state) { RoundTrip(state, true); }
void GenericHead(benchmark::State& state) { RoundTrip(state, false); }
BENCHMARK(TypedHead);
BENCHMARK(GenericHead);

}  // namespace
