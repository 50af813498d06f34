#pragma once
// The two buffer records every field operation works on: a reader over a compact field
// block and a writer that receives either compact bytes or field-line text.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Http {

// A read advances position only when it succeeds.
struct CompactReader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;

    uint64_t Remaining() const { return position < size ? size - position : 0; }
};

// A write either appends all of its bytes or leaves used as it was.
struct TextWriter {
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;

    uint64_t Free() const { return used < capacity ? capacity - used : 0; }
    std::string_view Text() const { return {reinterpret_cast<const char*>(data), size_t(used)}; }
};

}  // namespace Oskeldar::Brevanta::Http
