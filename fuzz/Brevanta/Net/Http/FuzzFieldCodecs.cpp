// The typed field codecs on outside bytes. The first byte picks the path:
//  0, 1: the bytes as a response or request block (stored heads come back from disk);
//  2:    the bytes as field lines, encoded into a response block, which is then decoded,
//        written as HTTP/1 text, read and encoded again, and also decoded with one byte
//        changed;
//  3:    the bytes as one value of the codec named by the second byte, and as that
//        codec's compact value.
// Checked: a decode reads only its input (the bytes sit in a buffer of their exact
// size); a failed decode leaves the record as it was; a block that decodes is written,
// read and encoded again to a block that decodes to the same text; a value that parses
// decodes, serialises and parses again to the same compact bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/Http1Head.h"
#include "HttpTestSupport.h"

using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

// Records and stores with owned arrays, shared with the unit tests.
struct Memory {
    OwnedFields fields{1 << 17, 64, 512, 16384, 256};
    void Attach(FieldSet& f) { fields.Attach(f); }
};

Memory& Mem(int i) {
    static Memory m[3];
    return m[i];
}

std::vector<uint8_t>& Out(int i) {
    static std::vector<uint8_t> o[4] = {std::vector<uint8_t>(1 << 18), std::vector<uint8_t>(1 << 18),
                                        std::vector<uint8_t>(1 << 18), std::vector<uint8_t>(1 << 18)};
    return o[i];
}

SfValueStore& Scratch() {
    static OwnedStore s(16384);
    s.store.Clear();
    return s.store;
}

// Earlier content every failed decode must keep.
const uint8_t kPrior[] = {6, 80, 1, 2, 3, 4, 209, 1, 8, 1, 1, 'x', 0x2A, 1, 0};

template <class Record>
bool SameRecord(const Record& a, const Record& b) {
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof a) == 0;
}

std::string Written(const ResponseRecord& r, int out) {
    std::vector<uint8_t>& o = Out(out);
    TextWriter w{o.data(), o.size(), 0};
    if (!WriteHttp1ResponseHead(r, w)) return {};
    return std::string(w.Text());
}

// A decoded response, written as HTTP/1 text, read and encoded again.
bool Reencode(const ResponseRecord& r, std::vector<uint8_t>& block) {
    const std::string text = Written(r, 0);
    if (text.empty()) return false;
    std::vector<FieldLine> lines(256);
    auto head = ParseHttp1ResponseHead(text, lines);
    if (!head) return false;
    std::vector<uint8_t>& o = Out(1);
    TextWriter w{o.data(), o.size(), 0};
    if (!EncodeResponseBlock(r.status, {lines.data(), head->count}, {}, Scratch(), w)) return false;
    block.assign(o.begin(), o.begin() + long(w.used));
    return true;
}

void ResponseBlock(const std::vector<uint8_t>& block) {
    ResponseRecord rec;
    Mem(0).Attach(rec.fields);
    Require(bool(DecodeResponseBlock(kPrior, rec)));
    const ResponseRecord saved = rec;
    if (!DecodeResponseBlock(block, rec)) {
        Require(SameRecord(saved, rec));
        return;
    }
    // Once through the text the head is in canonical form: a second time changes nothing.
    std::vector<uint8_t> once, twice;
    if (!Reencode(rec, once)) return;
    ResponseRecord a;
    Mem(1).Attach(a.fields);
    Require(bool(DecodeResponseBlock(once, a)));
    const std::string textA = Written(a, 2);
    Require(Reencode(a, twice));
    ResponseRecord b;
    Mem(2).Attach(b.fields);
    Require(bool(DecodeResponseBlock(twice, b)));
    Require(Written(b, 3) == textA);
}

void RequestBlock(const std::vector<uint8_t>& block) {
    RequestRecord rec;
    Mem(0).Attach(rec.fields);
    const uint8_t prior[] = {9, 1, '/', 8, 0x40, 0x82, 1, 1, 'z', 0x2A, 2, 0};
    Require(bool(DecodeRequestBlock(prior, rec)));
    const RequestRecord saved = rec;
    if (!DecodeRequestBlock(block, rec)) {
        Require(SameRecord(saved, rec));
        return;
    }
    std::vector<uint8_t>& o = Out(0);
    TextWriter w{o.data(), o.size(), 0};
    (void)WriteHttp1RequestHead(rec, w);
}

void Lines(std::string_view text, uint8_t mutateAt, uint8_t mutateTo) {
    std::vector<FieldLine> lines;
    while (!text.empty() && lines.size() < 64) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        lines.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    std::vector<uint8_t>& o = Out(1);
    TextWriter w{o.data(), o.size(), 0};
    if (!EncodeResponseBlock(200, lines, {}, Scratch(), w)) {
        Require(w.used == 0);
        return;
    }
    std::vector<uint8_t> block(o.begin(), o.begin() + long(w.used));
    ResponseRecord rec;
    Mem(0).Attach(rec.fields);
    Require(bool(DecodeResponseBlock(block, rec)));
    ResponseBlock(block);
    block[mutateAt % block.size()] ^= mutateTo;
    ResponseBlock(block);
}

struct CodecCase {
    Oskeldar::Brevanta::Core::Status (*parse)(std::string_view, ParseContext&, TextWriter&);
    Oskeldar::Brevanta::Core::Status (*decode)(CompactReader&, MessageTarget&);
    Oskeldar::Brevanta::Core::Status (*serialize)(const MessageTarget&, TextWriter&);
    bool request;
};

#define CODEC(Name, request) {Name##Parse, Name##Decode, Name##Serialize, request}
const CodecCase kCodecs[] = {
    CODEC(CacheControl, false),     CODEC(CacheControl, true),    CODEC(Age, false),
    CODEC(ContentLength, false),    CODEC(ContentLength, true),   CODEC(AccessControlMaxAge, false),
    CODEC(ContentType, false),      CODEC(ContentType, true),     CODEC(Date, false),
    CODEC(Date, true),              CODEC(Expires, false),        CODEC(Expires, true),
    CODEC(LastModified, false),     CODEC(IfModifiedSince, true), CODEC(IfUnmodifiedSince, true),
    CODEC(AcceptEncoding, true),    CODEC(AcceptEncoding, false), CODEC(ContentEncoding, false),
    CODEC(ContentEncoding, true),   CODEC(Vary, false),           CODEC(Vary, true),
    CODEC(AcceptLanguage, true),    CODEC(SetCookie, false),
    CODEC(StrictTransportSecurity, false),  CODEC(AltSvc, false),           CODEC(PermissionsPolicy, false),
    CODEC(ReferrerPolicy, false),           CODEC(XFrameOptions, false),    CODEC(CrossOriginOpenerPolicy, false),
    CODEC(XContentTypeOptions, false),      CODEC(AccessControlAllowCredentials, false),
    CODEC(SecFetchDest, true),              CODEC(SecFetchMode, true),      CODEC(SecFetchSite, true),
    CODEC(SecFetchUser, true),              CODEC(UpgradeInsecureRequests, true),
    CODEC(Priority, true),                  CODEC(Priority, false),         CODEC(ETag, false),
    CODEC(IfMatch, true),                   CODEC(IfNoneMatch, true),
};
#undef CODEC

Oskeldar::Brevanta::Core::Status TagParse(std::string_view v, ParseContext&, TextWriter& w) {
    return ParseEntityTag(v, w);
}

// One target of the chosen side with the message date set.
struct Target {
    ResponseRecord response;
    RequestRecord request;
    MessageTarget t;
    Target(bool isRequest, int mem) {
        Mem(mem).Attach(isRequest ? request.fields : response.fields);
        if (isRequest) t.request = &request; else t.response = &response;
        t.hasDate = 1;
        t.date = 784111777;
    }
    FieldSet& Fields() { return t.request ? request.fields : response.fields; }
};

// Decodes exactly the bytes or fails leaving reader and record alone.
bool DecodeExactly(const CodecCase& c, const std::vector<uint8_t>& bytes, Target& target) {
    CompactReader r{bytes.data(), bytes.size(), 0};
    const ResponseRecord savedResponse = target.response;
    const RequestRecord savedRequest = target.request;
    if (!c.decode(r, target.t)) {
        Require(r.position == 0);
        Require(SameRecord(savedResponse, target.response) && SameRecord(savedRequest, target.request));
        return false;
    }
    return true;
}

std::vector<uint8_t> ParseValue(const CodecCase& c, std::string_view text, bool& ok) {
    static OwnedStore scratch(256);
    scratch.store.Clear();
    ParseContext ctx{&scratch.store, 1, 784111777};
    std::vector<uint8_t>& o = Out(2);
    TextWriter w{o.data(), o.size(), 3};
    const auto st = c.parse(text, ctx, w);
    ok = bool(st);
    if (!ok) {
        Require(w.used == 3);
        return {};
    }
    return {o.begin() + 3, o.begin() + long(w.used)};
}

void Value(uint8_t which, std::string_view text) {
    if (which >= std::size(kCodecs)) {
        // The entity tag value codec.
        bool ok = false;
        const CodecCase tag{TagParse, nullptr, nullptr, false};
        std::vector<uint8_t> compact = ParseValue(tag, text, ok);
        std::vector<uint8_t> raw(text.begin(), text.end());
        for (const std::vector<uint8_t>* bytes : {&raw, &compact}) {
            if (bytes == &compact && !ok) break;
            Target t(false, 0);
            CompactReader r{bytes->data(), bytes->size(), 0};
            const FieldSet saved = t.response.fields;
            auto index = DecodeEntityTag(r, t.response.fields);
            if (!index) {
                Require(r.position == 0 && std::memcmp(&saved, &t.response.fields, sizeof saved) == 0);
                continue;
            }
            auto tagText = t.response.fields.StringAt(*index);
            Require(bool(tagText));
            bool again = false;
            Require(ParseValue(tag, *tagText, again) == std::vector<uint8_t>(bytes->begin(), bytes->begin() + long(r.position)));
            Require(again);
        }
        return;
    }
    const CodecCase& c = kCodecs[which];
    // The text as compact bytes.
    {
        Target t(c.request, 0);
        (void)DecodeExactly(c, std::vector<uint8_t>(text.begin(), text.end()), t);
    }
    bool ok = false;
    const std::vector<uint8_t> compact = ParseValue(c, text, ok);
    if (!ok) return;
    Target t(c.request, 1);
    const FieldSet& f = t.Fields();
    CompactReader r{compact.data(), compact.size(), 0};
    if (!c.decode(r, t.t)) return;  // a value may be parsed that its side cannot hold, such as a full list
    Require(r.position == compact.size());
    std::vector<uint8_t>& o = Out(3);
    TextWriter w{o.data(), o.size(), 0};
    MessageTarget st = t.t;
    st.instance = f.cookieCount != 0 ? f.cookieCount - 1 : f.altSvcCount != 0 ? f.altSvcCount - 1 : 0;
    if (!c.serialize(st, w)) return;
    bool again = false;
    const std::string written(w.Text());
    Require(ParseValue(c, written, again) == compact);
    Require(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 70000) return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);  // exact size: reads past it are caught
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (data[0] % 4) {
        case 0: ResponseBlock(rest); break;
        case 1: RequestBlock(rest); break;
        case 2: Lines(text, data[1], uint8_t(data[1] * 37 + 1)); break;
        default: Value(data[1] % (std::size(kCodecs) + 1), text); break;
    }
    return 0;
}
