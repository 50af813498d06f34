#include "Net/Http/Http1Head.h"

#include <cstring>

#include "Net/Http/CompactValues.h"
#include "Net/Http/HttpDate.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

namespace {

constexpr bool HeadIsControl(uint8_t c) { return (c < 0x20 && c != 0x09) || c == 0x7F; }
constexpr bool HeadIsBlank(char c) { return c == ' ' || c == '\t'; }

struct TokenTable {
    bool t[256] = {};
    constexpr TokenTable() {
        for (int c = '0'; c <= '9'; ++c) t[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
        for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) t[uint8_t(*p)] = true;
    }
};
constexpr TokenTable kToken;

// Index of the first LF at or after `from` in the first `limit` bytes, or npos.
size_t FindLineFeed(std::string_view s, size_t from, size_t limit) {
    if (from >= limit) return std::string_view::npos;
    const void* p = std::memchr(s.data() + from, '\n', limit - from);
    return p ? size_t(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// Field lines of `input` starting at `pos`; `consumedBase` counts into the result.
Result<Http1FieldBlock> ParseLines(std::string_view input, size_t pos, std::span<FieldLine> lines) {
    const size_t window = input.size() < kHttp1HeadWindow ? input.size() : size_t(kHttp1HeadWindow);
    uint32_t count = 0;
    for (;;) {
        const size_t lf = FindLineFeed(input, pos, window);
        if (lf == std::string_view::npos)
            return Fail(input.size() > kHttp1HeadWindow ? Error::HeaderBlockTooLarge : Error::Truncated);
        size_t end = lf;
        if (end > pos && input[end - 1] == '\r') --end;
        if (end == pos) return Http1FieldBlock{count, lf + 1};
        Result<FieldLine> line = ParseHttp1FieldLine(input.substr(pos, end - pos));
        if (!line) return Fail(line.error());
        if (count >= lines.size()) return Fail(Error::CountOverBudget);
        lines[count++] = *line;
        pos = lf + 1;
    }
}

Status Append(TextWriter& w, std::string_view s) { return AppendText(w, s); }

Status AppendLower(TextWriter& w, std::string_view s) {
    if (w.Free() < s.size()) return Status::Fail(Error::BufferTooSmall);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        w.data[w.used + i] = uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    w.used += s.size();
    return Status::Ok();
}

Status WriteLine(TextWriter& w, std::string_view name, const FieldEntry& e, FieldKind kind, const SfValueStore& store) {
    Status s = AppendLower(w, name);
    if (s) s = Append(w, ": ");
    if (s) s = WriteFieldValueText(e, kind, store, w);
    if (s) s = Append(w, "\r\n");
    return s;
}

Status WriteRecordFields(const FieldSet& f, const MessageTarget& target, TextWriter& w) {
    for (unsigned id = kFirstFieldId; id <= kLastFieldId; ++id) {
        if (!f.Has(FieldId(id))) continue;
        Result<std::string_view> name = FieldRegistry::Name(FieldId(id));
        Result<FieldKind> kind = FieldRegistry::Kind(FieldId(id));
        if (!name || !kind) return Status::Fail(Error::IndexOutOfTable);
        bool wrote = false;
        for (uint32_t i = 0; i < f.entryCount && i < f.entryCapacity; ++i) {
            const FieldEntry& e = f.entries[i];
            if (e.id != id) continue;
            Status s = WriteLine(w, *name, e, *kind, f.values);
            if (!s) return s;
            wrote = true;
        }
        Result<const FieldCodec*> codec = FieldRegistry::Codec(FieldId(id));
        if (!codec || (*codec)->serialize == nullptr) continue;
        // Set-Cookie: one more line per typed cookie; others: the typed value when no
        // generic entry was written.
        const bool cookies = id == kFieldSetCookie;
        if (!cookies && wrote) continue;
        const uint32_t instances = cookies ? f.cookieCount : 1;
        Status s = Status::Ok();
        for (uint32_t k = 0; s && k < instances; ++k) {
            s = AppendLower(w, *name);
            if (s) s = Append(w, ": ");
            MessageTarget t = target;
            t.instance = k;
            if (s) s = (*codec)->serialize(t, w);
            if (s) s = Append(w, "\r\n");
        }
        if (!s) return s;
    }
    for (uint32_t i = 0; i < f.entryCount && i < f.entryCapacity; ++i) {
        const FieldEntry& e = f.entries[i];
        // The block decoder stores unregistered fields with id 0; 1 (the block mark) is taken too.
        if (e.id != kFieldNone && e.id != kFieldNamed) continue;
        if (e.name == 0 || e.name > f.stringCount) return Status::Fail(Error::IndexOutOfTable);
        Result<std::string_view> name = f.StringAt(e.name);
        if (!name) return Status::Fail(Error::IndexOutOfTable);
        Status s = WriteLine(w, *name, e, FieldKind::Unstructured, f.values);
        if (!s) return s;
    }
    return Status::Ok();
}

}  // namespace

bool IsTokenChar(uint8_t c) { return kToken.t[c]; }

bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!kToken.t[uint8_t(c)]) return false;
    return true;
}

Result<FieldLine> ParseHttp1FieldLine(std::string_view line) {
    if (!line.empty() && HeadIsBlank(line[0])) return Fail(Error::InvalidStructure);  // obs-fold
    size_t n = 0;
    while (n < line.size() && kToken.t[uint8_t(line[n])]) ++n;
    if (n == 0 || n == line.size() || line[n] != ':') return Fail(Error::InvalidFieldName);
    size_t b = n + 1, e = line.size();
    while (b < e && HeadIsBlank(line[b])) ++b;
    while (e > b && HeadIsBlank(line[e - 1])) --e;
    for (size_t i = b; i < e; ++i)
        if (HeadIsControl(uint8_t(line[i]))) return Fail(Error::InvalidStructure);
    if (e - b > kHttp1MaxFieldValue) return Fail(Error::FieldValueTooLarge);
    return FieldLine{line.substr(0, n), line.substr(b, e - b)};
}

Result<Http1FieldBlock> ParseHttp1FieldBlock(std::string_view input, std::span<FieldLine> lines) {
    return ParseLines(input, 0, lines);
}

Result<Http1ResponseHead> ParseHttp1ResponseHead(std::string_view input, std::span<FieldLine> lines) {
    const size_t window = input.size() < kHttp1HeadWindow ? input.size() : size_t(kHttp1HeadWindow);
    const size_t lf = FindLineFeed(input, 0, window);
    if (lf == std::string_view::npos)
        return Fail(input.size() > kHttp1HeadWindow ? Error::HeaderBlockTooLarge : Error::Truncated);
    std::string_view line = input.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 13 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ' ||
        line[12] != ' ')
        return Fail(Error::InvalidStructure);
    uint16_t status = 0;
    for (int i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return Fail(Error::InvalidStatusCode);
        status = uint16_t(status * 10 + (line[i] - '0'));
    }
    if (status < 100) return Fail(Error::InvalidStatusCode);
    for (size_t i = 13; i < line.size(); ++i)
        if (HeadIsControl(uint8_t(line[i]))) return Fail(Error::InvalidStructure);
    Result<Http1FieldBlock> block = ParseLines(input, lf + 1, lines);
    if (!block) return Fail(block.error());
    return Http1ResponseHead{status, uint8_t(line[7] - '0'), block->count, block->consumed};
}

Status WriteFieldValueText(const FieldEntry& entry, FieldKind kind, const SfValueStore& store, TextWriter& out) {
    const GenericFieldValue& v = entry.value;
    if (kind == FieldKind::UriReference && v.form == kGenericItem && v.item.bare.kind == SfKind::String &&
        v.item.params.count == 0) {
        if (!store.bytes.Covers(v.item.bare.text)) return Status::Fail(Error::IndexOutOfTable);
        return AppendText(out, store.Text(v.item.bare.text));
    }
    if (kind != FieldKind::HttpDate && v.form == kGenericItem && v.item.bare.kind == SfKind::Date &&
        v.item.params.count == 0)
        return SerializeSfItem(v.item, store, out);  // only HTTP-date fields print dates as HTTP dates
    return WriteStoredFieldText(out, entry, store);
}

Status WriteHttp1RequestHead(const RequestRecord& record, TextWriter& out) {
    const uint64_t mark = out.used;
    Status s = Status::Ok();
    Result<std::string_view> method = MethodTable::Name(record.method);
    if (!method) return Status::Fail(Error::IndexOutOfTable);
    const std::string_view authority = record.fields.TextAt(record.authority);
    s = Append(out, *method);
    if (s) s = Append(out, " ");
    if (s) s = Append(out, record.fields.TextAt(record.target));
    if (s) s = Append(out, " HTTP/1.1\r\n");
    if (s && !authority.empty()) {
        s = Append(out, "host: ");
        if (s) s = Append(out, authority);
        if (s) s = Append(out, "\r\n");
    }
    MessageTarget target;
    target.request = const_cast<RequestRecord*>(&record);
    if (s) s = WriteRecordFields(record.fields, target, out);
    if (s) s = Append(out, "\r\n");
    if (!s) out.used = mark;
    return s;
}

Status WriteHttp1ResponseHead(const ResponseRecord& record, TextWriter& out) {
    const uint64_t mark = out.used;
    char line[14] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '0', '0', '0', ' ', 0};
    line[9] = char('0' + (record.status / 100) % 10);
    line[10] = char('0' + (record.status / 10) % 10);
    line[11] = char('0' + record.status % 10);
    Status s = Append(out, std::string_view(line, 13));
    if (s) s = Append(out, "\r\n");
    MessageTarget target;
    target.response = const_cast<ResponseRecord*>(&record);
    target.hasDate = record.hasDate;
    target.date = record.date;
    if (s) s = WriteRecordFields(record.fields, target, out);
    if (s) s = Append(out, "\r\n");
    if (!s) out.used = mark;
    return s;
}

}  // namespace Oskeldar::Brevanta::Http
