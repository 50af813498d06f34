// Document policies of a response and the fetch metadata and priority of a request
// (Fetch standard "Fetch metadata", RFC 9218 section 4, the Permissions Policy and
// Referrer Policy specifications). Each keeps one word of a fixed vocabulary, or a short
// list of them, by number.
#include "Net/Http/CodecSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {


// Running out of room is the caller's problem; any other refusal means no compact form.
Error Refusal(Error e) {
    return e == Error::ArenaFull || e == Error::FieldValueTooLarge ? e : Error::SchemaCannotRepresent;
}

// Rolls the scratch store back when the parse is done with it.
class ScratchScope {
public:
    explicit ScratchScope(ParseContext& c) : store_(c.scratch) {
        if (store_ != nullptr) mark_ = store_->Mark();
    }
    ~ScratchScope() {
        if (store_ != nullptr) store_->Rollback(mark_);
    }
    SfValueStore* Store() const { return store_; }

private:
    SfValueStore* store_;
    SfMark mark_;
};

// The word an Item names when it is a bare Token without parameters, written as one byte.
Status WriteTokenWord(sv value, ParseContext& context, Result<uint8_t> (*lookup)(sv), bool emptyIsZero,
                      TextWriter& out) {
    ScratchScope scope(context);
    if (scope.Store() == nullptr) return Err(Error::InvalidStructure);
    auto item = ParseSfItem(value, *scope.Store());
    if (!item) return Err(Refusal(item.error()));
    if (item->bare.kind != SfKind::Token || item->params.count != 0) return Err(Error::SchemaCannotRepresent);
    const sv token = scope.Store()->Text(item->bare.text);
    if (emptyIsZero && token == "empty") return WriteCompactByte(out, 0);
    auto number = lookup(token);
    if (!number) return Err(Error::SchemaCannotRepresent);
    return WriteCompactByte(out, *number);
}

constexpr uint8_t kKindSelf = 1, kKindAll = 2;

// 0 none, 1 self, 2 all, or no compact form.
Result<uint8_t> AllowKind(const SfMemberValue& m, const SfValueStore& s) {
    const SfItem* only = nullptr;
    if (m.type == kSfMemberInnerList) {
        auto lists = s.InnerLists(SfRef{m.index, 1});
        if (lists.empty() || lists[0].params.count != 0) return Fail(Error::SchemaCannotRepresent);
        if (lists[0].items.count == 0) return uint8_t(kAllowNone);
        auto items = s.Items(lists[0].items);
        if (items.size() != 1) return Fail(Error::SchemaCannotRepresent);
        only = &items[0];
    } else {
        auto items = s.Items(SfRef{m.index, 1});
        if (items.empty()) return Fail(Error::SchemaCannotRepresent);
        only = &items[0];
    }
    if (only->bare.kind != SfKind::Token || only->params.count != 0) return Fail(Error::SchemaCannotRepresent);
    const sv token = s.Text(only->bare.text);
    if (token == "self") return kKindSelf;
    if (token == "*") return kKindAll;
    return Fail(Error::SchemaCannotRepresent);
}

bool ResponseOnly(const MessageTarget& t) { return TargetFields(t) != nullptr && t.response != nullptr; }

}  // namespace

// ---- Permissions-Policy ----

Status PermissionsPolicyParse(sv value, ParseContext& context, TextWriter& out) {
    ScratchScope scope(context);
    if (scope.Store() == nullptr) return Err(Error::InvalidStructure);
    const SfValueStore& s = *scope.Store();
    auto dict = ParseSfDictionary(value, *scope.Store());
    if (!dict) return Err(Refusal(dict.error()));
    uint64_t entries[kPermissionsFeatureCount];
    uint64_t count = 0;
    for (const SfDictMember& m : s.DictMembers(*dict)) {
        auto feature = PermissionsFeatureByName(s.Text(m.key));
        if (!feature) continue;  // not a feature this browser knows
        auto kind = AllowKind(m.value, s);
        if (!kind) return Err(kind.error());
        if (count >= kPermissionsFeatureCount) return Err(Error::SchemaCannotRepresent);
        entries[count++] = uint64_t(*feature) << 2 | *kind;
    }
    const uint64_t before = out.used;
    Status st = WriteCompactVarint(out, count);
    for (uint64_t i = 0; st && i < count; ++i) st = WriteCompactVarint(out, entries[i]);
    return KeepWriterOnFailure(out, before, st);
}

Status PermissionsPolicyDecode(CompactReader& r, MessageTarget& t) {
    if (!ResponseOnly(t)) return Err(Error::InvalidStructure);
    const uint64_t position = r.position;
    auto fail = [&](Error e) {
        r.position = position;
        return Err(e);
    };
    FieldSet& f = t.response->fields;
    auto count = ReadCompactVarint(r);
    if (!count) return fail(count.error());
    if (*count > kPermissionsFeatureCount || f.permissionsCount > f.permissionsCapacity ||
        *count > f.permissionsCapacity - f.permissionsCount)
        return fail(Error::CountOverBudget);
    uint64_t seen[2] = {0, 0};
    PermissionsEntry read[kPermissionsFeatureCount];
    for (uint64_t i = 0; i < *count; ++i) {
        auto n = ReadCompactVarint(r);
        if (!n) return fail(n.error());
        const uint64_t feature = *n >> 2, kind = *n & 3;
        if (*n >= 1024 || !PermissionsFeatureName(uint8_t(feature))) return fail(Error::IndexOutOfTable);
        if (kind == 3 || (seen[feature >> 6] >> (feature & 63) & 1)) return fail(Error::InvalidStructure);
        seen[feature >> 6] |= uint64_t(1) << (feature & 63);
        read[i] = PermissionsEntry{uint8_t(feature), uint8_t(kind)};
    }
    for (uint64_t i = 0; i < *count; ++i) f.permissions[f.permissionsCount++] = read[i];
    return Status::Ok();
}

Status PermissionsPolicySerialize(const MessageTarget& t, TextWriter& out) {
    if (!ResponseOnly(t)) return Err(Error::InvalidStructure);
    const FieldSet& f = t.response->fields;
    if (f.permissionsCount > f.permissionsCapacity) return Err(Error::IndexOutOfTable);
    const uint64_t before = out.used;
    Status s = Status::Ok();
    for (uint32_t i = 0; s && i < f.permissionsCount; ++i) {
        const PermissionsEntry& e = f.permissions[i];
        auto name = PermissionsFeatureName(e.feature);
        if (!name || e.kind > kKindAll) {
            s = Err(Error::IndexOutOfTable);
            break;
        }
        if (i != 0) s = AppendText(out, ", ");
        if (s) s = AppendText(out, *name);
        if (s) s = AppendText(out, e.kind == kAllowNone ? "=()" : e.kind == kKindSelf ? "=(self)" : "=*");
    }
    return KeepWriterOnFailure(out, before, s);
}

// ---- one-word grammars ----

Status ReferrerPolicyParse(sv value, ParseContext&, TextWriter& out) {
    uint8_t result = 0;
    sv rest = value;
    for (;;) {
        const size_t comma = rest.find(',');
        const sv element = TrimBlank(rest.substr(0, comma));
        for (char c : element)
            if (!IsHttpTokenChar(uint8_t(c))) return Err(Error::SchemaCannotRepresent);
        // The last policy named wins; unknown words are skipped (the empty word is a policy).
        if (auto p = ReferrerPolicyByName(element)) result = *p;
        if (comma == sv::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return WriteCompactByte(out, result);
}

Status XFrameOptionsParse(sv value, ParseContext&, TextWriter& out) {
    uint8_t option = 0;
    sv rest = value;
    for (;;) {
        const size_t comma = rest.find(',');
        const sv element = TrimBlank(rest.substr(0, comma));
        if (!element.empty()) {
            auto o = FrameOptionByName(element);
            if (!o || (option != 0 && *o != option)) return Err(Error::SchemaCannotRepresent);
            option = *o;
        }
        if (comma == sv::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (option == 0) return Err(Error::SchemaCannotRepresent);
    return WriteCompactByte(out, option);
}

Status CrossOriginOpenerPolicyParse(sv value, ParseContext& context, TextWriter& out) {
    return WriteTokenWord(value, context, OpenerPolicyByName, false, out);
}

Status SecFetchDestParse(sv value, ParseContext& context, TextWriter& out) {
    return WriteTokenWord(value, context, DestinationByName, true, out);
}

Status SecFetchModeParse(sv value, ParseContext& context, TextWriter& out) {
    return WriteTokenWord(value, context, FetchModeByName, false, out);
}

Status SecFetchSiteParse(sv value, ParseContext& context, TextWriter& out) {
    return WriteTokenWord(value, context, FetchSiteByName, false, out);
}

Status SecFetchUserParse(sv value, ParseContext& context, TextWriter&) {
    ScratchScope scope(context);
    if (scope.Store() == nullptr) return Err(Error::InvalidStructure);
    auto item = ParseSfItem(value, *scope.Store());
    if (!item) return Err(Refusal(item.error()));
    if (item->bare.kind != SfKind::Boolean || item->bare.boolean != 1 || item->params.count != 0)
        return Err(Error::SchemaCannotRepresent);
    return Status::Ok();
}

Status PriorityParse(sv value, ParseContext& context, TextWriter& out) {
    ScratchScope scope(context);
    if (scope.Store() == nullptr) return Err(Error::InvalidStructure);
    const SfValueStore& s = *scope.Store();
    auto dict = ParseSfDictionary(value, *scope.Store());
    if (!dict) return Err(Refusal(dict.error()));
    uint8_t urgency = 3, incremental = 0;
    for (const SfDictMember& m : s.DictMembers(*dict)) {
        if (m.value.type != kSfMemberItem) return Err(Error::SchemaCannotRepresent);
        auto items = s.Items(SfRef{m.value.index, 1});
        if (items.empty() || items[0].params.count != 0) return Err(Error::SchemaCannotRepresent);
        const SfBareItem& b = items[0].bare;
        const sv key = s.Text(m.key);
        if (key == "u" && b.kind == SfKind::Integer && b.number >= 0 && b.number <= 7) {
            urgency = uint8_t(b.number);
        } else if (key == "i" && b.kind == SfKind::Boolean) {
            incremental = b.boolean;
        } else {
            return Err(Error::SchemaCannotRepresent);
        }
    }
    return WriteCompactByte(out, uint8_t(urgency | (incremental ? 8 : 0)));
}

}  // namespace Oskeldar::Brevanta::Http
