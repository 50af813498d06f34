#include "Loading/PageFile/CompiledPageFile.h"

#include <cstring>

#include <zstd.h>

#include "Core/LittleEndian.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::PageFile {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

namespace {

constexpr uint8_t kMagic[4] = {'B', 'V', 'P', '1'};
constexpr uint32_t kDigestFrom = 40;

// The u32 fields from offset 120 in file order; a reserved zero word follows them.
using Word = uint32_t CompiledPageHeader::*;
constexpr Word kWords[13] = {
    &CompiledPageHeader::width,          &CompiledPageHeader::height,           &CompiledPageHeader::flags,
    &CompiledPageHeader::scale_bits,     &CompiledPageHeader::font_size_bits,   &CompiledPageHeader::layout_width,
    &CompiledPageHeader::input_count,    &CompiledPageHeader::link_run_count,   &CompiledPageHeader::link_target_count,
    &CompiledPageHeader::text_area_length, &CompiledPageHeader::compression,    &CompiledPageHeader::document_length,
    &CompiledPageHeader::payload_length};

uint32_t Le32(const uint8_t* p) { return Core::LoadLe<uint32_t>(p); }

bool Inside(TextRef r, uint64_t area) { return r.offset <= area && r.length <= area - r.offset; }

TextRef LoadRef(const uint8_t* p) { return TextRef{Le32(p), Le32(p + 4)}; }

void StoreRef(uint8_t* p, TextRef r) {
    Core::StoreLe<uint32_t>(p, r.offset);
    Core::StoreLe<uint32_t>(p + 4, r.length);
}

std::string_view AreaText(std::span<const uint8_t> area, TextRef r) {
    if (r.offset > area.size()) return {};
    const size_t len = std::min<size_t>(r.length, area.size() - r.offset);
    return {reinterpret_cast<const char*>(area.data()) + r.offset, len};
}

// Sum of every text the layout writes into its text area.
uint64_t TextAreaLength(const PageLayout& l) {
    uint64_t n = 0;
    for (std::string_view t : l.page_texts) n += t.size();
    for (const InputValue& in : l.inputs) n += in.address.size() + in.final_url.size() + in.file_path.size();
    for (std::string_view t : l.link_targets) n += t.size();
    return n;
}

CompiledPageHeader HeaderOf(const PageLayout& l, uint32_t compression, uint32_t payloadLength) {
    CompiledPageHeader h;
    h.compiler_identity = l.compiler_identity;
    h.page_key = l.page_key;
    h.cache_identity = l.cache_identity;
    h.width = l.viewport.width;
    h.height = l.viewport.height;
    h.flags = l.viewport.Flags();
    h.scale_bits = l.viewport.scale_bits;
    h.font_size_bits = l.viewport.font_size_bits;
    h.layout_width = l.layout_width;
    h.input_count = uint32_t(l.inputs.size());
    h.link_run_count = uint32_t(l.link_runs.size());
    h.link_target_count = uint32_t(l.link_targets.size());
    h.text_area_length = uint32_t(TextAreaLength(l));
    h.compression = compression;
    h.document_length = uint32_t(l.document.size());
    h.payload_length = payloadLength;
    uint32_t at = 0;
    for (int i = 0; i < 4; ++i) {
        h.page_texts[i] = TextRef{at, uint32_t(l.page_texts[i].size())};
        at += uint32_t(l.page_texts[i].size());
    }
    return h;
}

}  // namespace

uint64_t CompiledPageHeader::BodyLength() const {
    return uint64_t(kInputRecordSize) * input_count + uint64_t(kLinkRunSize) * link_run_count +
           uint64_t(kLinkTargetSize) * link_target_count + text_area_length + document_length;
}

InputValue CompiledPageBody::Input(uint32_t index) const {
    InputValue v;
    if (index >= input_count) return v;
    const uint8_t* p = inputs.data() + size_t(index) * kInputRecordSize;
    v.kind = p[0];
    v.held = p[1];
    v.fact16 = Core::LoadLe<uint16_t>(p + 2);
    v.fact_a = Core::LoadLe<uint64_t>(p + 8);
    v.fact_b = Core::LoadLe<uint64_t>(p + 16);
    std::memcpy(v.digest.data(), p + 24, 32);
    std::memcpy(v.fact_bytes.data(), p + 56, 16);
    v.address = AreaText(text_area, LoadRef(p + 72));
    v.final_url = AreaText(text_area, LoadRef(p + 80));
    v.file_path = AreaText(text_area, LoadRef(p + 88));
    return v;
}

LinkRunValue CompiledPageBody::LinkRun(uint32_t index) const {
    if (index >= link_run_count) return {};
    const uint8_t* p = link_runs.data() + size_t(index) * kLinkRunSize;
    return LinkRunValue{Le32(p), Le32(p + 4), Le32(p + 8)};
}

std::string_view CompiledPageBody::LinkTarget(uint32_t index) const {
    if (index >= link_target_count) return {};
    return AreaText(text_area, LoadRef(link_targets.data() + size_t(index) * kLinkTargetSize));
}

uint64_t CompiledPageBodySize(const PageLayout& l) {
    if (l.inputs.size() > kMaxInputs || l.link_runs.size() > kMaxLinks || l.link_targets.size() > kMaxLinks ||
        l.document.size() > kMaxDocument || TextAreaLength(l) > kMaxTextArea)
        return 0;
    return uint64_t(kInputRecordSize) * l.inputs.size() + uint64_t(kLinkRunSize) * l.link_runs.size() +
           uint64_t(kLinkTargetSize) * l.link_targets.size() + TextAreaLength(l) + l.document.size();
}

Status WriteCompiledPageBody(const PageLayout& l, OutputSpan& out) {
    const uint64_t size = CompiledPageBodySize(l);
    if (size == 0) return Status::Fail(Error::LengthOverBudget);
    if (out.capacity < out.used || out.capacity - out.used < size) return Status::Fail(Error::BufferTooSmall);
    uint8_t* const body = out.data + out.used;
    std::memset(body, 0, size);
    uint8_t* const runs = body + size_t(kInputRecordSize) * l.inputs.size();
    uint8_t* const targets = runs + size_t(kLinkRunSize) * l.link_runs.size();
    uint8_t* const area = targets + size_t(kLinkTargetSize) * l.link_targets.size();
    uint32_t at = 0;
    auto put = [&](std::string_view t) {
        const TextRef r{at, uint32_t(t.size())};
        if (!t.empty()) std::memcpy(area + at, t.data(), t.size());
        at += uint32_t(t.size());
        return r;
    };
    for (std::string_view t : l.page_texts) put(t);
    for (size_t i = 0; i < l.inputs.size(); ++i) {
        const InputValue& in = l.inputs[i];
        uint8_t* p = body + i * kInputRecordSize;
        p[0] = in.kind;
        p[1] = in.held;
        Core::StoreLe<uint16_t>(p + 2, in.fact16);
        Core::StoreLe<uint64_t>(p + 8, in.fact_a);
        Core::StoreLe<uint64_t>(p + 16, in.fact_b);
        std::memcpy(p + 24, in.digest.data(), 32);
        std::memcpy(p + 56, in.fact_bytes.data(), 16);
        StoreRef(p + 72, put(in.address));
        StoreRef(p + 80, put(in.final_url));
        StoreRef(p + 88, put(in.file_path));
    }
    for (size_t i = 0; i < l.link_runs.size(); ++i) {
        uint8_t* p = runs + i * kLinkRunSize;
        Core::StoreLe<uint32_t>(p, l.link_runs[i].first);
        Core::StoreLe<uint32_t>(p + 4, l.link_runs[i].count);
        Core::StoreLe<uint32_t>(p + 8, l.link_runs[i].target);
    }
    for (size_t i = 0; i < l.link_targets.size(); ++i) StoreRef(targets + i * kLinkTargetSize, put(l.link_targets[i]));
    if (!l.document.empty()) std::memcpy(area + at, l.document.data(), l.document.size());

    const CompiledPageHeader h = HeaderOf(l, 0, uint32_t(size));
    if (!ReadCompiledPageBody(h, {body, size_t(size)})) return Status::Fail(Error::CacheEntryCorrupt);
    out.used += size;
    return Status::Ok();
}

Status WriteCompiledPageFile(const PageLayout& l, uint32_t compression, std::span<const uint8_t> payload,
                             OutputSpan& out) {
    if (CompiledPageBodySize(l) == 0 || payload.size() > kMaxPayload) return Status::Fail(Error::LengthOverBudget);
    const uint64_t size = uint64_t(kHeaderSize) + payload.size();
    if (out.capacity < out.used || out.capacity - out.used < size) return Status::Fail(Error::BufferTooSmall);
    const CompiledPageHeader h = HeaderOf(l, compression, uint32_t(payload.size()));
    uint8_t* const p = out.data + out.used;
    std::memset(p, 0, kHeaderSize);
    std::memcpy(p, kMagic, 4);
    Core::StoreLe<uint32_t>(p + 4, kVersion);
    std::memcpy(p + 40, h.compiler_identity.data(), 32);
    std::memcpy(p + 72, h.page_key.data(), 32);
    std::memcpy(p + 104, h.cache_identity.data(), 16);
    for (int i = 0; i < 13; ++i) Core::StoreLe<uint32_t>(p + 120 + 4 * i, h.*kWords[i]);
    for (int i = 0; i < 4; ++i) StoreRef(p + 176 + 8 * i, h.page_texts[i]);
    if (!payload.empty()) std::memcpy(p + kHeaderSize, payload.data(), payload.size());
    const Net::Sha256Value d = Net::Sha256::Digest({p + kDigestFrom, size_t(size - kDigestFrom)});
    std::memcpy(p + 8, d.data(), 32);
    if (!ReadCompiledPageHeader({p, size_t(size)})) return Status::Fail(Error::CacheEntryCorrupt);
    out.used += size;
    return Status::Ok();
}

Result<CompiledPageHeader> ReadCompiledPageHeader(std::span<const uint8_t> file) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, 4) != 0 || Le32(file.data() + 4) != kVersion)
        return Fail(Error::CacheEntryCorrupt);
    const uint8_t* p = file.data();
    CompiledPageHeader h;
    std::memcpy(h.digest.data(), p + 8, 32);
    std::memcpy(h.compiler_identity.data(), p + 40, 32);
    std::memcpy(h.page_key.data(), p + 72, 32);
    std::memcpy(h.cache_identity.data(), p + 104, 16);
    for (int i = 0; i < 13; ++i) h.*kWords[i] = Le32(p + 120 + 4 * i);
    const uint32_t reserved = Le32(p + 172);
    for (int i = 0; i < 4; ++i) h.page_texts[i] = LoadRef(p + 176 + 8 * i);
    const bool ok = h.width >= 1 && h.width <= 65535 && h.height >= 1 && h.height <= 65535 && (h.flags & ~ViewportFields::kKnownFlags) == 0 &&
                    h.input_count >= 1 && h.input_count <= kMaxInputs && h.link_run_count <= kMaxLinks &&
                    h.link_target_count <= kMaxLinks && h.text_area_length <= kMaxTextArea && h.compression <= 1 &&
                    h.document_length <= kMaxDocument && h.payload_length <= kMaxPayload &&
                    uint64_t(h.payload_length) == file.size() - kHeaderSize &&
                    (h.compression != 0 || h.payload_length == h.BodyLength()) && reserved == 0;
    if (!ok) return Fail(Error::CacheEntryCorrupt);
    const Net::Sha256Value d = Net::Sha256::Digest(file.subspan(kDigestFrom));
    if (std::memcmp(d.data(), h.digest.data(), 32) != 0) return Fail(Error::CacheEntryCorrupt);
    h.payload = file.subspan(kHeaderSize);
    return h;
}

Result<CompiledPageBody> ReadCompiledPageBody(const CompiledPageHeader& h, std::span<const uint8_t> body) {
    // The header's own limits are tested again: a header view need not come from the reader.
    if (h.input_count > kMaxInputs || h.link_run_count > kMaxLinks || h.link_target_count > kMaxLinks ||
        h.text_area_length > kMaxTextArea || h.document_length > kMaxDocument || body.size() != h.BodyLength())
        return Fail(Error::CacheEntryCorrupt);
    CompiledPageBody b;
    b.input_count = h.input_count;
    b.link_run_count = h.link_run_count;
    b.link_target_count = h.link_target_count;
    size_t at = 0;
    auto take = [&](size_t n) {
        std::span<const uint8_t> s = body.subspan(at, n);
        at += n;
        return s;
    };
    b.inputs = take(size_t(kInputRecordSize) * h.input_count);
    b.link_runs = take(size_t(kLinkRunSize) * h.link_run_count);
    b.link_targets = take(size_t(kLinkTargetSize) * h.link_target_count);
    b.text_area = take(h.text_area_length);
    const std::span<const uint8_t> doc = take(h.document_length);
    b.document = {reinterpret_cast<const char*>(doc.data()), doc.size()};
    const uint64_t area = h.text_area_length;

    for (int i = 0; i < 4; ++i) {
        if (!Inside(h.page_texts[i], area)) return Fail(Error::CacheEntryCorrupt);
        b.page_texts[i] = AreaText(b.text_area, h.page_texts[i]);
    }
    for (uint32_t i = 0; i < h.input_count; ++i) {
        const uint8_t* p = b.inputs.data() + size_t(i) * kInputRecordSize;
        const bool kindOk = p[0] <= 3 && ((i == 0) == (p[0] == 0));
        if (!kindOk || p[1] > 1 || Le32(p + 4) != 0 || !Inside(LoadRef(p + 72), area) ||
            !Inside(LoadRef(p + 80), area) || !Inside(LoadRef(p + 88), area))
            return Fail(Error::CacheEntryCorrupt);
    }
    for (uint32_t i = 0; i < h.link_target_count; ++i)
        if (!Inside(LoadRef(b.link_targets.data() + size_t(i) * kLinkTargetSize), area))
            return Fail(Error::CacheEntryCorrupt);
    uint64_t end = 0;
    for (uint32_t i = 0; i < h.link_run_count; ++i) {
        const LinkRunValue r = b.LinkRun(i);
        if (r.first < end || r.count == 0 || r.target >= h.link_target_count) return Fail(Error::CacheEntryCorrupt);
        end = uint64_t(r.first) + r.count;
        if (end > (uint64_t(1) << 32)) return Fail(Error::CacheEntryCorrupt);
    }
    return b;
}

Result<std::vector<uint8_t>> EncodeCompiledPage(const PageLayout& l, int level) {
    const uint64_t bodySize = CompiledPageBodySize(l);
    if (bodySize == 0) return Fail(Error::LengthOverBudget);
    std::vector<uint8_t> body(bodySize);
    OutputSpan bodyOut{body.data(), body.size(), 0};
    if (Status s = WriteCompiledPageBody(l, bodyOut); !s) return Fail(s.code);

    std::vector<uint8_t> frame;
    uint32_t compression = 0;
    if (level != 0) {
        frame.resize(ZSTD_compressBound(body.size()));
        const size_t n = ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), level);
        if (!ZSTD_isError(n) && n < body.size()) {
            frame.resize(n);
            compression = 1;
        }
    }
    const std::span<const uint8_t> payload = compression ? std::span<const uint8_t>(frame) : body;
    std::vector<uint8_t> file(kHeaderSize + payload.size());
    OutputSpan fileOut{file.data(), file.size(), 0};
    if (Status s = WriteCompiledPageFile(l, compression, payload, fileOut); !s) return Fail(s.code);
    return file;
}

Result<std::span<const uint8_t>> CompiledPagePayloadBody(const CompiledPageHeader& h, std::vector<uint8_t>& storage) {
    if (h.compression == 0) return h.payload;
    const uint64_t want = h.BodyLength();
    if (h.compression != 1 || want > kMaxPayload) return Fail(Error::CacheEntryCorrupt);
    // A frame that names its size must name exactly the body length; one that does not is
    // decoded into one spare byte so that a longer output shows.
    const unsigned long long named = ZSTD_getFrameContentSize(h.payload.data(), h.payload.size());
    if (named == ZSTD_CONTENTSIZE_ERROR || (named != ZSTD_CONTENTSIZE_UNKNOWN && named != want))
        return Fail(Error::CacheEntryCorrupt);
    storage.assign(want + 1, 0);
    const size_t n = ZSTD_decompress(storage.data(), storage.size(), h.payload.data(), h.payload.size());
    if (ZSTD_isError(n) || n != want) return Fail(Error::CacheEntryCorrupt);
    storage.resize(want);
    return std::span<const uint8_t>(storage);
}

}  // namespace Oskeldar::Brevanta::PageFile
