// Outside bytes that reach the field code: HTTP and cookie dates, structured field
// values, compact field blocks (stored responses come back from disk), and field lines
// given to the block encoder. The first byte picks the parser.
//  - a parsed date formats and parses back to the same second;
//  - a parsed structured value serialises to text that parses and serialises the same;
//  - a failed parse or decode leaves its store or record as it was;
//  - every block the encoder writes decodes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/HttpDate.h"
#include "Net/Http/StructuredFields.h"

using namespace Oskeldar::Brevanta::Http;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

struct Store {
    std::vector<uint8_t> bytes;
    std::vector<SfItem> items;
    std::vector<SfParam> params;
    std::vector<SfInnerList> inner;
    std::vector<SfMemberValue> list;
    std::vector<SfDictMember> dict;
    SfValueStore s;
    explicit Store(size_t n) : bytes(n * 4), items(n), params(n), inner(n), list(n), dict(n) {
        s.bytes = {bytes.data(), bytes.size(), 0};
        s.items = {items.data(), items.size(), 0};
        s.params = {params.data(), params.size(), 0};
        s.innerLists = {inner.data(), inner.size(), 0};
        s.listMembers = {list.data(), list.size(), 0};
        s.dictMembers = {dict.data(), dict.size(), 0};
    }
};

bool SameMark(const SfMark& a, const SfMark& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Dates(std::string_view text) {
    auto r = ParseHttpDate(text, 1780272000);
    if (r) {
        uint8_t buf[32];
        uint64_t used = 0;
        if (FormatHttpDate(*r, buf, sizeof buf, used)) {
            auto back = ParseHttpDate(std::string_view(reinterpret_cast<char*>(buf), used), 0);
            Require(back && *back == *r);
        }
    }
    (void)ParseCookieDate(text);
}

// Buffers made once; each run takes the capacities it wants from them.
Store& Pools(int which, size_t n) {
    static Store a(300), b(300), c(8192);
    Store& st = which == 0 ? a : which == 1 ? b : c;
    st.s.Clear();
    auto cap = [n](auto& pool, size_t size) { pool.capacity = n < size ? n : size; };
    cap(st.s.bytes, n * 4 < st.bytes.size() ? n * 4 : st.bytes.size());
    cap(st.s.items, st.items.size());
    cap(st.s.params, st.params.size());
    cap(st.s.innerLists, st.inner.size());
    cap(st.s.listMembers, st.list.size());
    cap(st.s.dictMembers, st.dict.size());
    st.s.bytes.capacity = n * 4 < st.bytes.size() ? n * 4 : st.bytes.size();
    return st;
}

std::vector<uint8_t>& Out(int which) {
    static std::vector<uint8_t> a(1 << 17), b(1 << 17);
    return which == 0 ? a : b;
}

template <class Parse, class Serialize>
void Structured(std::string_view text, Parse parse, Serialize serialize, size_t pool) {
    Store& st = Pools(0, pool);
    (void)ParseSfList("pre, (1 2);x", st.s);
    const SfMark before = st.s.Mark();
    auto r = parse(text, st.s);
    if (!r) {
        Require(SameMark(before, st.s.Mark()));
        return;
    }
    std::vector<uint8_t>& out = Out(0);
    TextWriter w{out.data(), out.size(), 0};
    if (!serialize(*r, st.s, w)) return;
    Store& again = Pools(1, pool + 64);
    auto r2 = parse(w.Text(), again.s);
    Require(bool(r2));
    std::vector<uint8_t>& out2 = Out(1);
    TextWriter w2{out2.data(), out2.size(), 0};
    Require(bool(serialize(*r2, again.s, w2)));
    Require(w.Text() == w2.Text());
}

struct Fields {
    std::vector<uint8_t> text = std::vector<uint8_t>(1 << 17);
    std::vector<TextRef> strings = std::vector<TextRef>(64);
    std::vector<FieldEntry> entries = std::vector<FieldEntry>(4096);
    size_t t, s, e, v;
    Fields(size_t t_, size_t s_, size_t e_, size_t v_) : t(t_), s(s_), e(e_), v(v_) {}
    void Attach(FieldSet& f, int which) {
        f = FieldSet{};
        f.text = text.data();
        f.textCapacity = t;
        f.strings = strings.data();
        f.stringCapacity = s;
        f.entries = entries.data();
        f.entryCapacity = e;
        f.values = Pools(which, v).s;
    }
};

Fields& Mem(int which, size_t t, size_t s, size_t e, size_t v) {
    static Fields a(0, 0, 0, 0), b(0, 0, 0, 0);
    Fields& f = which == 0 ? a : b;
    f.t = t, f.s = s, f.e = e, f.v = v;
    return f;
}

void CheckEntries(const FieldSet& f) {
    std::vector<uint8_t>& out = Out(0);
    for (uint16_t i = 0; i < f.entryCount; ++i) {
        TextWriter w{out.data(), out.size(), 0};
        Require(bool(WriteGenericFieldValue(f.entries[i].value, f.values, w)));
        TextWriter t{out.data(), out.size(), 0};
        (void)WriteStoredFieldText(t, f.entries[i], f.values);
    }
}

void Blocks(std::span<const uint8_t> block, bool request, uint8_t sizes) {
    static const uint8_t kPrior[] = {6, 1, 3, 'x', '-', 'a', 0x2A, 1, 0};
    Fields& mem = Mem(0, 64 + (sizes & 7) * 512, 2 + (sizes >> 3 & 3) * 16, 2 + (sizes >> 5) * 8, 256);
    if (request) {
        RequestRecord rec;
        mem.Attach(rec.fields, 2);
        const uint8_t prior[] = {9, 1, '/', 1, 1, 'y', 0x00, 1, 'z', 0};
        Require(bool(DecodeRequestBlock(prior, rec)));
        const RequestRecord saved = rec;
        if (!DecodeRequestBlock(block, rec)) {
            Require(std::memcmp(&saved, &rec, sizeof rec) == 0);
            Require(rec.fields.TextAt(rec.target) == "/");
            return;
        }
        CheckEntries(rec.fields);
    } else {
        ResponseRecord rec;
        mem.Attach(rec.fields, 2);
        Require(bool(DecodeResponseBlock(kPrior, rec)));
        const ResponseRecord saved = rec;
        if (!DecodeResponseBlock(block, rec)) {
            Require(std::memcmp(&saved, &rec, sizeof rec) == 0);
            Require(rec.fields.entries[0].value.item.bare.number == 1);
            return;
        }
        CheckEntries(rec.fields);
    }
}

void Encode(std::string_view text) {
    std::vector<FieldLine> lines;
    while (!text.empty() && lines.size() < 200) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        lines.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    Store& scratch = Pools(0, 300);
    std::vector<uint8_t>& out = Out(1);
    TextWriter w{out.data(), out.size(), 0};
    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    if (!EncodeResponseBlock(200, lines, keep, scratch.s, w)) {
        Require(w.used == 0);
        return;
    }
    Fields& mem = Mem(0, 1 << 17, 64, 4096, 8192);
    ResponseRecord rec;
    mem.Attach(rec.fields, 2);
    Require(bool(DecodeResponseBlock({out.data(), size_t(w.used)}, rec)));
    CheckEntries(rec.fields);
    TextWriter r{out.data(), out.size(), 0};
    if (EncodeRequestBlock("GET", "a.example", "", "/", lines, {}, scratch.s, r)) {
        RequestRecord req;
        Fields& rm = Mem(1, 1 << 17, 64, 4096, 8192);
        rm.Attach(req.fields, 2);
        Require(bool(DecodeRequestBlock({out.data(), size_t(r.used)}, req)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 8, extra = data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    const size_t pool = 4 + extra % 200;
    switch (mode) {
        case 0: Dates(text); break;
        case 1:
            Structured(text, [](std::string_view t, SfValueStore& s) { return ParseSfItem(t, s); },
                       [](const SfItem& v, const SfValueStore& s, TextWriter& w) { return SerializeSfItem(v, s, w); },
                       pool);
            break;
        case 2:
            Structured(text, [](std::string_view t, SfValueStore& s) { return ParseSfList(t, s); },
                       [](SfRef v, const SfValueStore& s, TextWriter& w) { return SerializeSfList(v, s, w); }, pool);
            break;
        case 3:
            Structured(text, [](std::string_view t, SfValueStore& s) { return ParseSfDictionary(t, s); },
                       [](SfRef v, const SfValueStore& s, TextWriter& w) { return SerializeSfDictionary(v, s, w); },
                       pool);
            break;
        case 4: Blocks(bytes, false, extra); break;
        case 5: Blocks(bytes, true, extra); break;
        default: Encode(text); break;
    }
    return 0;
}
