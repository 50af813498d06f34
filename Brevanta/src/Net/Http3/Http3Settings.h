#pragma once
// Settings of every HTTP/3 connection; the fetch engine's values are the defaults.
#include <cstdint>

namespace Oskeldar::Brevanta::Http {

struct Http3Settings {
    uint64_t qpack_max_table_capacity = 0;  // announced, and the decoder's own capacity
    uint64_t qpack_blocked_streams = 0;
    uint64_t max_field_section_size = 65536;  // announced, and the largest response section taken
    uint32_t max_requests = 16;               // 1..16
    uint32_t send_buffer_size = 16384;        // per request: HEADERS and DATA frame headers
    uint32_t header_buffer_size = 65536;      // per request: the largest HEADERS payload
    uint32_t reserved_size = 65536;
    uint32_t max_ignored_frames = 10000;  // unknown or reserved frames in a row
    uint32_t max_settings = 64;           // pairs in one SETTINGS frame
};

}  // namespace Oskeldar::Brevanta::Http
