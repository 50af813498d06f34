#include "Net/Http/MessageRecords.h"

#include <cstring>

#include "Net/Http/ShortNames.h"
#include "Net/Http/WordTable.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using namespace ShortNames;

// IANA "HTTP Method Registry", in byte order.
constexpr std::array<sv, kMethodCount> kMethods = {
    "ACL",        "BASELINE-CONTROL", "BIND",          "CHECKIN",     "CHECKOUT", "CONNECT",  "COPY",
    "DELETE",     "GET",              "HEAD",          "LABEL",       "LINK",     "LOCK",     "MERGE",
    "MKACTIVITY", "MKCALENDAR",       "MKCOL",         "MKREDIRECTREF", "MKWORKSPACE", "MOVE", "OPTIONS",
    "ORDERPATCH", "PATCH",            "POST",          "PRI",         "PROPFIND", "PROPPATCH", "PUT",
    "QUERY",      "REBIND",           "REPORT",        "SEARCH",      "TRACE",    "UNBIND",   "UNCHECKOUT",
    "UNLINK",     "UNLOCK",           "UPDATE",        "UPDATEREDIRECTREF", "VERSION-CONTROL",
};

constexpr bool MethodsAscend() {
    for (size_t i = 1; i < kMethods.size(); ++i)
        if (CompareWords(kMethods[i - 1], kMethods[i], false) >= 0) return false;
    return true;
}
static_assert(MethodsAscend());

// IANA "HTTP Status Code Registry": the assigned codes.
constexpr std::array<uint16_t, kStatusCodeCount> kStatusCodes = {
    100, 101, 102, 103, 104, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301, 302, 303, 304, 305,
    307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 421,
    422, 423, 424, 425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511,
};

constexpr std::array<sv, 10> kUnkept = {"report-to",  "reporting-endpoints", "nel",     "content-security-policy-report-only",
                                        "accept-ch",  "server",              "server-timing", "x-request-id",
                                        "cf-ray",     "cf-cache-status"};

}  // namespace

std::string_view FieldSet::TextAt(TextRef r) const {
    const uint32_t reach = uint64_t(textUsed) <= textCapacity ? textUsed : uint32_t(textCapacity);
    if (uint64_t(r.offset) + r.length > reach || r.length == 0) return {};
    return {reinterpret_cast<const char*>(text + r.offset), r.length};
}

Result<TextRef> FieldSet::CopyText(std::string_view s) {
    const uint64_t limit = textCapacity < 0xFFFFFFFFull ? textCapacity : 0xFFFFFFFFull;
    if (textUsed > limit || s.size() > limit - textUsed) return Fail(Error::ArenaFull);
    if (!s.empty()) std::memcpy(text + textUsed, s.data(), s.size());
    TextRef r{textUsed, uint32_t(s.size())};
    textUsed += uint32_t(s.size());
    return r;
}

Result<uint32_t> FieldSet::Intern(std::string_view s) {
    // The bytes are copied first; an entry that already holds them gives the copy back.
    auto copy = CopyText(s);
    if (!copy) return Fail(copy.error());
    return InternTail(uint32_t(s.size()));
}

Result<uint32_t> FieldSet::InternTail(uint32_t length) {
    if (length > textUsed) return Fail(Error::IndexOutOfTable);
    const TextRef tail{textUsed - length, length};
    const std::string_view s(reinterpret_cast<const char*>(text + tail.offset), length);
    for (uint32_t i = 0; i < stringCount; ++i) {
        if (TextAt(strings[i]) == s) {
            textUsed -= length;
            return i + 1;
        }
    }
    if (stringCount >= stringCapacity || stringTotal + uint64_t(length) > kStringTableMaxLength) {
        textUsed -= length;
        return Fail(Error::AtomTableFull);
    }
    strings[stringCount++] = tail;
    stringTotal += length;
    return stringCount;
}

Result<std::string_view> FieldSet::StringAt(uint32_t index) const {
    if (index == 0 || index > stringCount) return Fail(Error::IndexOutOfTable);
    return TextAt(strings[index - 1]);
}

void FieldSet::Clear() {
    presence = {};
    textUsed = 0;
    stringCount = 0;
    stringTotal = 0;
    entryCount = 0;
    namedCount = 0;
    languageCount = 0;
    varyCount = 0;
    cookieCount = 0;
    altSvcCount = 0;
    permissionsCount = 0;
    values.Clear();
}

Result<uint8_t> MethodTable::Find(std::string_view name) {
    size_t first = 0, count = kMethods.size();
    while (count > 0) {
        const size_t half = count / 2;
        if (CompareWords(kMethods[first + half], name, false) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (first == kMethods.size() || kMethods[first] != name) return Fail(Error::NotInTable);
    return uint8_t(first + 1);
}

Result<std::string_view> MethodTable::Name(uint8_t number) {
    if (number < 1 || number > kMethodCount) return Fail(Error::IndexOutOfTable);
    return kMethods[number - 1];
}

Result<uint8_t> StatusCodeTable::Find(uint16_t code) {
    if (code < 100 || code > 599) return Fail(Error::InvalidStatusCode);
    for (size_t i = 0; i < kStatusCodes.size(); ++i)
        if (kStatusCodes[i] == code) return uint8_t(i + 1);
    return Fail(Error::NotInTable);
}

Result<uint16_t> StatusCodeTable::Code(uint8_t number) {
    if (number < 1 || number > kStatusCodeCount) return Fail(Error::IndexOutOfTable);
    return kStatusCodes[number - 1];
}

std::span<const std::string_view> UnkeptResponseFields() { return kUnkept; }

}  // namespace Oskeldar::Brevanta::Http
