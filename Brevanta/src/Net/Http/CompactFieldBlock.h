#pragma once
// Compact field blocks: the byte form in which message heads are stored and handed over.
// A block holds the request line or the status, then one encoded field after another
// (a codec's compact value or the generic value form), and ends with a zero byte.
// Encoders leave the writer and the scratch store as they were when they fail; decoders
// leave the record exactly as it was.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Http {

inline constexpr uint64_t kMaxBlockLength = 65536;

// 0 drop, 1 unregistered (named) field, 3..216 the registered id.
using FieldLineClass = uint8_t;

struct EncoderContext {
    // Names to leave out (any case), or none when hasDropList is clear.
    std::span<const std::string_view> drop;
    bool hasDropList = false;
    bool keepAll = false;
    // Classes the caller already knows for the first lines.
    uint32_t knownCount = 0;
    const FieldLineClass* knownClasses = nullptr;
};

Core::Status EncodeRequestBlock(std::string_view method, std::string_view authority,
                                std::string_view defaultAuthority, std::string_view target,
                                std::span<const FieldLine> lines, const EncoderContext& context,
                                SfValueStore& scratch, TextWriter& out);
Core::Status EncodeResponseBlock(uint16_t status, std::span<const FieldLine> lines, const EncoderContext& context,
                                 SfValueStore& scratch, TextWriter& out);

// Text views of generic text values point into the block, which must outlive the record.
Core::Status DecodeRequestBlock(std::span<const uint8_t> block, RequestRecord& record);
Core::Status DecodeResponseBlock(std::span<const uint8_t> block, ResponseRecord& record);

FieldLineClass ClassifyFieldLine(const FieldLine& line, const EncoderContext& context, uint32_t index);

// A text view result points into the given text.
Core::Result<GenericFieldValue> ParseGenericFieldValue(std::string_view text, FieldKind kind,
                                                       SfValueStore& store);
Core::Status WriteGenericFieldValue(const GenericFieldValue& value, const SfValueStore& store, TextWriter& out);
Core::Result<GenericFieldValue> ReadGenericFieldValue(CompactReader& reader, SfValueStore& store);

// RFC 9110 tchar.
bool IsHttpTokenChar(uint8_t c);

}  // namespace Oskeldar::Brevanta::Http
