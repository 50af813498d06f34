#include "Net/Http/OutgoingFields.h"

#include "Net/Http/CompactValues.h"
#include "Net/Http/Http1Head.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Status;

namespace {

struct OrderRow {
    std::string_view name;
    std::string_view spelling;
};

// Rank = row number.
constexpr OrderRow kFieldOrder[] = {
    {"pragma", "Pragma"},
    {"cache-control", "Cache-Control"},
    {"sec-ch-ua", "sec-ch-ua"},
    {"sec-ch-ua-mobile", "sec-ch-ua-mobile"},
    {"sec-ch-ua-platform", "sec-ch-ua-platform"},
    {"origin", "Origin"},
    {"content-type", "Content-Type"},
    {"upgrade-insecure-requests", "Upgrade-Insecure-Requests"},
    {"user-agent", "User-Agent"},
    {"accept", "Accept"},
    {"sec-fetch-site", "Sec-Fetch-Site"},
    {"sec-fetch-mode", "Sec-Fetch-Mode"},
    {"sec-fetch-user", "Sec-Fetch-User"},
    {"sec-fetch-dest", "Sec-Fetch-Dest"},
    {"referer", "Referer"},
    {"accept-encoding", "Accept-Encoding"},
    {"accept-language", "Accept-Language"},
    {"cookie", "Cookie"},
    {"if-none-match", "If-None-Match"},
    {"if-modified-since", "If-Modified-Since"},
    {"range", "Range"},
};
static_assert(std::size(kFieldOrder) == kRankUnlisted);

constexpr std::string_view kConnectionOnly[] = {"host", "connection", "content-length", "transfer-encoding", "keep-alive",
                                                "proxy-connection", "te", "trailer", "upgrade"};
constexpr std::string_view kContentFields[] = {"content-encoding", "content-language", "content-location",
                                               "content-type"};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

template <size_t N>
bool InList(const std::string_view (&list)[N], std::string_view name) {
    for (std::string_view n : list)
        if (SameIgnoringCase(n, name)) return true;
    return false;
}

bool ValueBytesAllowed(std::string_view v) {
    for (char ch : v) {
        const uint8_t c = uint8_t(ch);
        if (c == ' ' || c == '\t') continue;
        if (c < 0x21 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

bool MethodCarriesContent(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

uint8_t OutgoingFieldRank(std::string_view name) {
    if (SameIgnoringCase(name, "priority")) return kRankPriority;
    for (size_t i = 0; i < std::size(kFieldOrder); ++i)
        if (SameIgnoringCase(kFieldOrder[i].name, name)) return uint8_t(i);
    return kRankUnlisted;
}

std::string_view Http1FieldSpelling(const OutgoingField& f) {
    if (f.rank < kRankUnlisted) return kFieldOrder[f.rank].spelling;
    if (f.rank == kRankPriority) return "Priority";
    return f.name;
}

Status AddOutgoingField(OutgoingFieldList& list, const FieldLine& field, uint8_t contentFieldsDropped,
                        uint8_t crossOrigin) {
    if (!IsToken(field.name)) return Status::Fail(Error::InvalidFieldName);
    if (!ValueBytesAllowed(field.value)) return Status::Fail(Error::InvalidFieldName);
    if (InList(kConnectionOnly, field.name)) return Status::Ok();
    if (contentFieldsDropped && InList(kContentFields, field.name)) return Status::Ok();
    if (crossOrigin && SameIgnoringCase(field.name, "authorization")) return Status::Ok();
    const uint32_t limit = list.capacity < kOutgoingFieldMax ? list.capacity : kOutgoingFieldMax;
    if (list.count >= limit) return Status::Fail(Error::CountOverBudget);
    const uint8_t rank = OutgoingFieldRank(field.name);
    uint32_t at = list.count;
    while (at > 0 && list.entries[at - 1].rank > rank) {
        list.entries[at] = list.entries[at - 1];
        --at;
    }
    list.entries[at] = OutgoingField{field.name, field.value, rank};
    ++list.count;
    return Status::Ok();
}

Status AddTypedFields(OutgoingFieldList& list, const RequestRecord& record, TextWriter& scratch,
                      uint8_t contentFieldsDropped, uint8_t crossOrigin) {
    const uint64_t start = scratch.used;
    Status s = WriteHttp1RequestHead(record, scratch);
    if (!s) return s;
    std::string_view text(reinterpret_cast<const char*>(scratch.data + start), size_t(scratch.used - start));
    size_t pos = text.find("\r\n");
    if (pos == std::string_view::npos) return Status::Fail(Error::InvalidStructure);
    pos += 2;
    for (;;) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos || end == pos) break;
        const std::string_view line = text.substr(pos, end - pos);
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos) return Status::Fail(Error::InvalidStructure);
        s = AddOutgoingField(list, FieldLine{line.substr(0, colon), line.substr(colon + 2)}, contentFieldsDropped,
                             crossOrigin);
        if (!s) return s;
        pos = end + 2;
    }
    return Status::Ok();
}

Status CheckRequestLine(const OutgoingRequestLine& line) {
    if (!IsToken(line.method)) return Status::Fail(Error::InvalidMethod);
    for (char ch : line.authority) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x21 || c > 0x7E || c == '#' || c == '/' || c == '?' || c == '@')
            return Status::Fail(Error::InvalidStructure);
    }
    if (line.path != "*") {
        if (line.path.empty() || line.path[0] != '/') return Status::Fail(Error::InvalidStructure);
        for (char ch : line.path) {
            const uint8_t c = uint8_t(ch);
            if (c < 0x21 || c > 0x7E) return Status::Fail(Error::InvalidStructure);
        }
    }
    return Status::Ok();
}

Status BuildOutgoingFields(const OutgoingRequestLine& line, const RequestRecord* record,
                           std::span<const FieldLine> extra, std::span<const FieldLine> provided, TextWriter& scratch,
                           OutgoingFieldList& list) {
    Status s = CheckRequestLine(line);
    if (!s) return s;
    list.count = 0;
    if (record) {
        s = AddTypedFields(list, *record, scratch, line.contentFieldsDropped, line.crossOrigin);
        if (!s) return s;
    }
    for (const FieldLine& f : extra) {
        s = AddOutgoingField(list, f, line.contentFieldsDropped, line.crossOrigin);
        if (!s) return s;
    }
    for (const FieldLine& f : provided) {
        s = AddOutgoingField(list, f, line.contentFieldsDropped, line.crossOrigin);
        if (!s) return s;
    }
    return Status::Ok();
}

Status ComposeOutgoingFields(const OutgoingRequestLine& line, const RequestRecord* record,
                             std::span<const FieldLine> extra, std::span<const FieldLine> provided, TextWriter& scratch,
                             OutgoingFieldList& list, TextWriter& number) {
    Status s = BuildOutgoingFields(line, record, extra, provided, scratch, list);
    if (!s) return s;
    if (line.bodyLength == 0 && !MethodCarriesContent(line.method)) return Status::Ok();
    const uint64_t start = number.used;
    s = WriteUnsignedDecimal(number, line.bodyLength);
    if (!s) return Status::Fail(Error::BufferTooSmall);
    const uint32_t limit = list.capacity < kOutgoingFieldMax ? list.capacity : kOutgoingFieldMax;
    if (list.count >= limit) {
        number.used = start;
        return Status::Fail(Error::CountOverBudget);
    }
    for (uint32_t i = list.count; i > 0; --i) list.entries[i] = list.entries[i - 1];
    list.entries[0] = OutgoingField{
        "content-length", std::string_view(reinterpret_cast<const char*>(number.data + start), size_t(number.used - start)),
        0};
    ++list.count;
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Http
