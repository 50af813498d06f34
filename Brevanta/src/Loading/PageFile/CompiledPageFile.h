#pragma once
// The compiled page file ".bvp": one compiled page of the page store, its inputs with their
// digests, its link targets and the facts that decide reuse. A 208-byte header, then the
// payload: the body, raw or as one Zstandard frame. The codec works on byte spans only and
// does no file input or output; parsed views point into the caller's buffer and own
// nothing. Every read check is a bound test made before any table is walked, so a damaged
// file never makes the reader leave its buffer. Stateless; loader thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::PageFile {

inline constexpr uint32_t kHeaderSize = 208;
inline constexpr uint32_t kVersion = 2;
inline constexpr uint32_t kInputRecordSize = 96;
inline constexpr uint32_t kLinkRunSize = 12;
inline constexpr uint32_t kLinkTargetSize = 8;
inline constexpr uint32_t kMaxInputs = 4096;
inline constexpr uint32_t kMaxLinks = 65535;                // runs, and targets
inline constexpr uint32_t kMaxTextArea = 4u << 20;          // bytes
inline constexpr uint32_t kMaxDocument = 16u << 20;         // bytes
// The largest parts together: 4096 × 96 + 65535 × 12 + 65535 × 8 + 4 MiB + 16 MiB.
inline constexpr uint32_t kMaxPayload = 22'675'436;
inline constexpr uint32_t kMaxFile = kHeaderSize + kMaxPayload;

// Kinds as the file stores them.
enum class InputKind : uint8_t { Document = 0, StyleSheet = 1, Image = 2, Model = 3 };

// Offset and length of a byte range of the text area.
struct TextRef {
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct LinkRunValue {
    uint32_t first = 0;   // first element number
    uint32_t count = 0;   // never 0 in a valid body
    uint32_t target = 0;  // index into the link targets
    friend bool operator==(const LinkRunValue&, const LinkRunValue&) = default;
};

// One input as written and as read back; the facts are the page store's, kept unchanged.
struct InputValue {
    uint8_t kind = 0;  // InputKind
    uint8_t held = 0;  // 0 or 1
    uint16_t fact16 = 0;
    uint64_t fact_a = 0;
    uint64_t fact_b = 0;
    std::array<uint8_t, 32> digest{};
    std::array<uint8_t, 16> fact_bytes{};
    std::string_view address;
    std::string_view final_url;  // documents and style sheets
    std::string_view file_path;  // images and models
    friend bool operator==(const InputValue&, const InputValue&) = default;
};

struct ViewportFields {
    uint32_t width = 0;   // 1 to 65535 to be read back
    uint32_t height = 0;  // 1 to 65535
    bool phone = false;
    bool second_flag = false;
    bool last_flag = false;
    uint32_t scale_bits = 0;      // bits of a 32-bit float
    uint32_t font_size_bits = 0;  // bits of a 32-bit float
    uint8_t media_preferences = 0;  // the viewport's packed preference features: flag bits 3 to 8
    static constexpr uint32_t kMediaPreferenceShift = 3, kMediaPreferenceMask = 0x3F;
    // Every flag bit a page may carry; the reader refuses any other.
    static constexpr uint32_t kKnownFlags = 7u | kMediaPreferenceMask << kMediaPreferenceShift;
    uint32_t Flags() const {
        return uint32_t(phone) | uint32_t(second_flag) << 1 | uint32_t(last_flag) << 2 |
               uint32_t(media_preferences & kMediaPreferenceMask) << kMediaPreferenceShift;
    }
    static uint8_t MediaPreferencesOf(uint32_t flags) {
        return uint8_t(flags >> kMediaPreferenceShift & kMediaPreferenceMask);
    }
};

// A page to be written.
struct PageLayout {
    std::array<uint8_t, 32> compiler_identity{};
    std::array<uint8_t, 32> page_key{};
    std::array<uint8_t, 16> cache_identity{};
    ViewportFields viewport;
    uint32_t layout_width = 0;
    // Address requested, final URL, base URL, title.
    std::array<std::string_view, 4> page_texts;
    std::span<const InputValue> inputs;
    std::span<const LinkRunValue> link_runs;
    std::span<const std::string_view> link_targets;
    std::string_view document;  // uidoc text
};

// An output buffer with its write position; a failed write leaves `used` unchanged.
struct OutputSpan {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
};

struct CompiledPageHeader {
    std::array<uint8_t, 32> digest{};
    std::array<uint8_t, 32> compiler_identity{};
    std::array<uint8_t, 32> page_key{};
    std::array<uint8_t, 16> cache_identity{};
    uint32_t width = 0, height = 0, flags = 0, scale_bits = 0, font_size_bits = 0;
    uint32_t layout_width = 0;
    uint32_t input_count = 0, link_run_count = 0, link_target_count = 0;
    uint32_t text_area_length = 0;
    uint32_t compression = 0;  // 0 none, 1 Zstandard
    uint32_t document_length = 0;
    uint32_t payload_length = 0;
    std::array<TextRef, 4> page_texts{};
    std::span<const uint8_t> payload;

    uint64_t BodyLength() const;
};

struct CompiledPageBody {
    std::array<std::string_view, 4> page_texts;
    uint32_t input_count = 0, link_run_count = 0, link_target_count = 0;
    std::span<const uint8_t> inputs, link_runs, link_targets, text_area;
    std::string_view document;

    // Index below the matching count. A text's length is clamped to what remains of the
    // area after its offset; an offset past the area gives an empty text.
    InputValue Input(uint32_t index) const;
    LinkRunValue LinkRun(uint32_t index) const;
    std::string_view LinkTarget(uint32_t index) const;
};

// Body length of a layout, or 0 past a limit (inputs, runs, targets, 4 MiB of texts in
// all, 16 MiB of document). No lower limit: a layout without inputs is refused on reading.
uint64_t CompiledPageBodySize(const PageLayout& layout);

// LengthOverBudget, BufferTooSmall, or CacheEntryCorrupt when the body fails its own check.
Core::Status WriteCompiledPageBody(const PageLayout& layout, OutputSpan& out);

// Header plus payload (the raw body, or its Zstandard frame when compression is 1), digest
// over bytes 40 onward. LengthOverBudget, BufferTooSmall, or CacheEntryCorrupt when the
// result fails the header check.
Core::Status WriteCompiledPageFile(const PageLayout& layout, uint32_t compression,
                                   std::span<const uint8_t> payload, OutputSpan& out);

// CacheEntryCorrupt for every failed check.
Core::Result<CompiledPageHeader> ReadCompiledPageHeader(std::span<const uint8_t> file);
Core::Result<CompiledPageBody> ReadCompiledPageBody(const CompiledPageHeader& header,
                                                    std::span<const uint8_t> body);

// The whole write: body, Zstandard at `level` (0 stores raw; a frame not strictly shorter
// than the body is dropped for the raw body), file image, digest and header check.
Core::Result<std::vector<uint8_t>> EncodeCompiledPage(const PageLayout& layout, int level);

// The payload as a body: a view of the payload when raw, else decompressed into `storage`
// with exactly the body length; CacheEntryCorrupt on any decompression fault or size.
Core::Result<std::span<const uint8_t>> CompiledPagePayloadBody(const CompiledPageHeader& header,
                                                               std::vector<uint8_t>& storage);

}  // namespace Oskeldar::Brevanta::PageFile
