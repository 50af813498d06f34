#pragma once
// Settings of one HTTP/2 connection, apart so that the HTTP client's settings can carry
// them without the connection's header.
#include <cstdint>

namespace Oskeldar::Brevanta::Http {

struct Http2Settings {
    uint32_t header_table_size = 65536;
    uint32_t initial_window_size = 6291456;
    uint32_t connection_window_size = 15728640;
    uint32_t max_header_list_size = 65536;
    uint32_t max_stream_window_size = 16777216;
    uint32_t max_connection_window_size = 67108864;
    uint32_t encoder_table_size = 4096;
    uint32_t max_concurrent_streams = 100;
    uint32_t max_continuation_frames = 16;
    uint32_t max_settings_per_frame = 64;
    uint32_t max_control_frames = 10000;
    uint32_t reset_burst = 100;
    uint32_t resets_per_second = 100;
    uint32_t output_buffer_size = 65536;
    uint32_t encode_buffer_size = 16384;
    uint32_t max_stream_id = 2147483647;
};

}  // namespace Oskeldar::Brevanta::Http
