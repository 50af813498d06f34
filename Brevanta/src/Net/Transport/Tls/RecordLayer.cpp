#include "Net/Transport/Tls/RecordLayer.h"

#include <algorithm>
#include <cstring>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>
#include <openssl/ssl.h>

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;

namespace {

enum : uint8_t { TypeAlert = 21, TypeHandshake = 22, TypeApplicationData = 23 };
enum : uint8_t {
    AlertCloseNotify = 0,
    AlertUnexpectedMessage = 10,
    AlertBadRecordMac = 20,
    AlertRecordOverflow = 22,
    AlertIllegalParameter = 47,
    AlertDecodeError = 50,
    AlertInternalError = 80,
    AlertUserCanceled = 90,
};
constexpr uint8_t kKeyUpdate = 24;
constexpr uint32_t kPartialCapacity = kRecordHeader + kRecordMaxLength;
constexpr uint32_t kBatch = 32;

}  // namespace

bool SuiteDescription(uint16_t suite, uint8_t* cipher, uint8_t* hashLength) {
    switch (suite) {
    case 0x1301: *cipher = AeadAes128Gcm; *hashLength = 32; return true;
    case 0x1302: *cipher = AeadAes256Gcm; *hashLength = 48; return true;
    case 0x1303: *cipher = AeadChaCha20Poly1305; *hashLength = 32; return true;
    default: return false;
    }
}

bool HkdfExpandLabel(std::span<uint8_t> out, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> context) {
    uint8_t info[2 + 1 + 255 + 1 + 255];
    const size_t labelLength = 6 + label.size();
    if (labelLength > 255 || context.size() > 255 || out.size() > 0xFFFF) return false;
    size_t n = 0;
    info[n++] = uint8_t(out.size() >> 8);
    info[n++] = uint8_t(out.size());
    info[n++] = uint8_t(labelLength);
    std::memcpy(info + n, "tls13 ", 6);
    n += 6;
    std::memcpy(info + n, label.data(), label.size());
    n += label.size();
    info[n++] = uint8_t(context.size());
    if (!context.empty()) std::memcpy(info + n, context.data(), context.size());
    n += context.size();
    const EVP_MD* md = secret.size() == 48 ? EVP_sha384() : EVP_sha256();
    return HKDF_expand(out.data(), out.size(), md, secret.data(), secret.size(), info, n) == 1;
}

// A read position over up to 16 input spans.
struct TlsRecordLayer::Cursor {
    std::span<const std::span<const uint8_t>> spans;
    size_t index = 0;
    uint64_t offset = 0;
    uint64_t consumed = 0;

    explicit Cursor(std::span<const std::span<const uint8_t>> s) : spans(s) { Skip(); }
    void Skip() {
        while (index < spans.size() && offset >= spans[index].size()) {
            offset = 0;
            ++index;
        }
    }
    uint64_t Available() const {
        uint64_t n = 0;
        for (size_t i = index; i < spans.size(); ++i) n += spans[i].size() - (i == index ? offset : 0);
        return n;
    }
    uint32_t SpansWithData() const {
        uint32_t n = 0;
        for (size_t i = index; i < spans.size(); ++i) n += spans[i].size() > (i == index ? offset : 0);
        return n;
    }
    // Copies n bytes starting `skip` bytes ahead without moving.
    void Peek(uint64_t skip, uint8_t* out, uint64_t n) const {
        size_t i = index;
        uint64_t o = offset;
        while (n > 0 && i < spans.size()) {
            uint64_t left = spans[i].size() - o;
            if (skip >= left) {
                skip -= left;
                ++i;
                o = 0;
                continue;
            }
            o += skip;
            skip = 0;
            uint64_t take = std::min(n, spans[i].size() - o);
            std::memcpy(out, spans[i].data() + o, take);
            out += take;
            n -= take;
            o += take;
            if (o == spans[i].size()) {
                ++i;
                o = 0;
            }
        }
    }
    void Advance(uint64_t n) {
        consumed += n;
        while (n > 0 && index < spans.size()) {
            uint64_t take = std::min(n, spans[index].size() - offset);
            offset += take;
            n -= take;
            Skip();
        }
    }
};

Status TlsRecordLayer::Setup(uint16_t suite, std::span<const uint8_t> readSecret, std::span<const uint8_t> writeSecret,
                             uint64_t readSequence, uint64_t writeSequence) {
    Wipe();
    uint8_t cipher, hash;
    if (!SuiteDescription(suite, &cipher, &hash)) return Status::Fail(Error::NotInTable);
    if (readSecret.size() != hash || writeSecret.size() != hash) return Status::Fail(Error::AeadKeyLength);
    cipher_ = cipher;
    hashLength_ = hash;
    std::memcpy(read_.secret, readSecret.data(), hash);
    std::memcpy(write_.secret, writeSecret.data(), hash);
    if (!Derive(read_) || !Derive(write_)) {
        Wipe();
        return Status::Fail(Error::TlsLibraryFailure);
    }
    read_.sequence = readSequence;
    write_.sequence = writeSequence;
    installed_ = true;
    return Status::Ok();
}

bool TlsRecordLayer::Install(SSL* ssl) {
    bool ok = false;
    bssl::Span<const uint8_t> readSecret, writeSecret;
    if (ssl && !SSL_in_init(ssl) && SSL_version(ssl) == TLS1_3_VERSION && !SSL_is_dtls(ssl) && !SSL_has_pending(ssl) &&
        SSL_get_current_cipher(ssl)) {
        uint8_t c, h;
        const uint16_t suite = SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl));
        if (SuiteDescription(suite, &c, &h) && bssl::SSL_get_traffic_secrets(ssl, &readSecret, &writeSecret))
            ok = Setup(suite, {readSecret.data(), readSecret.size()}, {writeSecret.data(), writeSecret.size()},
                       SSL_get_read_sequence(ssl), SSL_get_write_sequence(ssl))
                     .IsOk();
    }
    if (!ok) ERR_clear_error();
    return ok;
}

bool TlsRecordLayer::Derive(RecordDirection& d) {
    uint8_t key[32];
    const size_t keyLength = cipher_ == AeadAes128Gcm ? 16 : 32;
    std::span<const uint8_t> secret(d.secret, hashLength_);
    bool ok = HkdfExpandLabel({key, keyLength}, secret, "key", {}) && HkdfExpandLabel({d.iv, 12}, secret, "iv", {}) &&
              d.key.Init(cipher_, {key, keyLength}).IsOk();
    OPENSSL_cleanse(key, sizeof key);
    d.sequence = 0;
    return ok;
}

bool TlsRecordLayer::Update(RecordDirection& d) {
    uint8_t next[48];
    bool ok = HkdfExpandLabel({next, hashLength_}, {d.secret, hashLength_}, "traffic upd", {});
    OPENSSL_cleanse(d.secret, sizeof d.secret);
    std::memcpy(d.secret, next, hashLength_);
    OPENSSL_cleanse(next, sizeof next);
    return ok && Derive(d);
}

void TlsRecordLayer::Nonce(const RecordDirection& d, uint8_t out[12]) const {
    std::memcpy(out, d.iv, 12);
    for (int i = 0; i < 8; ++i) out[4 + i] ^= uint8_t(d.sequence >> (56 - 8 * i));
}

void TlsRecordLayer::Fail(Error error, uint8_t alert, RecordOutput& sendBack, bool sendAlert) {
    if (failed_) return;
    failed_ = true;
    error_ = error;
    alert_ = alert;
    if (sendAlert && sendBack.data && sendBack.used <= sendBack.capacity) {
        const uint8_t body[2] = {2, alert};
        sendBack.used += SealOne(TypeAlert, body, {sendBack.data + sendBack.used, sendBack.capacity - sendBack.used});
    }
}

uint64_t TlsRecordLayer::SealOne(uint8_t contentType, std::span<const uint8_t> payload, std::span<uint8_t> output) {
    if (!installed_ || output.size() < payload.size() + kRecordOverhead) return 0;
    const uint32_t length = uint32_t(payload.size()) + 17;
    uint8_t* h = output.data();
    h[0] = TypeApplicationData;
    h[1] = 3;
    h[2] = 3;
    h[3] = uint8_t(length >> 8);
    h[4] = uint8_t(length);
    uint8_t nonce[12];
    Nonce(write_, nonce);
    const uint8_t* nonces[1] = {nonce};
    const std::span<const uint8_t> ads[1] = {{h, kRecordHeader}};
    const std::span<const uint8_t> inputs[1] = {payload};
    const std::span<uint8_t> outputs[1] = {{h + kRecordHeader, length}};
    const uint8_t extras[1] = {contentType};
    if (!write_.key.SealRecords(nonces, ads, inputs, outputs, extras)) return 0;
    ++write_.sequence;
    return kRecordHeader + length;
}

RecordWriteResult TlsRecordLayer::Write(std::span<const uint8_t> plaintext, std::span<uint8_t> output) {
    RecordWriteResult r;
    if (!installed_ || failed_) return r;
    uint8_t nonceStore[kBatch][12];
    const uint8_t* nonces[kBatch];
    std::span<const uint8_t> ads[kBatch], inputs[kBatch];
    std::span<uint8_t> outputs[kBatch];
    uint8_t extras[kBatch];
    uint32_t queued = 0;
    auto flush = [&]() -> bool {
        if (queued == 0) return true;
        bool ok = write_.key
                      .SealRecords({nonces, queued}, {ads, queued}, {inputs, queued}, {outputs, queued}, {extras, queued})
                      .IsOk();
        queued = 0;
        return ok;
    };
    uint64_t written = 0, used = 0;
    while (written < plaintext.size() && output.size() - used >= kRecordOverhead + 1) {
        const uint64_t content =
            std::min<uint64_t>({plaintext.size() - written, output.size() - used - kRecordOverhead, kRecordMaxContent});
        const uint32_t length = uint32_t(content) + 17;
        uint8_t* h = output.data() + used;
        h[0] = TypeApplicationData;
        h[1] = 3;
        h[2] = 3;
        h[3] = uint8_t(length >> 8);
        h[4] = uint8_t(length);
        Nonce(write_, nonceStore[queued]);
        ++write_.sequence;
        nonces[queued] = nonceStore[queued];
        ads[queued] = {h, kRecordHeader};
        inputs[queued] = plaintext.subspan(written, content);
        outputs[queued] = {h + kRecordHeader, length};
        extras[queued] = TypeApplicationData;
        ++queued;
        written += content;
        used += kRecordHeader + length;
        if (queued == kBatch && !flush()) return RecordWriteResult{};
    }
    if (!flush()) return RecordWriteResult{};
    r.consumed = written;
    r.produced = used;
    return r;
}

bool TlsRecordLayer::GrowHandshake(uint64_t need) {
    if (need <= handshakeCapacity_) return true;
    uint64_t cap = std::max<uint64_t>(need, handshakeCapacity_ ? uint64_t(handshakeCapacity_) * 2 : 1024);
    cap = std::min<uint64_t>(cap, kMaxHandshakeMessage + kRecordMaxContent);
    if (cap < need) return false;
    void* p = OPENSSL_realloc(handshake_, cap);
    if (!p) return false;
    handshake_ = static_cast<uint8_t*>(p);
    handshakeCapacity_ = uint32_t(cap);
    return true;
}

void TlsRecordLayer::ProcessHandshake(RecordReadResult& r, RecordOutput& sendBack, PostHandshakeHandler handler,
                                      void* context) {
    while (!failed_ && handshakeFill_ >= 4) {
        const uint32_t bodyLength = uint32_t(handshake_[1]) << 16 | uint32_t(handshake_[2]) << 8 | handshake_[3];
        const uint64_t messageLength = 4 + uint64_t(bodyLength);
        if (messageLength > kMaxHandshakeMessage) {
            Fail(Error::TlsBadRecord, AlertIllegalParameter, sendBack, true);
            return;
        }
        if (handshakeFill_ < messageLength) {
            if (!GrowHandshake(messageLength)) Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
            return;
        }
        std::span<const uint8_t> message(handshake_, messageLength);
        if (handshake_[0] == kKeyUpdate) {
            if (bodyLength != 1 || handshake_[4] > 1) {
                Fail(Error::TlsBadRecord, AlertDecodeError, sendBack, true);
                return;
            }
            if (handshakeFill_ > messageLength || keyUpdates_ >= kMaxKeyUpdatesInARow) {
                Fail(Error::TlsBadRecord, AlertUnexpectedMessage, sendBack, true);
                return;
            }
            ++keyUpdates_;
            const bool requested = handshake_[4] == 1;
            if (!Update(read_)) {
                Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
                return;
            }
            if (requested) {
                const uint8_t answer[5] = {kKeyUpdate, 0, 0, 1, 0};
                uint64_t n = 0;
                if (sendBack.data && sendBack.used <= sendBack.capacity)
                    n = SealOne(TypeHandshake, answer, {sendBack.data + sendBack.used, sendBack.capacity - sendBack.used});
                if (n == 0) {
                    Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
                    return;
                }
                sendBack.used += n;
                if (!Update(write_)) {
                    Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
                    return;
                }
            }
        } else {
            uint8_t alert = handler ? handler(context, message) : 0;
            ERR_clear_error();
            if (alert != 0) {
                Fail(Error::TlsBadRecord, alert, sendBack, true);
                return;
            }
        }
        std::memmove(handshake_, handshake_ + messageLength, handshakeFill_ - messageLength);
        handshakeFill_ -= uint32_t(messageLength);
    }
}

void TlsRecordLayer::HandleContent(uint8_t type, uint32_t contentLength, uint8_t* outPart, uint32_t outLength,
                                   RecordReadResult& r, RecordOutput& sendBack, PostHandshakeHandler handler,
                                   void* context) {
    auto byteAt = [&](uint32_t i) { return i < outLength ? outPart[i] : overflow_[i - outLength]; };
    if (handshakeFill_ > 0 && type != TypeHandshake) {
        Fail(Error::TlsBadRecord, AlertUnexpectedMessage, sendBack, true);
        return;
    }
    switch (type) {
    case TypeApplicationData:
        keyUpdates_ = 0;
        r.produced += std::min(contentLength, outLength);
        if (contentLength > outLength) {
            overflowOffset_ = 0;
            overflowPending_ = contentLength - outLength;
        }
        return;
    case TypeHandshake: {
        // The 4-byte header of the message under way tells how long it may grow.
        if (!GrowHandshake(uint64_t(handshakeFill_) + contentLength)) {
            Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
            return;
        }
        for (uint32_t i = 0; i < contentLength; ++i) handshake_[handshakeFill_ + i] = byteAt(i);
        handshakeFill_ += contentLength;
        ProcessHandshake(r, sendBack, handler, context);
        return;
    }
    case TypeAlert: {
        if (contentLength != 2) {
            Fail(Error::TlsBadRecord, AlertDecodeError, sendBack, true);
            return;
        }
        const uint8_t description = byteAt(1);
        if (description == AlertCloseNotify)
            closed_ = true;
        else if (description != AlertUserCanceled)
            Fail(Error::TlsAlertReceived, description, sendBack, false);
        return;
    }
    default: Fail(Error::TlsBadRecord, AlertUnexpectedMessage, sendBack, true); return;
    }
}

bool TlsRecordLayer::OpenRecord(Cursor& in, uint32_t length, std::span<uint8_t> plaintext, RecordReadResult& r,
                                RecordOutput& sendBack, PostHandshakeHandler handler, void* context) {
    const uint32_t inner = length - kAeadTagLength;
    const uint64_t room = plaintext.size() - r.produced;
    if (room == 0) return false;
    if (r.produced > 0 && room + 1 < inner) return false;
    const uint32_t outLength = uint32_t(std::min<uint64_t>(inner, room));
    uint8_t* out = plaintext.data() + r.produced;
    if (inner > outLength && !overflow_) {
        overflow_ = static_cast<uint8_t*>(OPENSSL_malloc(kRecordMaxLength));
        if (!overflow_) {
            Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
            return true;
        }
    }
    uint8_t header[kRecordHeader], tag[kAeadTagLength];
    in.Peek(0, header, kRecordHeader);
    in.Peek(kRecordHeader + inner, tag, kAeadTagLength);

    // Pieces: input spans in order, each split where the output part ends.
    AeadPiece pieces[2 * kRecordMaxInputs + 2];
    uint32_t count = 0;
    uint64_t skip = kRecordHeader, left = inner, mapped = 0;
    for (size_t i = in.index; i < in.spans.size() && left > 0; ++i) {
        uint64_t o = i == in.index ? in.offset : 0;
        uint64_t avail = in.spans[i].size() - o;
        if (skip >= avail) {
            skip -= avail;
            continue;
        }
        o += skip;
        avail -= skip;
        skip = 0;
        uint64_t take = std::min(avail, left);
        const uint8_t* src = in.spans[i].data() + o;
        while (take > 0) {
            uint8_t* dst;
            uint64_t n;
            if (mapped < outLength) {
                dst = out + mapped;
                n = std::min<uint64_t>(take, outLength - mapped);
            } else {
                dst = overflow_ + (mapped - outLength);
                n = take;
            }
            pieces[count++] = AeadPiece{src, dst, n};
            src += n;
            take -= n;
            left -= n;
            mapped += n;
        }
    }
    uint8_t nonce[12];
    Nonce(read_, nonce);
    if (!read_.key.OpenScatter({pieces, count}, nonce, tag, {header, kRecordHeader})) {
        Fail(Error::TlsBadRecord, AlertBadRecordMac, sendBack, true);
        return true;
    }
    ++read_.sequence;
    in.Advance(kRecordHeader + length);

    auto byteAt = [&](uint32_t i) { return i < outLength ? out[i] : overflow_[i - outLength]; };
    int64_t typeAt = int64_t(inner) - 1;
    while (typeAt >= 0 && byteAt(uint32_t(typeAt)) == 0) --typeAt;
    if (typeAt < 0) {
        Fail(Error::TlsBadRecord, AlertUnexpectedMessage, sendBack, true);
        return true;
    }
    const uint32_t contentLength = uint32_t(typeAt);
    if (contentLength > kRecordMaxContent) {
        Fail(Error::TlsBadRecord, AlertRecordOverflow, sendBack, true);
        return true;
    }
    HandleContent(byteAt(uint32_t(typeAt)), contentLength, out, outLength, r, sendBack, handler, context);
    return true;
}

RecordReadResult TlsRecordLayer::Read(std::span<const std::span<const uint8_t>> inputs, std::span<uint8_t> plaintext,
                                      RecordOutput& sendBack, PostHandshakeHandler handler, void* context) {
    RecordReadResult r;
    const uint64_t sendStart = sendBack.used;
    auto finish = [&](Cursor& c) {
        r.consumed = c.consumed;
        r.sentBack = sendBack.used - sendStart;
        r.closed = closed_;
        r.failed = failed_;
        r.error = error_;
        r.alert = alert_;
        return r;
    };
    if (inputs.size() > kRecordMaxInputs) inputs = inputs.first(kRecordMaxInputs);
    Cursor in(inputs);
    if (!installed_ || failed_ || closed_) return finish(in);

    // 1. Plaintext of an earlier record that did not fit.
    if (overflowPending_ > 0) {
        uint64_t n = std::min<uint64_t>(overflowPending_, plaintext.size());
        std::memcpy(plaintext.data(), overflow_ + overflowOffset_, n);
        overflowOffset_ += uint32_t(n);
        overflowPending_ -= uint32_t(n);
        r.produced = n;
        if (overflowPending_ > 0) return finish(in);
    }

    auto checkHeader = [&](const uint8_t* h, uint32_t* length) {
        *length = uint32_t(h[3]) << 8 | h[4];
        if (h[0] != TypeApplicationData)
            Fail(Error::TlsBadRecord, AlertUnexpectedMessage, sendBack, true);
        else if (*length > kRecordMaxLength)
            Fail(Error::TlsBadRecord, AlertRecordOverflow, sendBack, true);
        else if (*length <= kAeadTagLength)
            Fail(Error::TlsBadRecord, AlertBadRecordMac, sendBack, true);
        return !failed_;
    };

    // 2. A record that arrived spread over too many chunks, completed from the input.
    if (partialFill_ > 0) {
        if (partialFill_ < kRecordHeader) {
            uint64_t n = std::min<uint64_t>(kRecordHeader - partialFill_, in.Available());
            in.Peek(0, partial_ + partialFill_, n);
            in.Advance(n);
            partialFill_ += uint32_t(n);
            if (partialFill_ < kRecordHeader) return finish(in);
        }
        uint32_t length;
        if (!checkHeader(partial_, &length)) return finish(in);
        const uint32_t total = kRecordHeader + length;
        uint64_t n = std::min<uint64_t>(total - partialFill_, in.Available());
        in.Peek(0, partial_ + partialFill_, n);
        in.Advance(n);
        partialFill_ += uint32_t(n);
        if (partialFill_ < total) return finish(in);
        const std::span<const uint8_t> whole[1] = {{partial_, total}};
        Cursor pc(whole);
        if (!OpenRecord(pc, length, plaintext, r, sendBack, handler, context)) return finish(in);
        partialFill_ = 0;
    }

    // 3. Whole records straight from the input.
    while (!failed_ && !closed_ && overflowPending_ == 0 && in.Available() >= kRecordHeader) {
        uint8_t h[kRecordHeader];
        in.Peek(0, h, kRecordHeader);
        uint32_t length;
        if (!checkHeader(h, &length)) break;
        if (in.Available() < kRecordHeader + uint64_t(length)) {
            if (in.SpansWithData() >= kRecordCopyAtSpans) {
                if (!partial_) partial_ = static_cast<uint8_t*>(OPENSSL_malloc(kPartialCapacity));
                if (!partial_) {
                    Fail(Error::TlsLibraryFailure, AlertInternalError, sendBack, true);
                    break;
                }
                uint64_t n = in.Available();
                in.Peek(0, partial_, n);
                in.Advance(n);
                partialFill_ = uint32_t(n);
            }
            break;
        }
        if (!OpenRecord(in, length, plaintext, r, sendBack, handler, context)) break;
    }
    return finish(in);
}

void TlsRecordLayer::Wipe() {
    OPENSSL_cleanse(read_.secret, sizeof read_.secret);
    OPENSSL_cleanse(write_.secret, sizeof write_.secret);
    OPENSSL_cleanse(read_.iv, sizeof read_.iv);
    OPENSSL_cleanse(write_.iv, sizeof write_.iv);
    read_.key.Reset();
    write_.key.Reset();
    read_.sequence = write_.sequence = 0;
    if (handshake_) OPENSSL_free(handshake_);
    if (overflow_) OPENSSL_free(overflow_);
    if (partial_) OPENSSL_free(partial_);
    handshake_ = overflow_ = partial_ = nullptr;
    handshakeFill_ = handshakeCapacity_ = 0;
    overflowOffset_ = overflowPending_ = 0;
    partialFill_ = 0;
    keyUpdates_ = 0;
    installed_ = failed_ = closed_ = false;
    error_ = Error::NoError;
    alert_ = 0;
}

}  // namespace Oskeldar::Brevanta::Net
