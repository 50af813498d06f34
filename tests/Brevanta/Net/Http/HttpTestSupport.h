#pragma once
// Owned memory behind the caller-provided stores of the field code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Net/Http/MessageRecords.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http::Testing {

struct OwnedStore {
    std::vector<uint8_t> bytes;
    std::vector<SfItem> items;
    std::vector<SfParam> params;
    std::vector<SfInnerList> inner;
    std::vector<SfMemberValue> list;
    std::vector<SfDictMember> dict;
    SfValueStore store;

    explicit OwnedStore(size_t n = 4096) : bytes(n), items(n), params(n), inner(n), list(n), dict(n) {
        store.bytes = {bytes.data(), bytes.size(), 0};
        store.items = {items.data(), items.size(), 0};
        store.params = {params.data(), params.size(), 0};
        store.innerLists = {inner.data(), inner.size(), 0};
        store.listMembers = {list.data(), list.size(), 0};
        store.dictMembers = {dict.data(), dict.size(), 0};
    }
    OwnedStore(const OwnedStore&) = delete;
};

struct OwnedWriter {
    std::vector<uint8_t> buffer;
    TextWriter writer;
    explicit OwnedWriter(size_t n = 1 << 17) : buffer(n), writer{buffer.data(), n, 0} {}
    std::string Text() const { return std::string(writer.Text()); }
    std::vector<uint8_t> Bytes() const { return {buffer.begin(), buffer.begin() + long(writer.used)}; }
};

// A field set with its own arrays.
struct OwnedFields {
    std::vector<uint8_t> text;
    std::vector<TextRef> strings;
    std::vector<FieldEntry> entries;
    OwnedStore values;
    std::vector<LanguageRange> languages;
    std::vector<FieldId> vary;
    std::vector<CookieEntry> cookies;
    std::vector<AltSvcValue> altSvc;
    std::vector<PermissionsEntry> permissions;

    OwnedFields(size_t textBytes, size_t stringCount, size_t entryCount, size_t poolSize = 1024, size_t listSize = 64)
        : text(textBytes), strings(stringCount), entries(entryCount), values(poolSize), languages(listSize),
          vary(listSize), cookies(listSize), altSvc(listSize), permissions(listSize) {}
    OwnedFields(const OwnedFields&) = delete;

    void Attach(FieldSet& f) {
        f = FieldSet{};
        f.text = text.data();
        f.textCapacity = text.size();
        f.strings = strings.data();
        f.stringCapacity = strings.size();
        f.entries = entries.data();
        f.entryCapacity = entries.size();
        f.values = values.store;
        f.languages = languages.data();
        f.languageCapacity = languages.size();
        f.vary = vary.data();
        f.varyCapacity = vary.size();
        f.cookies = cookies.data();
        f.cookieCapacity = cookies.size();
        f.altSvc = altSvc.data();
        f.altSvcCapacity = altSvc.size();
        f.permissions = permissions.data();
        f.permissionsCapacity = permissions.size();
    }
};

inline std::string BytesHex(const std::vector<uint8_t>& b) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += k[c >> 4];
        s += k[c & 15];
        s += ' ';
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace Oskeldar::Brevanta::Http::Testing
