// Content decoders: coding lists, stage order, budgets, output modes, trailing bytes,
// a differential run against the libraries' encoders, and the decoders' own heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // frame header reading
#include "Encoders.h"
#include "Net/Cache/ContentDecoders.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using namespace TestEncoders;

// Each test makes one set of decoders and runs many bodies through it. That works because Begin
// resets everything, including a failure that an earlier body left behind.
ContentDecodersOwner MakeDecoders() {
    auto r = ContentDecoders::Create(Quorvane::VirtualMemoryBackend());
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

// Decodes the whole body in one call into a buffer of `capacity` bytes.
struct Outcome {
    Error error = Error::NoError;  // NoError: no error
    // Empty when Begin or Decode failed. When only Finish failed, it still holds the bytes decoded
    // up to that point.
    Bytes out;
    bool finished = false;
};

// One Begin, Decode, Finish into the caller's buffer, allocating nothing itself.
struct Pass {
    Error error = Error::NoError;  // NoError: no error
    bool decoded = false;                  // Decode succeeded (Finish may still have failed)
    DecodeProgress progress{};
};
// Reports the error of the first step that fails and skips the steps after it. The window limit
// test calls this between two readings of the process heap, so nothing that allocates may be added
// here.
Pass DecodeInto(ContentDecoders& d, std::span<const uint8_t> codings, std::span<const uint8_t> body,
                std::span<uint8_t> out, DecoderBudgets budgets = {}, DecoderOutputMode mode = DecoderOutputMode::Any) {
    Pass p;
    Core::Status b = d.Begin(codings, mode, budgets);
    if (!b) {
        p.error = b.code;
        return p;
    }
    auto r = d.Decode(body, out);
    if (!r) {
        p.error = r.error();
        return p;
    }
    p.decoded = true;
    p.progress = *r;
    // A body that stops early can pass Decode, which only reports progress, and be caught here.
    // The single byte 0x78 in the deflate test is such a case: Decode accepts it and Finish
    // returns Truncated.
    Core::Status f = d.Finish();
    if (!f) p.error = f.code;
    return p;
}

Outcome DecodeAll(ContentDecoders& d, std::span<const uint8_t> codings, const Bytes& body, size_t capacity,
                  DecoderBudgets budgets = {}, DecoderOutputMode mode = DecoderOutputMode::Any) {
    Outcome o;
    // The buffer gets its full capacity before decoding and is cut to the produced length
    // afterwards, so tests can compare it with the expected body directly.
    o.out.resize(capacity);
    const Pass p = DecodeInto(d, codings, body, o.out, budgets, mode);
    o.error = p.error;
    if (!p.decoded) {
        o.out.clear();
        return o;
    }
    o.out.resize(p.progress.produced);
    o.finished = p.progress.finished;
    return o;
}

std::vector<Http::FieldLine> ContentDecodersFields(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<Http::FieldLine> v;
    for (auto& p : list) v.push_back({p.first, p.second});
    return v;
}

// Names ignore case, empty list members are skipped, and several fields are read as one list in
// order. The limit is on the joined list: 4 + 4 codings pass and 5 + 4 fail. An identity coding
// stays in the list as 9. The compress coding parses to 3 here and is only refused by Begin.
TEST(ParseContentEncoding, Cases) {
    const std::string token33(33, 'a'), token32(32, 'a');
    struct Case {
        std::vector<Http::FieldLine> fields;
        Error error;  // NoError: success
        std::vector<uint8_t> ids;
    } cases[] = {
        {ContentDecodersFields({{"Content-Encoding", " GZIP , ,br"}}), Error::NoError, {8, 2}},
        {ContentDecodersFields({{"content-encoding", "gzip"}, {"x", "br"}, {"CONTENT-ENCODING", "zstd"}}), Error::NoError,
         {8, 13}},
        {ContentDecodersFields({{"content-encoding", ""}, {"content-encoding", "identity"}}), Error::NoError, {9}},
        {ContentDecodersFields({{"content-encoding", "\tdeflate\t,x-gzip"}}), Error::NoError, {6, 12}},
        {ContentDecodersFields({{"content-encoding", "compress"}}), Error::NoError, {3}},
        {ContentDecodersFields({{"content-encoding", "gzip, frobnicate"}}), Error::ContentCodingUnsupported, {}},
        {ContentDecodersFields({{"content-encoding", token33.c_str()}}), Error::ContentCodingUnsupported, {}},
        {ContentDecodersFields({{"content-encoding", token32.c_str()}}), Error::ContentCodingUnsupported, {}},
        {ContentDecodersFields({{"content-encoding", "br,br,br,br"}, {"content-encoding", "gzip,gzip,gzip,gzip"}}),
         Error::NoError, {2, 2, 2, 2, 8, 8, 8, 8}},
        {ContentDecodersFields({{"content-encoding", "br,br,br,br,br"}, {"content-encoding", "gzip,gzip,gzip,gzip"}}),
         Error::CountOverBudget, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto r = ParseContentEncoding(cases[i].fields);
        // The assert and the continue keep the checks below from reading ids out of a failed
        // result.
        if (cases[i].error != Error::NoError) {
            ASSERT_FALSE(r.has_value()) << i;
            EXPECT_EQ(r.error(), cases[i].error) << i;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << i;
        EXPECT_EQ(std::vector<uint8_t>(r->ids, r->ids + r->count), cases[i].ids) << i;
    }
}

TEST(ContentDecoders, StageOrderAndKinds) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body = Text("stage order matters: gzip applied first, brotli last");
    // A field listing gzip then br: the sender gzipped, then brotli-compressed.
    const Bytes wire = Brotli(Deflate(body, Wrap::Gzip));
    // Codings are passed in header order, the order in which the sender applied them. Decoding has
    // to undo them from the back: brotli (2) first, then gzip (8).
    const uint8_t gzipBr[] = {8, 2};
    Outcome o = DecodeAll(*d, gzipBr, wire, 1000);
    EXPECT_EQ(o.error, Error::NoError);
    EXPECT_EQ(o.out, body);
    EXPECT_TRUE(o.finished);
    // The other order does not decode.
    const uint8_t brGzip[] = {2, 8};
    EXPECT_NE(DecodeAll(*d, brGzip, wire, 1000).error, Error::NoError);

    struct BeginCase {
        // Two codings that need the same library cannot be chained, so {8, 8}, {6, 12} and {13,
        // 13} are over the count, while {13, 2, 8} uses each library once. Identity (9) takes up
        // no stage and may be repeated. Ids 3 and 11 are in the table but have no decoder; 0 and
        // 14 lie outside it.
        std::vector<uint8_t> codings;
        Error error;
    } begins[] = {{{8, 8}, Error::CountOverBudget},  {{6, 12}, Error::CountOverBudget},
                  {{13, 13}, Error::CountOverBudget}, {{3}, Error::ContentCodingUnsupported},
                  {{11}, Error::ContentCodingUnsupported}, {{0}, Error::IndexOutOfTable},
                  {{14}, Error::IndexOutOfTable}, {{13, 2, 8}, Error::NoError},
                  {{9, 9, 8, 9}, Error::NoError}};
    for (const BeginCase& c : begins) {
        Core::Status s = d->Begin(c.codings, DecoderOutputMode::Any, {});
        if (c.error == Error::NoError) {
            EXPECT_TRUE(s.IsOk());
        } else {
            EXPECT_EQ(s, Core::Status::Fail(c.error)) << int(c.codings[0]);
            // The failure sticks until the next Begin.
            uint8_t out[4];
            // Even a call with no input has to return the error from Begin, so a caller that
            // ignores Begin's status cannot go on to decode with half-built stages.
            auto r = d->Decode({}, out);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Plain bytes carry no end mark, so finished stays false even after the last byte. The caller has
// to know the length from elsewhere, and Finish accepts a stop at any point.
TEST(ContentDecoders, IdentityCopiesAndNeverFinishes) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body = Text("plain bytes, no coding at all");
    for (std::vector<uint8_t> codings : {std::vector<uint8_t>{}, std::vector<uint8_t>{9}, std::vector<uint8_t>{9, 9}}) {
        ASSERT_TRUE(d->Begin(codings, DecoderOutputMode::Any, {}).IsOk());
        Bytes out(body.size());
        // Ten bytes go in but there is room for four, so four are consumed. The other six are not
        // kept by the decoder; the caller passes them again, which is why the next call starts at
        // offset 4.
        auto a = d->Decode(std::span(body).first(10), std::span(out).first(4));
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->consumed, 4u);
        EXPECT_EQ(a->produced, 4u);
        EXPECT_FALSE(a->finished);
        auto b = d->Decode(std::span(body).subspan(4), std::span(out).subspan(4));
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->consumed, body.size() - 4);
        EXPECT_FALSE(b->finished);
        EXPECT_EQ(out, body);
        EXPECT_TRUE(d->Finish().IsOk());
    }
}

TEST(ContentDecoders, DeflateWrappersTruncationAndEmptyBodies) {
    ContentDecodersOwner d = MakeDecoders();
    // Dereferencing the temporary pointer gives RandomBody a generator it can advance, which a
    // plain temporary would not. The seed is fixed, so the body is the same on each run.
    const Bytes body = RandomBody(*std::make_unique<std::mt19937_64>(7), 5000, true);
    const uint8_t deflate[] = {6};
    const Bytes zlib = Deflate(body, Wrap::Zlib);
    // 0x78 0x9C is a real zlib header: read as one number it is 30876 = 31 * 996, and zlib
    // requires a multiple of 31. The asserts make sure the sniffing below is tested on a wrapped
    // stream and not on two raw ones.
    ASSERT_EQ(zlib[0], 0x78);
    ASSERT_EQ(zlib[1], 0x9C);
    for (const Bytes& wire : {zlib, Deflate(body, Wrap::Raw)}) {
        Outcome o = DecodeAll(*d, deflate, wire, body.size() + 10);
        EXPECT_EQ(o.error, Error::NoError);
        EXPECT_EQ(o.out, body);
        EXPECT_TRUE(o.finished);
    }
    // The sniffed header split over two calls.
    ASSERT_TRUE(d->Begin(deflate, DecoderOutputMode::Any, {}).IsOk());
    Bytes out(body.size());
    // One byte is too little to tell zlib from raw deflate, yet it is reported as consumed. The
    // decoder must remember it, because the caller will not pass it again.
    auto a = d->Decode(std::span(zlib).first(1), out);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->consumed, 1u);
    auto b = d->Decode(std::span(zlib).subspan(1), out);
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->finished);
    EXPECT_EQ(out, body);

    // One byte has arrived and the wrapper is still undecided. That must end as Truncated and not
    // be taken for the empty body allowed below.
    Outcome one = DecodeAll(*d, deflate, Bytes{0x78}, 100);
    EXPECT_EQ(one.error, Error::Truncated);
    const uint8_t gzip[] = {8};
    Bytes cut = Deflate(body, Wrap::Gzip);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(DecodeAll(*d, gzip, cut, body.size()).error, Error::Truncated);
    // An empty body under any coding is no error.
    for (uint8_t c : {2, 6, 8, 12, 13}) {
        const uint8_t codings[] = {c};
        Outcome e = DecodeAll(*d, codings, {}, 16);
        EXPECT_EQ(e.error, Error::NoError) << int(c);
        EXPECT_TRUE(e.out.empty());
    }
    Bytes garbage = Deflate(body, Wrap::Gzip);
    // Offsets 12 and 13 lie behind gzip's ten fixed header bytes, so the magic stays intact and
    // the damage has to be found further in. The output has twice the room needed, so a lack of
    // space cannot hide the error.
    garbage[12] ^= 0xFF;
    garbage[13] ^= 0x55;
    EXPECT_EQ(DecodeAll(*d, gzip, garbage, body.size() * 2).error, Error::ContentCorrupt);
}

TEST(ContentDecoders, DecodedBudgetIsExact) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body(3000, 'x');
    // The numbers are the limit on decoded bytes, the ratio of decoded to encoded bytes, and the
    // grace below which the ratio is not checked. With a grace of 1 MiB the ratio plays no part
    // for 3000 bytes, so only the first number is tested.
    const DecoderBudgets exact{3000, 1024, 1048576};
    const DecoderBudgets under{2999, 1024, 1048576};
    const uint8_t none[] = {9};
    const uint8_t gzip[] = {8};
    const uint8_t zstd[] = {13};
    const uint8_t br[] = {2};
    for (auto codings : {std::span<const uint8_t>(none), std::span<const uint8_t>(gzip), std::span<const uint8_t>(zstd),
                         std::span<const uint8_t>(br)}) {
        const Bytes wire = codings[0] == 8 ? Deflate(body, Wrap::Gzip)
                           : codings[0] == 13 ? Zstd(body)
                           : codings[0] == 2  ? Brotli(body)
                                              : body;
        Outcome ok = DecodeAll(*d, codings, wire, 10000, exact);
        EXPECT_EQ(ok.error, Error::NoError) << int(codings[0]);
        EXPECT_EQ(ok.out, body);
        // One byte over the budget is an error and not a shortened body. The buffer has room for
        // 10,000 bytes, so the budget is what stops the decoding, for identity as well as for the
        // three libraries.
        EXPECT_EQ(DecodeAll(*d, codings, wire, 10000, under).error, Error::DecodedContentOverBudget) << int(codings[0]);
    }
}

// A zstd skippable frame of `size` bytes (magic 0x184D2A50, 32-bit length): it pads the
// encoded side without adding decoded bytes.
Bytes Skippable(size_t size) {
    // The frame header takes 8 bytes, so size must be at least 8, or the length below would wrap
    // around.
    Bytes b(size, 0);
    const uint32_t magic = 0x184D2A50, length = uint32_t(size - 8);
    std::memcpy(b.data(), &magic, 4);
    std::memcpy(b.data() + 4, &length, 4);
    return b;
}

// The default budgets allow 1024 decoded bytes for each encoded one, checked only past 1,048,576
// decoded bytes. So 1000 encoded bytes may give exactly that many, but for one more byte 1024 *
// 1024 = 1,048,576 is still too little and 1025 * 1024 = 1,049,600 is enough.
TEST(ContentDecoders, RatioAfterGrace) {
    ContentDecodersOwner d = MakeDecoders();
    const uint8_t zstd[] = {13};
    struct Case {
        size_t encoded;
        size_t decoded;
        Error error;
    } cases[] = {{1000, 1048576, Error::NoError},
                 {1000, 1048577, Error::ContentRatioOverBudget},
                 {1024, 1048577, Error::ContentRatioOverBudget},
                 {1025, 1048577, Error::NoError}};
    for (const Case& c : cases) {
        // The zeros are packed at a high level so that the frame stays well below the wanted
        // encoded size and leaves space for the padding frame with its 8-byte header.
        const Bytes frame = Zstd(Bytes(c.decoded, 0), 19);
        ASSERT_LT(frame.size() + 8, c.encoded);
        Bytes wire = Skippable(c.encoded - frame.size());
        wire.insert(wire.end(), frame.begin(), frame.end());
        ASSERT_EQ(wire.size(), c.encoded);
        Outcome o = DecodeAll(*d, zstd, wire, 2 << 20);
        EXPECT_EQ(o.error, c.error) << c.encoded << " " << c.decoded;
        if (c.error == Error::NoError) {
            EXPECT_EQ(o.out.size(), c.decoded);
        }
    }
    // Ratio 0: nothing past the grace.
    const Bytes small = Zstd(Bytes(101, 1));
    // With ratio 0, output past the grace is over budget whatever the input size: 101 bytes fail
    // with a grace of 100 and pass with a grace of 101.
    EXPECT_EQ(DecodeAll(*d, zstd, small, 1000, {1 << 20, 0, 100}).error, Error::ContentRatioOverBudget);
    EXPECT_EQ(DecodeAll(*d, zstd, small, 1000, {1 << 20, 0, 101}).error, Error::NoError);
}

TEST(ContentDecoders, ContinuousOutputMustNotMove) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body = RandomBody(*std::make_unique<std::mt19937_64>(3), 20000, true);
    const Bytes wire = Deflate(body, Wrap::Gzip);
    const uint8_t gzip[] = {8};
    ASSERT_TRUE(d->Begin(gzip, DecoderOutputMode::Continuous, {}).IsOk());
    Bytes out(body.size() + 100);
    // The small output is certain to be filled, which the assert on 50 confirms. From then on the
    // one right place for the next span is offset 50.
    auto a = d->Decode(std::span(wire).first(2000), std::span(out).first(50));
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->produced, 50u);
    // A span that starts anywhere but base + produced breaks the contract, for good.
    auto b = d->Decode(std::span(wire).subspan(a->consumed), std::span(out).subspan(51));
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), Error::StableOutputMoved);
    // This span is the right one, yet the call still fails: the error from the moved span sticks,
    // and Finish reports it too.
    auto c = d->Decode(std::span(wire).subspan(a->consumed), std::span(out).subspan(50));
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), Error::StableOutputMoved);
    EXPECT_EQ(d->Finish(), Core::Status::Fail(Error::StableOutputMoved));
    // Begin clears it; the rightful continuation works, with a longer span each time.
    ASSERT_TRUE(d->Begin(gzip, DecoderOutputMode::Continuous, {}).IsOk());
    uint64_t in = 0, produced = 0;
    size_t step = 1;
    bool finished = false;
    while (!finished) {
        // The input comes in pieces of at most 97 bytes and the output spans grow by 37 bytes a
        // call. In Continuous mode the end of the span may move; only its start is bound to the
        // bytes produced so far.
        const size_t inLen = std::min(wire.size() - in, size_t(97));
        const size_t outLen = std::min(out.size() - produced, step++ * 37);
        auto r = d->Decode(std::span(wire).subspan(in, inLen), std::span(out).subspan(produced, outLen));
        ASSERT_TRUE(r.has_value());
        in += r->consumed;
        produced += r->produced;
        finished = r->finished;
    }
    // The buffer is 100 bytes longer than the body, so only the produced part is compared.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + produced), body);
    // FixedBuffer: the end of the span may not change either.
    ASSERT_TRUE(d->Begin(gzip, DecoderOutputMode::FixedBuffer, {}).IsOk());
    auto f = d->Decode(std::span(wire).first(100), out);
    ASSERT_TRUE(f.has_value());
    // The start is right here and only the end is one byte short, which Continuous mode would
    // accept.
    auto g = d->Decode(std::span(wire).subspan(f->consumed),
                       std::span(out).subspan(f->produced, out.size() - f->produced - 1));
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), Error::StableOutputMoved);
}

// Two limits can stop a FixedBuffer decode, and the error must name the right one. A caller that
// answers BufferTooSmall with a larger buffer would never get past a budget. The first call has
// room for 100,000 bytes with a budget of 1000, the second has room for 1000 with the default
// budgets.
TEST(ContentDecoders, FixedBufferZstdWindowCutByBudget) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body = RandomBody(*std::make_unique<std::mt19937_64>(5), 50000, false);
    const Bytes wire = Zstd(body);
    const uint8_t zstd[] = {13};
    // The buffer is big enough, the budget is not: over budget, not "too small".
    Outcome cut = DecodeAll(*d, zstd, wire, 100000, {1000, 1024, 1048576}, DecoderOutputMode::FixedBuffer);
    EXPECT_EQ(cut.error, Error::DecodedContentOverBudget);
    // A buffer that is really too small stays BufferTooSmall.
    Outcome small = DecodeAll(*d, zstd, wire, 1000, {}, DecoderOutputMode::FixedBuffer);
    EXPECT_EQ(small.error, Error::BufferTooSmall);
    // Outside FixedBuffer a short output is just progress.
    ASSERT_TRUE(d->Begin(zstd, DecoderOutputMode::Any, {}).IsOk());
    Bytes out(1000);
    auto r = d->Decode(wire, out);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->produced, 1000u);
    EXPECT_FALSE(r->finished);
    // A buffer of exactly the body's size is enough, so a caller that knows the decoded length
    // needs no spare room.
    Outcome fits = DecodeAll(*d, zstd, wire, body.size(), {}, DecoderOutputMode::FixedBuffer);
    EXPECT_EQ(fits.error, Error::NoError);
    EXPECT_EQ(fits.out, body);
}

// A gzip file may be several members back to back (`cat a.gz b.gz`); each is decoded,
// with zero padding between members skipped, whether a member ends inside a call or at
// its edge.
TEST(ContentDecoders, EveryGzipMemberIsDecoded) {
    ContentDecodersOwner d = MakeDecoders();
    const uint8_t gzip[] = {8};
    std::mt19937 rng(7);
    struct Case {
        int members;
        size_t padding;  // zero bytes after each member but the last
        size_t split;    // bytes per Decode call (0: one call)
    } cases[] = {{2, 0, 0}, {3, 0, 0}, {3, 4, 0}, {2, 0, 1}, {3, 2, 7}, {3, 0, 4096}};
    // Splits of 1, 7 and 4096 bytes move the member borders relative to the calls. With one byte
    // per call each border falls between two calls; with a single call all borders lie inside it.
    for (const Case& c : cases) {
        Bytes wire, want;
        for (int m = 0; m < c.members; ++m) {
            // The members have different lengths (20,000, 21,000, 22,000) and different letters,
            // so a member that is lost, repeated or out of order changes the result.
            Bytes part(20000 + 1000 * m);
            for (auto& b : part) b = uint8_t('a' + rng() % 26);
            want.insert(want.end(), part.begin(), part.end());
            const Bytes gz = Deflate(part, Wrap::Gzip);
            wire.insert(wire.end(), gz.begin(), gz.end());
            if (m + 1 < c.members) wire.insert(wire.end(), c.padding, 0);
        }
        ASSERT_TRUE(d->Begin(gzip, DecoderOutputMode::Any, {}).IsOk());
        Bytes out(want.size() + 16);
        uint64_t in = 0, produced = 0;
        const size_t step = c.split ? c.split : wire.size();
        // The loop runs until the input is used up and does not look at finished, because at the
        // end of one member another may still follow.
        while (in < wire.size()) {
            const size_t n = std::min(step, wire.size() - in);
            auto r = d->Decode(std::span(wire).subspan(in, n), std::span(out).subspan(produced));
            ASSERT_TRUE(r.has_value()) << c.members << " members, split " << c.split;
            // The output has room to spare, so each piece must be taken whole, zero padding
            // included.
            ASSERT_EQ(r->consumed, n);
            in += n;
            produced += r->produced;
        }
        EXPECT_TRUE(d->Finish().IsOk());
        out.resize(produced);
        EXPECT_EQ(out, want) << c.members << " members, padding " << c.padding << ", split " << c.split;
    }
    // A second member cut short is a truncated body, not a short one.
    Bytes wire = Deflate(Text("first"), Wrap::Gzip);
    // The first member is complete, so the error can only come from the second: the end of one
    // valid member must not hide that the next one broke off.
    Bytes cut = Deflate(Bytes(5000, 'y'), Wrap::Gzip);
    cut.resize(cut.size() / 2);
    wire.insert(wire.end(), cut.begin(), cut.end());
    EXPECT_EQ(DecodeAll(*d, gzip, wire, 10000).error, Error::Truncated);
    // The members share the body's output budget.
    const Bytes two = [] {
        Bytes w = Deflate(Bytes(3000, 'z'), Wrap::Gzip);
        const Bytes b = Deflate(Bytes(3000, 'z'), Wrap::Gzip);
        w.insert(w.end(), b.begin(), b.end());
        return w;
    }();
    // The two members decode to 3000 + 3000 = 6000 bytes. A budget counted anew for each member
    // would let both through with 5999.
    EXPECT_EQ(DecodeAll(*d, gzip, two, 10000, {5999, 1024, 1048576}).error, Error::DecodedContentOverBudget);
    EXPECT_EQ(DecodeAll(*d, gzip, two, 10000, {6000, 1024, 1048576}).out.size(), 6000u);
}

// The three formats treat extra bytes differently: after a gzip member bytes that start no new
// member are ignored, after a brotli stream even one byte is an error, and after a zstd frame the
// next frame is decoded into the same body.
TEST(ContentDecoders, BytesAfterTheStream) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes body = Text("one member, then whatever follows it");
    Bytes gz = Deflate(body, Wrap::Gzip);
    // The added bytes start with 1, which is neither zero padding nor the start of a gzip magic.
    gz.insert(gz.end(), {1, 2, 3, 4, 5});
    const uint8_t gzip[] = {8};
    Outcome g = DecodeAll(*d, gzip, gz, 1000);
    EXPECT_EQ(g.error, Error::NoError);
    EXPECT_EQ(g.out, body);

    Bytes brw = Brotli(body);
    brw.push_back(0);
    const uint8_t br[] = {2};
    EXPECT_EQ(DecodeAll(*d, br, brw, 1000).error, Error::TrailingBytes);
    // Also when the extra byte comes in a later call.
    ASSERT_TRUE(d->Begin(br, DecoderOutputMode::Any, {}).IsOk());
    Bytes out(1000);
    auto a = d->Decode(std::span(brw).first(brw.size() - 1), out);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->finished);
    // The stream was already reported as finished, so the decoder has to go on checking input
    // after that and cannot just ignore later calls.
    auto b = d->Decode(std::span(brw).last(1), out);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), Error::TrailingBytes);

    const Bytes second = Text(" and a second frame");
    Bytes zs = Zstd(body);
    const Bytes zs2 = Zstd(second);
    zs.insert(zs.end(), zs2.begin(), zs2.end());
    const uint8_t zstd[] = {13};
    Outcome z = DecodeAll(*d, zstd, zs, 1000);
    EXPECT_EQ(z.error, Error::NoError);
    Bytes both = body;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(z.out, both);
    EXPECT_TRUE(z.finished);
}

TEST(ContentDecoders, ZstdWindowLimit) {
    ContentDecodersOwner d = MakeDecoders();
    const uint8_t zstd[] = {13};
    // Frame header by hand: magic, descriptor 0 (no size, no single segment), window
    // descriptor exponent 14 (2^24 = 16 MiB) or 13 (8 MiB), then an empty last raw block.
    const Bytes big{0x28, 0xB5, 0x2F, 0xFD, 0x00, 14 << 3, 0x01, 0x00, 0x00};
    // The window exponent sits above three mantissa bits and counts from 2^10, so 13 << 3 means
    // 2^(10 + 13) = 8 MiB, the largest window accepted, and 14 << 3 means 16 MiB.
    const Bytes fits{0x28, 0xB5, 0x2F, 0xFD, 0x00, 13 << 3, 0x01, 0x00, 0x00};
    EXPECT_EQ(DecodeAll(*d, zstd, big, 100).error, Error::ContentWindowTooLarge);
    Outcome o = DecodeAll(*d, zstd, fits, 100);
    EXPECT_EQ(o.error, Error::NoError);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(DecodeAll(*d, zstd, Text("definitely not zstd"), 100).error, Error::ContentCorrupt);
    // Frames of the pre-1.0 formats are refused before zstd's legacy decoders (which use
    // the process heap) see them, also as a second frame and after a skippable frame (which
    // zstd passes over within the call that reads the next frame's header).
    // The inputs and the output exist before the heap is read: freed blocks of the test's
    // own sizes would stay counted in use, depending on what earlier tests left.
    const Bytes skippable{0x50, 0x2A, 0x4D, 0x18, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    std::vector<std::vector<Bytes>> frames;  // alone, after a frame that fits, after a skippable frame
    for (uint8_t version = 0x22; version <= 0x27; ++version) {
        // The current zstd magic is 28 B5 2F FD on the wire. These six differ from it in the first
        // byte only, so a check of the last three bytes would not tell them apart.
        const Bytes legacy{version, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x00, 0x00};
        Bytes second = fits;
        second.insert(second.end(), legacy.begin(), legacy.end());
        Bytes skipped = skippable;
        skipped.insert(skipped.end(), legacy.begin(), legacy.end());
        frames.push_back({legacy, second, skipped});
    }
    // zstd looks for those magics in each piece while a frame's header is incomplete: the
    // current magic's first one to three bytes in one piece, a legacy frame in the next.
    std::vector<std::pair<Bytes, Bytes>> split;
    // Three lead lengths with six legacy frames give 18 pairs.
    for (size_t lead = 1; lead <= 3; ++lead)
        for (const std::vector<Bytes>& f : frames) split.emplace_back(Bytes(fits.begin(), fits.begin() + lead), f[0]);
    Bytes out(100);
    const size_t heapBefore = mallinfo2().uordblks;
    const char* const where[] = {"alone", "after a frame that fits", "after a skippable frame"};
    // DecodeInto is used because DecodeAll would allocate an output vector for each body and
    // disturb the heap count.
    for (size_t v = 0; v < frames.size(); ++v)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(DecodeInto(*d, zstd, frames[v][k], out).error, Error::ContentCorrupt)
                << "magic byte " << 0x22 + v << ", " << where[k];
    for (const auto& [lead, legacy] : split) {
        ASSERT_TRUE(d->Begin(zstd, DecoderOutputMode::Any, {}));
        const auto first = d->Decode(lead, out);
        ASSERT_TRUE(first) << lead.size();
        // The start of a valid magic is no error yet, so the piece is taken whole. The legacy
        // frame must then be refused even though the decoder is waiting for the rest of another
        // header.
        EXPECT_EQ(first->consumed, lead.size());
        const auto second = d->Decode(legacy, out);
        ASSERT_FALSE(second) << "magic byte " << int(legacy[0]) << " after " << lead.size();
        EXPECT_EQ(second.error(), Error::ContentCorrupt);
    }
    EXPECT_EQ(mallinfo2().uordblks, heapBefore);

    // A real frame with the largest allowed window, decoded in small pieces: zstd's own
    // buffers for an 8 MiB window fit the heap reserved for them.
    std::mt19937_64 rng(23);
    // The body is 9 MiB, larger than the 8 MiB window, so the decoder has to keep a full window
    // and move on past it.
    const Bytes body = RandomBody(rng, 9 << 20, true);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 23);
    // With no content size in the header, the decoder has to plan its buffers from the window.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    Bytes wire(ZSTD_compressBound(body.size()));
    wire.resize(ZSTD_compress2(cctx, wire.data(), wire.size(), body.data(), body.size()));
    ZSTD_freeCCtx(cctx);
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, wire.data(), wire.size()), 0u);
    // Confirms that the encoder kept the requested window (2^23). With a smaller one the loop
    // below would pass without ever needing the largest buffers.
    ASSERT_EQ(header.windowSize, 8u << 20);
    // Any is run again after FixedBuffer on the same decoders, so the switch between modes and the
    // repeated use of the same heap are tested as well.
    for (auto mode : {DecoderOutputMode::Any, DecoderOutputMode::FixedBuffer, DecoderOutputMode::Any}) {
        ASSERT_TRUE(d->Begin(zstd, mode, {}).IsOk());
        Bytes out(body.size());
        uint64_t in = 0, produced = 0;
        bool finished = false;
        while (!finished) {
            // In FixedBuffer mode the end of the span may not change, so the whole rest of the
            // buffer is passed each time. The other runs get at most 64 KiB per call, which makes
            // the decoder hold back output.
            const size_t outLen = mode == DecoderOutputMode::FixedBuffer ? out.size() - produced
                                                                         : std::min<size_t>(out.size() - produced, 65536);
            auto r = d->Decode(std::span(wire).subspan(in, std::min<size_t>(wire.size() - in, 100000)),
                               std::span(out).subspan(produced, outLen));
            ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
            // Without this check, a decoder that neither moves nor finishes would keep the loop
            // running for ever.
            ASSERT_TRUE(r->consumed || r->produced || r->finished);
            in += r->consumed;
            produced += r->produced;
            finished = r->finished;
        }
        EXPECT_EQ(out, body);
    }
}

TEST(ContentDecoders, BrotliLargestWindow) {
    ContentDecodersOwner d = MakeDecoders();
    std::mt19937_64 rng(24);
    const Bytes body = RandomBody(rng, 3 << 20, false);
    size_t size = BrotliEncoderMaxCompressedSize(body.size());
    Bytes wire(size);
    // The size variable goes in as the buffer's capacity and comes back as the encoded length. The
    // window argument 24 is the largest that standard brotli allows.
    ASSERT_TRUE(BrotliEncoderCompress(1, 24, BROTLI_MODE_GENERIC, body.size(), body.data(), &size, wire.data()));
    wire.resize(size);
    const uint8_t br[] = {2};
    Outcome o = DecodeAll(*d, br, wire, body.size() + 1);
    EXPECT_EQ(o.error, Error::NoError);
    EXPECT_EQ(o.out, body);
}

// The decoded length must equal the announced one exactly. One byte less and one byte more are
// both refused, so a certificate that merely fits into the buffer does not count as a success.
TEST(ContentDecoders, CertificateDecompression) {
    ContentDecodersOwner d = MakeDecoders();
    const Bytes cert = RandomBody(*std::make_unique<std::mt19937_64>(11), 1500, true);
    const Bytes wire = Brotli(cert);
    for (size_t announced : {cert.size() - 1, cert.size(), cert.size() + 1}) {
        Bytes out(announced);
        EXPECT_EQ(DecompressCertificate(*d, wire, out), announced == cert.size()) << announced;
        if (announced == cert.size()) {
            EXPECT_EQ(out, cert);
        }
    }
    Bytes out(cert.size());
    // The length is right here and only the coding is wrong: the function takes brotli, as above,
    // and gzip data must fail.
    EXPECT_FALSE(DecompressCertificate(*d, Deflate(cert, Wrap::Gzip), out));
}

// Random bodies in every coding and chain, fed in random pieces in all three modes.
struct Chain {
    std::vector<uint8_t> codings;  // header order
};

// Applies the codings in list order, so the first one listed ends up innermost, as a sender would
// do it. Identity falls through to the default and changes nothing. Levels come from the shared
// generator, so adding or removing a draw here changes the bodies and splits of later rounds too.
Bytes EncodeChain(const Bytes& body, const std::vector<uint8_t>& codings, std::mt19937_64& rng) {
    Bytes b = body;
    for (uint8_t c : codings) {
        switch (c) {
        case 2: b = Brotli(b, int(rng() % 6)); break;
        // Both forms of deflate are sent under coding 6, so the decoder's sniffing is tested on
        // random bodies as well.
        case 6: b = Deflate(b, rng() % 2 ? Wrap::Zlib : Wrap::Raw, 1 + int(rng() % 9)); break;
        case 8:
        case 12: b = Deflate(b, Wrap::Gzip, 1 + int(rng() % 9)); break;
        case 13: b = Zstd(b, 1 + int(rng() % 5)); break;
        default: break;
        }
    }
    return b;
}

// Encodes random bodies with the libraries' encoders and checks that decoding in random pieces
// gives them back. The seed settles all draws, so the round number in a message is enough to find
// a failing case again.
void RunDifferential(int rounds, size_t maxSize, uint64_t seed) {
    const std::vector<uint8_t> chains[] = {{2}, {6}, {8}, {12}, {13}, {8, 2}, {13, 8}, {2, 13}, {6, 2}, {8, 13}, {9, 2, 9}};
    std::mt19937_64 rng(seed);
    ContentDecodersOwner d = MakeDecoders();
    for (int round = 0; round < rounds; ++round) {
        // There are 11 chains and three modes. As 11 and 3 share no factor, 33 rounds meet each
        // pair of chain and mode once and 66 rounds twice. An added chain that brings the count to
        // a multiple of 3 would break this.
        const auto& codings = chains[round % std::size(chains)];
        // Sizes spread over 0..maxSize on a log scale, with the extremes present.
        size_t size = round == 0 ? 0 : round == 1 ? maxSize : size_t(std::exp2(double(rng() % 2300) / 100.0)) % (maxSize + 1);
        const bool textLike = rng() % 3 != 0;
        const Bytes body = RandomBody(rng, size, textLike);
        const Bytes wire = EncodeChain(body, codings, rng);
        const auto mode = DecoderOutputMode(round % 3);
        ASSERT_TRUE(d->Begin(codings, mode, {}).IsOk());
        // One byte more than the body: a surplus byte has room to appear and fail the length
        // check, and an empty body still gets a non-empty output span.
        Bytes out(size + 1);
        uint64_t in = 0, produced = 0;
        bool finished = false;
        // A few calls without progress are tolerated, but four in a row end the loop, so a stuck
        // decoder fails the finished check below and does not hang the test.
        int stalls = 0;
        while (!finished && stalls < 4) {
            const size_t inLen = std::min<size_t>(wire.size() - in, 1 + rng() % 70000);
            size_t outLen;
            if (mode == DecoderOutputMode::FixedBuffer)
                outLen = out.size() - produced;
            else
                outLen = std::min<size_t>(out.size() - produced, 1 + rng() % 90000);
            auto r = d->Decode(std::span(wire).subspan(in, inLen), std::span(out).subspan(produced, outLen));
            ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error()) << " round " << round << " size " << size;
            in += r->consumed;
            produced += r->produced;
            finished = r->finished;
            stalls = (r->consumed == 0 && r->produced == 0) ? stalls + 1 : 0;
        }
        EXPECT_TRUE(finished) << "round " << round;
        EXPECT_TRUE(d->Finish().IsOk()) << "round " << round;
        ASSERT_EQ(produced, size) << "round " << round;
        // The length was asserted before, so the comparison stays within both buffers. An empty
        // body is left out because its data pointer may be null, which memcmp does not accept.
        EXPECT_TRUE(size == 0 || std::memcmp(out.data(), body.data(), size) == 0) << "round " << round;
    }
    // Shows that each library really allocated from the heap it was given. If one had fallen back
    // to malloc, its count would stay at 0.
    for (DecoderKind k : {DecoderKind::Zstd, DecoderKind::Brotli, DecoderKind::Zlib})
        EXPECT_GT(d->Heap(k).allocations, 0u) << int(k);
}

TEST(ContentDecoders, DifferentialAgainstEncoders) { RunDifferential(66, 4 << 20, 20260101); }

// BREVANTA_DECODER_SOAK=<rounds> runs a longer differential.
TEST(ContentDecoders, DifferentialSoak) {
    const char* soak = std::getenv("BREVANTA_DECODER_SOAK");
    if (!soak) GTEST_SKIP() << "set BREVANTA_DECODER_SOAK=<rounds> for the long run";
    // The seed differs from the regular run, so the long run brings new bodies from its first
    // rounds on.
    RunDifferential(std::atoi(soak), 4 << 20, 99);
}

TEST(ContentDecoders, NoProcessHeapAcrossDecodes) {
    ContentDecodersOwner d = MakeDecoders();
    std::mt19937_64 rng(1);
    const Bytes body = RandomBody(rng, 300000, true);
    // The chain needs zstd, zlib and brotli at once, so a single body shows whether one of them
    // reaches for the process heap.
    const std::vector<uint8_t> chain = {13, 8, 2};
    const Bytes wire = EncodeChain(body, chain, rng);
    Bytes out(body.size());
    // Warm up once so that lazily made library state exists before counting.
    ASSERT_TRUE(d->Begin(chain, DecoderOutputMode::Any, {}).IsOk());
    ASSERT_TRUE(d->Decode(wire, out).has_value());
    const size_t before = mallinfo2().uordblks;
    // Failures are counted in plain integers and checked after the second heap reading, so that
    // test messages cannot allocate in between.
    int calls = 0, failures = 0;
    uint64_t in = 0, produced = 0;
    // The warm-up body was never closed with Finish; Begin may be called at any time and starts
    // afresh.
    d->Begin(chain, DecoderOutputMode::Any, {});
    while (calls < 1000) {
        if (in == wire.size()) {
            if (produced != body.size()) ++failures;
            d->Begin(chain, DecoderOutputMode::Any, {});
            in = produced = 0;
        }
        // Pieces of 29 bytes give many calls that end in the middle of a header or block, where a
        // library might want to set memory aside.
        const size_t inLen = std::min<size_t>(wire.size() - in, 29);
        auto r = d->Decode(std::span(wire).subspan(in, inLen), std::span(out).subspan(produced));
        ++calls;
        if (!r) {
            ++failures;
            break;
        }
        in += r->consumed;
        produced += r->produced;
    }
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(after, before);
}

// The heap against a list of live blocks.
TEST(DecoderHeap, AgainstAModel) {
    const uint64_t capacity = 1 << 20;
    Arena* arena = Arena::Create(capacity, UINT64_MAX, Quorvane::VirtualMemoryBackend(), Quorvane::ArenaDecoders);
    ASSERT_NE(arena, nullptr);
    auto* base = static_cast<uint8_t*>(Arena::CarveRegion(arena, capacity));
    // The heap manages the carved region and starts empty. The end of the test expects the same
    // state back: top 0 and last kNone.
    DecoderHeap heap{arena, base, capacity, 0, DecoderHeap::kNone, 0};
    struct Live {
        uint8_t* p;
        uint64_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    std::mt19937_64 rng(42);
    uint64_t refused = 0;
    for (int step = 0; step < 20000; ++step) {
        // Allocations are slightly more frequent than frees (55 to 45), so the number of live
        // blocks tends to grow until the region gets full and refusals can occur. A refused
        // request changes nothing in the model.
        if (live.empty() || rng() % 100 < 55) {
            // One request in four may be up to 39,999 bytes, the others stay below 300. Size 0 can
            // come up too, and the top calculation below counts such a block as one byte.
            const uint64_t size = rng() % 4 == 0 ? rng() % 40000 : rng() % 300;
            auto* p = static_cast<uint8_t*>(heap.Allocate(size));
            if (!p) {
                ++refused;
                continue;
            }
            ASSERT_EQ(uint64_t(p - base) % 64, 0u);
            // The first 64 bytes of the region are never handed out as payload, so even the first
            // block has that much space in front of it.
            ASSERT_GE(p, base + 64);
            ASSERT_LE(p + size, base + capacity);
            // Two ranges are apart if one ends at or before the start of the other; touching is
            // allowed.
            for (const Live& l : live) ASSERT_TRUE(p + size <= l.p || l.p + l.size <= p) << "overlap at step " << step;
            const uint8_t fill = uint8_t(rng());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        } else {
            const size_t i = rng() % live.size();
            // The whole block is read before it is freed. A changed byte means that the heap's own
            // records or another block wrote into it.
            for (uint64_t k = 0; k < live[i].size; ++k) ASSERT_EQ(live[i].p[k], live[i].fill) << "payload changed";
            heap.Free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        }
        // The top is the end of the highest live block: a freed last block lowers it.
        uint64_t end = 0;
        // Block ends are rounded up to 64 bytes: size 100 gives (100 + 63) & ~63 = 128, and size 0
        // counts as 1 and gives 64.
        for (const Live& l : live) end = std::max<uint64_t>(end, uint64_t(l.p - base) + ((std::max<uint64_t>(l.size, 1) + 63) & ~63ull));
        // Checked after each step that changed the list. Freeing the highest block must lower the
        // top past free blocks right below it too, down to the end of the highest live one.
        ASSERT_EQ(heap.top, end) << "step " << step;
    }
    EXPECT_GT(heap.allocations, 1000u);
    for (const Live& l : live) heap.Free(l.p);
    // With all blocks freed in an order unrelated to their place, the heap must be completely
    // empty again, with no gap left over.
    EXPECT_EQ(heap.top, 0u);
    EXPECT_EQ(heap.last, DecoderHeap::kNone);
    EXPECT_EQ(heap.Allocate(capacity + 1), nullptr);
    // A heap without a region has capacity 0 and must refuse even a small request.
    EXPECT_EQ(DecoderHeap{}.Allocate(8), nullptr);
    (void)refused;
    // The region belongs to the arena, so it is released last, after the final use of the heap.
    Arena::Release(arena);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch
