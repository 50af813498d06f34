#pragma once
// The text form of HTTP/1 message heads. The readers turn a response head or a bare field
// block (trailers, the field lines of a request head) into FieldLine views into the
// input and copy nothing; the writers turn a request or response record into head text
// (always CR LF) and put the writer's used length back when they fail.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Http {

// A head's end is searched for within this many bytes.
inline constexpr uint64_t kHttp1HeadWindow = 65536;
inline constexpr uint64_t kHttp1MaxFieldValue = 32768;

struct Http1FieldBlock {
    uint32_t count = 0;
    uint64_t consumed = 0;  // including the empty line
};

struct Http1ResponseHead {
    uint16_t status = 0;
    uint8_t minor = 1;  // the digit after "HTTP/1."; keep-alive depends on it
    uint32_t count = 0;
    uint64_t consumed = 0;
};

// tchar of RFC 9110.
bool IsTokenChar(uint8_t c);
bool IsToken(std::string_view s);

// One line without its line end.
Core::Result<FieldLine> ParseHttp1FieldLine(std::string_view line);
// Field lines up to and including the first empty line. Truncated when the block has
// not ended yet within the window; HeaderBlockTooLarge when it cannot end there.
Core::Result<Http1FieldBlock> ParseHttp1FieldBlock(std::string_view input, std::span<FieldLine> lines);
Core::Result<Http1ResponseHead> ParseHttp1ResponseHead(std::string_view input, std::span<FieldLine> lines);

Core::Status WriteHttp1RequestHead(const RequestRecord& record, TextWriter& out);
Core::Status WriteHttp1ResponseHead(const ResponseRecord& record, TextWriter& out);
// The text of one stored generic value, by the field's kind.
Core::Status WriteFieldValueText(const FieldEntry& entry, FieldKind kind, const SfValueStore& store, TextWriter& out);

}  // namespace Oskeldar::Brevanta::Http
