#include "Net/Http/Client/Http1Exchange.h"

#include <cstring>

#include "Net/Http/CompactValues.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/Client/RedirectRules.h"
#include "Net/Http/ContentLength.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

namespace {

constexpr uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

int Hex(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsControl(uint8_t c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// A chunk-size line without its LF.
Result<uint64_t> ParseChunkSizeLine(std::span<const uint8_t> line) {
    if (line.size() < 2 || line.back() != '\r') return Fail(Error::InvalidChunk);
    line = line.first(line.size() - 1);
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        const int h = Hex(line[i]);
        if (h < 0) break;
        if (size >> 60) return Fail(Error::InvalidChunk);
        size = size << 4 | uint64_t(h);
    }
    if (i == 0) return Fail(Error::InvalidChunk);
    if (i == line.size()) return size;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ';') return Fail(Error::InvalidChunk);
    for (++i; i < line.size(); ++i)
        if (IsControl(line[i])) return Fail(Error::InvalidChunk);
    return size;
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Calls f(element) for every comma-separated, trimmed element.
template <class F>
void ForEachElement(std::string_view value, F&& f) {
    for (;;) {
        const size_t comma = value.find(',');
        f(Trim(value.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

Status Put(TextWriter& w, std::string_view s) { return AppendText(w, s); }

}  // namespace

void Http1Exchange::Attach(uint8_t* buffer, uint64_t capacity, FieldLine* slots, uint64_t slotCapacity) {
    buffer_ = buffer;
    capacity_ = capacity;
    slots_ = slots;
    slotCapacity_ = slotCapacity;
}

void Http1Exchange::Reset(bool noBody) {
    status_ = 0;
    minor_ = 1;
    framing_ = BodyFraming{};
    headCount_ = 0;
    blockStart_ = 0;
    held_ = 0;
    searchPosition_ = 0;
    remaining_ = 0;
    trailerCount_ = 0;
    lineEnds_ = 0;
    noBody_ = noBody ? 1 : 0;
    state_ = ParseHead;
    sawBytes_ = 0;
}

uint64_t Http1Exchange::BlockCapacity() const {
    return blockStart_ < capacity_ ? Min(capacity_ - blockStart_, 65536) : 0;
}

uint64_t Http1Exchange::FindBlockEnd() {
    const uint8_t* block = buffer_ + blockStart_;
    uint64_t p = searchPosition_;
    while (p < held_) {
        const void* hit = std::memchr(block + p, '\n', size_t(held_ - p));
        if (!hit) {
            searchPosition_ = held_;
            return 0;
        }
        p = uint64_t(static_cast<const uint8_t*>(hit) - block);
        if (p + 1 >= held_) break;  // undecided until the next byte comes
        if (block[p + 1] == '\n') return p + 2;
        if (block[p + 1] == '\r') {
            if (p + 2 >= held_) break;
            if (block[p + 2] == '\n') return p + 3;
        }
        ++p;
    }
    searchPosition_ = p < held_ ? p : held_;
    return 0;
}

Result<Http1Event> Http1Exchange::FeedHead(std::span<const uint8_t> input) {
    const uint64_t cap = BlockCapacity();
    const uint64_t before = held_;
    const uint64_t n = Min(input.size(), cap > held_ ? cap - held_ : 0);
    if (n) std::memcpy(buffer_ + blockStart_ + held_, input.data(), size_t(n));
    held_ += n;
    const uint64_t end = FindBlockEnd();
    if (end == 0) {
        if (held_ >= cap) return Fail(Error::HeaderBlockTooLarge);
        return Http1Event{Http1Nothing, n, {}};
    }
    const std::string_view head(reinterpret_cast<const char*>(buffer_ + blockStart_), size_t(end));
    Result<Http1ResponseHead> parsed = ParseHttp1ResponseHead(head, std::span<FieldLine>(slots_, size_t(slotCapacity_)));
    if (!parsed) return Fail(parsed.error());
    const uint64_t consumed = end - before;
    if (parsed->status == 101) return Fail(Error::InvalidStatusCode);  // no protocol switching
    if (parsed->status < 200) {
        held_ = 0;
        searchPosition_ = 0;
        return Http1Event{Http1Interim, consumed, {}};
    }
    Result<BodyFraming> framing =
        DecideBodyFraming(parsed->status, parsed->minor, noBody_ != 0, std::span<const FieldLine>(slots_, parsed->count));
    if (!framing) return Fail(framing.error());
    status_ = parsed->status;
    minor_ = parsed->minor;
    headCount_ = parsed->count;
    framing_ = *framing;
    blockStart_ = end;
    held_ = 0;
    searchPosition_ = 0;
    switch (framing_.kind) {
        case FramingLength:
            remaining_ = framing_.length;
            state_ = remaining_ ? ParseLengthBody : ParseDone;
            break;
        case FramingChunked: state_ = ParseChunkSize; break;
        case FramingUntilClose: state_ = ParseUntilClose; break;
        default: state_ = ParseDone; break;
    }
    return Http1Event{Http1Head, consumed, {}};
}

Result<uint64_t> Http1Exchange::FeedChunkSize(std::span<const uint8_t> input) {
    const void* hit = std::memchr(input.data(), '\n', input.size());
    const uint64_t lf = hit ? uint64_t(static_cast<const uint8_t*>(hit) - input.data()) : input.size();
    const uint64_t take = hit ? lf + 1 : input.size();
    // One bound however the line arrives: a line split over reads must fit in the buffer.
    if (held_ + take > Min(kChunkSizeLineMax + 1, BlockCapacity())) return Fail(Error::LengthOverBudget);
    std::span<const uint8_t> line;
    if (held_ > 0 || !hit) {
        std::memcpy(buffer_ + blockStart_ + held_, input.data(), size_t(take));
        held_ += take;
        if (!hit) return take;
        line = std::span<const uint8_t>(buffer_ + blockStart_, size_t(held_ - 1));
    } else {
        line = input.first(size_t(lf));
    }
    Result<uint64_t> size = ParseChunkSizeLine(line);
    if (!size) return Fail(size.error());
    held_ = 0;
    searchPosition_ = 0;
    if (*size == 0) {
        state_ = ParseTrailers;
    } else {
        remaining_ = *size;
        state_ = ParseChunkData;
    }
    return take;
}

Result<Http1Event> Http1Exchange::FeedTrailers(std::span<const uint8_t> input) {
    const uint64_t cap = BlockCapacity();
    const uint64_t before = held_;
    const uint64_t n = Min(input.size(), cap > held_ ? cap - held_ : 0);
    if (n) std::memcpy(buffer_ + blockStart_ + held_, input.data(), size_t(n));
    held_ += n;
    const uint8_t* block = buffer_ + blockStart_;
    uint64_t end = 0;
    if (held_ >= 1 && block[0] == '\n') {
        end = 1;
    } else if (held_ >= 2 && block[0] == '\r' && block[1] == '\n') {
        end = 2;
    } else if (held_ == 1 && block[0] == '\r') {
        return Http1Event{Http1Nothing, n, {}};
    } else {
        end = FindBlockEnd();
        if (end == 0) {
            if (held_ >= cap) return Fail(Error::HeaderBlockTooLarge);
            return Http1Event{Http1Nothing, n, {}};
        }
        const std::string_view text(reinterpret_cast<const char*>(block), size_t(end));
        Result<Http1FieldBlock> parsed =
            ParseHttp1FieldBlock(text, std::span<FieldLine>(slots_ + headCount_, size_t(slotCapacity_ - headCount_)));
        if (!parsed) return Fail(parsed.error());
        trailerCount_ = parsed->count;
    }
    state_ = ParseDone;
    return Http1Event{trailerCount_ ? Http1Trailers : Http1Complete, end - before, {}};
}

Result<Http1Event> Http1Exchange::Feed(std::span<const uint8_t> input) {
    uint64_t total = 0;
    Result<Http1Event> out = Http1Event{};
    for (;;) {
        const std::span<const uint8_t> in = input.subspan(size_t(total));
        switch (state_) {
            case ParseHead: {
                out = FeedHead(in);
                break;
            }
            case ParseLengthBody:
            case ParseChunkData: {
                const uint64_t n = Min(in.size(), remaining_);
                remaining_ -= n;
                if (remaining_ == 0) {
                    if (state_ == ParseLengthBody) {
                        state_ = ParseDone;
                    } else {
                        state_ = ParseChunkEnd;
                        lineEnds_ = 0;
                    }
                }
                out = n ? Http1Event{Http1Data, total + n, in.first(size_t(n))} : Http1Event{Http1Nothing, total, {}};
                if (n) sawBytes_ = 1;
                return out;
            }
            case ParseUntilClose:
                if (in.empty()) return Http1Event{Http1Nothing, total, {}};
                sawBytes_ = 1;
                return Http1Event{Http1Data, total + in.size(), in};
            case ParseChunkSize: {
                if (in.empty()) return Http1Event{Http1Nothing, total, {}};
                Result<uint64_t> took = FeedChunkSize(in);
                if (!took) return Fail(took.error());
                total += *took;
                sawBytes_ = 1;
                if (state_ == ParseChunkSize) return Http1Event{Http1Nothing, total, {}};
                continue;
            }
            case ParseChunkEnd: {
                size_t i = 0;
                while (lineEnds_ < 2 && i < in.size()) {
                    if (in[i] != (lineEnds_ == 0 ? '\r' : '\n')) return Fail(Error::InvalidChunk);
                    ++lineEnds_;
                    ++i;
                }
                total += i;
                if (lineEnds_ < 2) return Http1Event{Http1Nothing, total, {}};
                state_ = ParseChunkSize;
                continue;
            }
            case ParseTrailers: {
                out = FeedTrailers(in);
                break;
            }
            default: return Http1Event{Http1Complete, total, {}};
        }
        if (out) {
            out->consumed += total;
            if (out->consumed) sawBytes_ = 1;
        }
        return out;
    }
}

Result<Http1Event> Http1Exchange::EndOfInput() {
    if (state_ == ParseHead && held_ == 0) return Fail(Error::ConnectionClosed);
    if (state_ == ParseUntilClose || state_ == ParseDone) {
        state_ = ParseDone;
        return Http1Event{Http1Complete, 0, {}};
    }
    return Fail(Error::ResponseIncomplete);
}

Result<BodyFraming> DecideBodyFraming(uint16_t status, uint8_t minor, bool noBody, std::span<const FieldLine> fields) {
    bool haveLength = false, lengthField = false, close = false, keepAliveWord = false;
    bool coding = false, codingValid = true;
    uint32_t codingElements = 0;
    uint64_t length = 0;
    Error lengthError = Error::NoError;
    bool lengthFailed = false;
    for (const FieldLine& f : fields) {
        if (EqualsIgnoreAsciiCase(f.name, "content-length")) {
            lengthField = true;
            const Result<uint64_t> parsed = ParseContentLength(f.value);
            const uint64_t value = parsed ? *parsed : 0;
            if (!lengthFailed) {
                if (!parsed) {
                    lengthFailed = true;
                    lengthError = parsed.error();
                } else if (haveLength && value != length) {
                    lengthFailed = true;
                    lengthError = Error::ConflictingContentLength;
                } else {
                    haveLength = true;
                    length = value;
                }
            }
        } else if (EqualsIgnoreAsciiCase(f.name, "transfer-encoding")) {
            coding = true;
            ForEachElement(f.value, [&](std::string_view e) {
                ++codingElements;
                if (!EqualsIgnoreAsciiCase(e, "chunked")) codingValid = false;
            });
        } else if (EqualsIgnoreAsciiCase(f.name, "connection")) {
            ForEachElement(f.value, [&](std::string_view e) {
                if (EqualsIgnoreAsciiCase(e, "close")) close = true;
                if (EqualsIgnoreAsciiCase(e, "keep-alive")) keepAliveWord = true;
            });
        }
    }
    BodyFraming out;
    out.keepAlive = minor >= 1 ? !close : (keepAliveWord && !close);
    if (noBody || status == 204 || status == 304) {
        out.kind = FramingNone;
        return out;
    }
    if (coding) {
        if (!codingValid || codingElements != 1) return Fail(Error::InvalidTransferEncoding);
        out.kind = FramingChunked;
        if (lengthField || minor == 0) out.keepAlive = 0;
        return out;
    }
    if (lengthFailed) return Fail(lengthError);
    if (haveLength) {
        out.kind = FramingLength;
        out.length = length;
        return out;
    }
    out.kind = FramingUntilClose;
    out.keepAlive = 0;
    return out;
}

bool IsIdempotentMethod(std::string_view m) {
    return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" || m == "DELETE";
}

Status WriteHttp1Request(const OutgoingRequestLine& line, const RequestRecord* record, std::span<const FieldLine> extra,
                         std::span<const FieldLine> provided, TextWriter& scratch, OutgoingFieldList& list,
                         TextWriter& head) {
    Status s = BuildOutgoingFields(line, record, extra, provided, scratch, list);
    if (!s) return s;
    const uint64_t mark = head.used;
    s = Put(head, line.method);
    if (s) s = Put(head, " ");
    if (s) s = Put(head, line.path);
    if (s) s = Put(head, " HTTP/1.1\r\nHost: ");
    if (s) s = Put(head, line.authority);
    if (s) s = Put(head, "\r\nConnection: keep-alive\r\n");
    if (s && (line.bodyLength != 0 || MethodCarriesContent(line.method))) {
        s = Put(head, "Content-Length: ");
        if (s) s = WriteUnsignedDecimal(head, line.bodyLength);
        if (s) s = Put(head, "\r\n");
    }
    for (uint32_t i = 0; s && i < list.count; ++i) {
        s = Put(head, Http1FieldSpelling(list.entries[i]));
        if (s) s = Put(head, ": ");
        if (s) s = Put(head, list.entries[i].value);
        if (s) s = Put(head, "\r\n");
    }
    if (s) s = Put(head, "\r\n");
    if (!s) {
        head.used = mark;
        return Status::Fail(Error::BufferTooSmall);
    }
    return s;
}

}  // namespace Oskeldar::Brevanta::Http
