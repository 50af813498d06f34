#pragma once
// What the field codecs share: the record a target names, putting a record, reader or
// writer back when a codec fails part way, generic entries built from compact values,
// and the stored-entry-first rule of Serialize. Included by the codec sources only.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Host/AsciiText.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Http::CodecDetail {

inline bool IsBlank(char c) { return Quorvane::IsSpaceOrTab(c); }
inline std::string_view TrimBlank(std::string_view s) { return Quorvane::TrimSpaceTab(s); }
inline Core::Status Err(Core::Error e) { return Core::Status::Fail(e); }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
inline bool IsControlButTab(uint8_t c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Exactly one of the two records, else null.
inline FieldSet* TargetFields(const MessageTarget& t) {
    if ((t.response == nullptr) == (t.request == nullptr)) return nullptr;
    return t.response != nullptr ? &t.response->fields : &t.request->fields;
}

// Puts the record, the target's date and the reader back unless the decode succeeded.
class DecodeScope {
public:
    DecodeScope(CompactReader& r, MessageTarget& t) : r_(r), t_(t), position_(r.position) {
        if (t.response != nullptr) response_ = *t.response;
        if (t.request != nullptr) request_ = *t.request;
        hasDate_ = t.hasDate;
        date_ = t.date;
    }
    Core::Status Finish(Core::Status s) {
        if (s) return s;
        r_.position = position_;
        if (t_.response != nullptr) *t_.response = response_;
        if (t_.request != nullptr) *t_.request = request_;
        t_.hasDate = hasDate_;
        t_.date = date_;
        return s;
    }

private:
    CompactReader& r_;
    MessageTarget& t_;
    uint64_t position_;
    ResponseRecord response_;
    RequestRecord request_;
    uint8_t hasDate_;
    int64_t date_;
};

// Sets the writer's used length back when the operation failed.
inline Core::Status KeepWriterOnFailure(TextWriter& w, uint64_t before, Core::Status s) {
    if (!s) w.used = before;
    return s;
}

// Appends a generic entry; CountOverBudget when the entry list is full.
inline Core::Status AddEntry(FieldSet& f, FieldId id, const GenericFieldValue& v) {
    const uint64_t cap = f.entryCapacity < 65535 ? f.entryCapacity : 65535;
    if (f.entryCount >= cap) return Core::Status::Fail(Core::Error::CountOverBudget);
    f.entries[f.entryCount++] = FieldEntry{id, 0, v};
    return Core::Status::Ok();
}

inline Core::Status AddNumberEntry(FieldSet& f, FieldId id, SfKind kind, int64_t n) {
    GenericFieldValue v;
    v.form = kGenericItem;
    v.item.bare.kind = kind;
    v.item.bare.number = n;
    return AddEntry(f, id, v);
}

// A bare item of the given text kind, its text copied into the value store.
Core::Result<SfBareItem> TextBare(SfValueStore& s, SfKind kind, std::string_view text, bool lower);

// First stored generic entry of the field, or null.
inline const FieldEntry* StoredEntry(const FieldSet& f, FieldId id) {
    for (uint32_t i = 0; i < f.entryCount && i < f.entryCapacity; ++i)
        if (f.entries[i].id == id) return &f.entries[i];
    return nullptr;
}

// Writes the stored entry of the field when the target's record has one: answers true
// with the result in `s`; false when there is none.
inline bool WriteStored(const MessageTarget& t, FieldId id, TextWriter& out, Core::Status& s) {
    const FieldSet* f = TargetFields(t);
    if (f == nullptr) {
        s = Core::Status::Fail(Core::Error::InvalidStructure);
        return true;
    }
    const FieldEntry* e = StoredEntry(*f, id);
    if (e == nullptr) return false;
    const uint64_t before = out.used;
    s = KeepWriterOnFailure(out, before, WriteStoredFieldText(out, *e, f->values));
    return true;
}

// Decimal digits only, at most `limit`; the shared content-length reader does the
// arithmetic. SchemaCannotRepresent otherwise.
Core::Result<uint64_t> ParseBoundedDecimal(std::string_view text, uint64_t limit);

}  // namespace Oskeldar::Brevanta::Http::CodecDetail
