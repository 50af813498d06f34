#pragma once
// Structured field values (RFC 8941, with the Date and Display String types of
// RFC 9651) held in a bounded store of six pools that the owning message record
// provides. Parsers roll the store back to its state at the call when they fail;
// serialisers put the writer's used length back.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"

namespace Oskeldar::Brevanta::Http {

// First entry (or byte offset) and count (or length) of a run in one pool.
struct SfRef {
    uint32_t first = 0;
    uint32_t count = 0;
};
static_assert(sizeof(SfRef) == 8);

enum class SfKind : uint8_t {
    Integer = 0,
    Decimal = 1,  // number in thousandths
    String = 2,
    Token = 3,
    ByteSequence = 4,
    Boolean = 5,
    Date = 6,  // seconds since 1970
    DisplayString = 7,
};

inline constexpr int64_t kSfNumberMax = 999'999'999'999'999;
inline constexpr uint64_t kSfMaxFieldLength = 32768;

struct SfBareItem {
    SfKind kind = SfKind::Integer;
    uint8_t boolean = 0;
    int64_t number = 0;
    SfRef text;  // bytes pool
};

struct SfItem {
    SfBareItem bare;
    SfRef params;  // params pool
};

struct SfParam {
    SfRef key;  // bytes pool
    SfBareItem value;
};

struct SfInnerList {
    SfRef items;  // items pool
    SfRef params;
};

enum : uint8_t { kSfMemberItem = 0, kSfMemberInnerList = 1 };

struct SfMemberValue {
    uint8_t type = kSfMemberItem;
    uint32_t index = 0;  // items or inner-lists pool
};

struct SfDictMember {
    SfRef key;
    SfMemberValue value;
};

template <class T>
struct SfPool {
    T* base = nullptr;
    uint64_t capacity = 0;  // entries
    uint32_t used = 0;

    uint32_t Limit() const { return capacity < 0xFFFFFFFFull ? uint32_t(capacity) : 0xFFFFFFFFu; }
    // Entries that a reference may reach: the smaller of the capacity and the used count.
    uint32_t Reach() const { return used < Limit() ? used : Limit(); }
    bool Covers(SfRef r) const { return uint64_t(r.first) + r.count <= Reach(); }
};

struct SfMark {
    uint32_t bytes = 0, items = 0, params = 0, innerLists = 0, listMembers = 0, dictMembers = 0;
};

class SfValueStore {
public:
    SfPool<uint8_t> bytes;
    SfPool<SfItem> items;
    SfPool<SfParam> params;
    SfPool<SfInnerList> innerLists;
    SfPool<SfMemberValue> listMembers;
    SfPool<SfDictMember> dictMembers;

    SfMark Mark() const;
    void Rollback(const SfMark& mark);
    void Clear();

    Core::Result<SfRef> AppendBytes(std::span<const uint8_t> src);
    Core::Result<SfRef> AppendItems(std::span<const SfItem> src);
    Core::Result<SfRef> AppendParams(std::span<const SfParam> src);
    Core::Result<SfRef> AppendInnerLists(std::span<const SfInnerList> src);
    Core::Result<SfRef> AppendListMembers(std::span<const SfMemberValue> src);
    Core::Result<SfRef> AppendDictMembers(std::span<const SfDictMember> src);

    // Empty when the reference reaches past the pool's reach.
    std::span<const uint8_t> Bytes(SfRef r) const;
    std::string_view Text(SfRef r) const;
    std::span<const SfItem> Items(SfRef r) const;
    std::span<const SfParam> Params(SfRef r) const;
    std::span<const SfInnerList> InnerLists(SfRef r) const;
    std::span<const SfMemberValue> ListMembers(SfRef r) const;
    std::span<const SfDictMember> DictMembers(SfRef r) const;
};

Core::Result<SfItem> ParseSfItem(std::string_view text, SfValueStore& store);
Core::Result<SfRef> ParseSfList(std::string_view text, SfValueStore& store);
Core::Result<SfRef> ParseSfDictionary(std::string_view text, SfValueStore& store);

Core::Status SerializeSfItem(const SfItem& item, const SfValueStore& store, TextWriter& out);
Core::Status SerializeSfList(SfRef members, const SfValueStore& store, TextWriter& out);
Core::Status SerializeSfDictionary(SfRef members, const SfValueStore& store, TextWriter& out);

// Thousandths of numerator / denominator, rounded half to even.
Core::Result<int64_t> DecimalFromRatio(int64_t numerator, uint64_t denominator);
bool IsSfTokenChar(uint8_t c);
bool IsSfKeyChar(uint8_t c);
bool IsSfKeyStart(uint8_t c);
bool IsValidUtf8(std::span<const uint8_t> bytes);
inline bool IsValidUtf8(std::string_view s) {
    return IsValidUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace Oskeldar::Brevanta::Http
