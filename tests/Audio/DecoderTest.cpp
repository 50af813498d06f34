// The decoder layer against sox, oggdec and hand-made WAV images: exact integer and float
// decoding, channel conversion, chunk shapes, refusals, the compressed formats, and the
// rate conversion to 48 kHz against the ideal signal and against sox's own converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Audio/AudioFixtures.h"
#include "Audio/Decoder.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace QvAudioTest;

namespace {

// The folder is created at the first call and lives until the program ends, so the tests share it.
// A new test needs file names of its own, or it overwrites the fixtures of another; the names here
// carry the bits, channels, rate or codec for that reason.
FixtureFolder& DecoderFolder() {
    static FixtureFolder folder;
    return folder;
}

// The chunk counts frames, the buffer holds frames x channels samples. A read shorter than the
// chunk is taken as the end, so the helper relies on the decoder filling every request until then.
// A file of 8192 frames read by 4096 takes three reads, the last giving 0.
std::vector<float> ReadAll(Decoder& d, uint64_t chunk = 4096) {
    std::vector<float> all, buf(chunk * d.Channels());
    for (;;) {
        const uint64_t n = d.Read(buf.data(), chunk);
        all.insert(all.end(), buf.begin(), buf.begin() + long(n * d.Channels()));
        if (n < chunk) break;
    }
    return all;
}

// Low byte first, as WAV stores its numbers: 0x1234 goes out as 34 12. Bits above the lowest 16
// are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Takes exactly four characters and leaves the terminator out, so a short id must be padded with a
// space, as "fmt " is.
void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// The defaults describe a plain 48 kHz mono 16-bit PCM file that decodes. A test changes just the
// fields it is about, so a failure points at that one difference.
struct WavShape {
    uint16_t tag = 1, channels = 1, bits = 16;
    uint32_t rate = 48000;
    int blockAlign = -1;  // -1: channels x bits / 8
    bool extensible = false;
    bool listBeforeFormat = false, oddChunkBeforeData = false, formatAtAll = true, dataBeforeFormat = false;
    // Wider than the 32-bit field it fills, so that -1 stays apart from 0xFFFFFFFF, which a test
    // writes as a real size.
    int64_t dataSize = -1;  // -1: the bytes' own size
};

// Builds the whole file in memory. The chunks go out in a fixed order: LIST, fmt, the odd chunk,
// data, with the data moved ahead of fmt when asked. The data chunk is written once either way,
// and the sizes and alignment are written as the shape gives them, valid or not.
std::vector<uint8_t> WavImage(const WavShape& s, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "WAVE");
    auto fmt = [&] {
        PutId(b, "fmt ");
        Put32(b, s.extensible ? 40 : 16);
        // In the extensible form the header's tag is only a marker; the real tag moves into the
        // first two bytes of the sub-format id further down.
        Put16(b, s.extensible ? 0xFFFE : s.tag);
        Put16(b, s.channels);
        Put32(b, s.rate);
        // A given alignment is used as it stands, 0 included. Otherwise 2 channels of 16 bits give
        // 4 bytes, and 12-bit mono gives 12 / 8 = 1 by integer division.
        const uint32_t align = s.blockAlign >= 0 ? uint32_t(s.blockAlign) : uint32_t(s.channels) * s.bits / 8;
        Put32(b, s.rate * align);
        Put16(b, uint16_t(align));
        Put16(b, s.bits);
        if (s.extensible) {
            // The extension's own size: 2 bytes of valid bits, 4 of channel mask and 16 of
            // sub-format id make 22. With the 2 bytes of this field and the 16 of the plain header
            // that is the 40 declared above.
            Put16(b, 22);
            Put16(b, s.bits);
            Put32(b, 0);
            const uint8_t guidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            Put16(b, s.tag);
            b.insert(b.end(), guidTail, guidTail + 14);
        }
    };
    auto dataChunk = [&] {
        PutId(b, "data");
        // The declared size may differ from what follows, but the bytes are written in full. This
        // is how a header that claims too much, or nothing, is made.
        Put32(b, s.dataSize >= 0 ? uint32_t(s.dataSize) : uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    };
    if (s.listBeforeFormat) {
        PutId(b, "LIST");
        Put32(b, 4);
        PutId(b, "INFO");
    }
    if (s.dataBeforeFormat) dataChunk();
    if (s.formatAtAll) fmt();
    if (s.oddChunkBeforeData) {
        PutId(b, "junk");
        // The declared size leaves out the padding byte. A reader that steps 3 bytes instead of 4
        // lands on the padding and misreads the next chunk's id.
        Put32(b, 3);
        b.insert(b.end(), {1, 2, 3, 0});  // padded to even
    }
    if (!s.dataBeforeFormat) dataChunk();
    // The RIFF size is known only now, so it replaces the 0 written at the start. It does not
    // count the 8 bytes of the RIFF id and the size field itself.
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

// The cast keeps the two's complement bits: -200 becomes 0xFF38 and is stored as 38 FF.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& v) {
    std::vector<uint8_t> b;
    for (int16_t x : v) Put16(b, uint16_t(x));
    return b;
}

// RMS of a, in dB relative to the RMS of b.
double DecoderRmsDb(const std::vector<double>& a, const std::vector<double>& b) {
    double ea = 0, eb = 0;
    for (double x : a) ea += x * x;
    for (double x : b) eb += x * x;
    // Ten times the log of an energy ratio equals twenty times the log of the amplitude ratio: an
    // error a thousandth the size of the signal gives -60 dB.
    return 10.0 * std::log10(ea / eb);
}

// The residual of the best fit of a sine of the frequency (any amplitude and phase) over
// [from, to), in dB relative to the signal.
double SineResidualDb(const std::vector<float>& y, double freq, size_t from, size_t to) {
    // Sums for a least-squares fit of a sin + b cos. Fitting both parts absorbs whatever gain and
    // phase the signal has, so what remains is noise, distortion or a wrong frequency.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < to; ++n) {
        const double w = 2 * M_PI * freq * double(n) / 48000.0, s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, ys += y[n] * s, yc += y[n] * c;
    }
    // Solves the two normal equations by Cramer's rule. The determinant must not vanish, so the
    // range needs more than one sample and the frequency must stay off multiples of 24000 Hz,
    // where the sine is zero at every sample.
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    std::vector<double> res, sig;
    for (size_t n = from; n < to; ++n) {
        // The angle has to be counted from the same origin as in the first pass, or a and b no
        // longer fit.
        const double w = 2 * M_PI * freq * double(n) / 48000.0;
        res.push_back(y[n] - (a * std::sin(w) + b * std::cos(w)));
        sig.push_back(y[n]);
    }
    return DecoderRmsDb(res, sig);
}

}  // namespace

TEST(WavDecode, IntegerFilesMatchSoxSampleForSample) {
    ASSERT_TRUE(DecoderFolder().Ok());
    struct Case {
        int bits, channels;
    } cases[] = {{8, 1}, {16, 1}, {16, 2}, {24, 2}, {32, 2}, {16, 6}, {24, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " channels " + std::to_string(c.channels));
        const std::string wav = DecoderFolder() / ("i" + std::to_string(c.bits) + "c" + std::to_string(c.channels) + ".wav");
        ASSERT_TRUE(Sox("-D -r 48000 -c " + std::to_string(c.channels) + " -n -b " + std::to_string(c.bits) + " '" + wav +
                        "' synth 0.25 sine 440 sine 1200 whitenoise sine 3000 pinknoise square 200 gain -4"));
        // The reference is read back from the finished file, not from the generated signal, so
        // rounding on the way into the file does not count against the decoder.
        std::vector<float> ref = SoxF32(wav, wav + ".f32");
        // Without this, an empty reference and an empty decode would compare as equal.
        ASSERT_FALSE(ref.empty());
        if (c.bits == 32) {
            // sox's float output rounds 32-bit samples to a 2^-24 grid; the nearest float of
            // x / 2^31 is the exact decode, made here from sox's raw 32-bit integers.
            const std::vector<uint8_t> raw = (Sox("'" + wav + "' -t s32 '" + wav + ".s32'"), ReadBytes(wav + ".s32"));
            // The comma expression above discards sox's result, so this size check is what notices
            // a conversion that gave nothing usable.
            ASSERT_EQ(raw.size(), ref.size() * 4);
            for (size_t i = 0; i < ref.size(); ++i) {
                int32_t v;
                std::memcpy(&v, raw.data() + 4 * i, 4);
                // A double holds every 32-bit integer exactly, so the value is rounded once, on
                // the way to float.
                const float exact = float(double(v) / 2147483648.0);
                // The replacement may differ from sox's own value by no more than one step of that
                // grid, which keeps sox as the judge.
                ASSERT_LE(std::fabs(exact - ref[i]), 1.0f / 16777216.0f);
                ref[i] = exact;
            }
        }
        // Asking for 0 channels keeps the file's own count, as the next checks confirm.
        auto d = Decoder::OpenFile(wav, 0);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Channels(), uint32_t(c.channels));
        EXPECT_EQ(d->LengthFrames(), ref.size() / c.channels);
        const std::vector<float> got = ReadAll(*d);
        ASSERT_EQ(got.size(), ref.size());
        // Comparing bytes is stricter than comparing floats: it also tells -0 from 0.
        EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size() * 4), 0);
    }
}

TEST(WavDecode, FloatFilesGiveTheirOwnValues) {
    std::vector<float> f32;
    std::vector<double> f64;
    for (int i = 0; i < 2000; ++i) {
        f64.push_back(0.7 * std::sin(i * 0.01) + 1e-9 * i);
        f32.push_back(float(0.3 * std::cos(i * 0.03)) + 1e-30f * float(i));
    }
    std::vector<uint8_t> b32(f32.size() * 4), b64(f64.size() * 8);
    std::memcpy(b32.data(), f32.data(), b32.size());
    std::memcpy(b64.data(), f64.data(), b64.size());
    // Float data is announced either directly by tag 3 or through the extensible header; both must
    // decode alike.
    for (bool extensible : {false, true}) {
        // The 2000 values become 1000 stereo frames. As they are stored interleaved, the decoded
        // list must equal the source list in order.
        WavShape s32;
        s32.tag = 3, s32.bits = 32, s32.channels = 2, s32.extensible = extensible;
        const auto img32 = WavImage(s32, b32);
        auto d = Decoder::OpenMemory(img32.data(), img32.size(), 0);
        ASSERT_TRUE(d);
        EXPECT_EQ(ReadAll(*d), f32);
        WavShape s64 = s32;
        s64.bits = 64;
        const auto img64 = WavImage(s64, b64);
        d = Decoder::OpenMemory(img64.data(), img64.size(), 0);
        ASSERT_TRUE(d);
        const std::vector<float> got = ReadAll(*d);
        ASSERT_EQ(got.size(), f64.size());
        // The right answer for a 64-bit sample is the double rounded once to float, so equality is
        // exact.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], float(f64[i])) << i;
    }
}

TEST(WavDecode, ChannelConversion) {
    const std::string wav = DecoderFolder() / "six.wav";
    // Each channel gets a different signal, so swapped or shifted channels cannot pass.
    ASSERT_TRUE(Sox("-D -r 48000 -c 6 -n -b 16 '" + wav + "' synth 0.2 sine 300 sine 500 whitenoise sine 700 sine 900 sine 1100"));
    auto own = Decoder::OpenFile(wav, 0);
    ASSERT_TRUE(own);
    const std::vector<float> all = ReadAll(*own);
    auto two = Decoder::OpenFile(wav, 2);
    auto one = Decoder::OpenFile(wav, 1);
    ASSERT_TRUE(two && one);
    const std::vector<float> st = ReadAll(*two), mono = ReadAll(*one);
    ASSERT_EQ(st.size(), all.size() / 3);
    ASSERT_EQ(mono.size(), all.size() / 6);
    // Six channels to two keeps the first two and drops the rest; six to one takes the mean of all
    // six.
    for (size_t f = 0; f < mono.size(); ++f) {
        ASSERT_EQ(st[2 * f], all[6 * f]);
        ASSERT_EQ(st[2 * f + 1], all[6 * f + 1]);
        double mean = 0;
        for (int c = 0; c < 6; ++c) mean += all[6 * f + c];
        mean /= 6;
        // Allows one float step at the size of the mean, about 3e-8 near 0.25, since the order of
        // the additions may change the last bit.
        ASSERT_LE(std::fabs(mono[f] - mean), std::fabs(std::nextafter(float(mean), 2.0f) - float(mean))) << f;
    }
    // A mono file opened for two channels plays the same samples on both.
    const auto img = WavImage(WavShape{}, Pcm16({100, -200, 300}));
    auto dup = Decoder::OpenMemory(img.data(), img.size(), 2);
    ASSERT_TRUE(dup);
    const std::vector<float> d = ReadAll(*dup);
    ASSERT_EQ(d.size(), 6u);
    // Indices 2 and 3 are the left and right samples of the second frame.
    EXPECT_EQ(d[2], -200.0f / 32768.0f);
    EXPECT_EQ(d[3], -200.0f / 32768.0f);
}

TEST(WavDecode, ChunkShapesThatDecode) {
    const std::vector<int16_t> pcm = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        WavShape shape;
        size_t cut;  // bytes cut off the end of the image
        uint64_t length;
        size_t frames;
    };
    WavShape list, odd, beyond, streamed, empty;
    list.listBeforeFormat = true;
    odd.oddChunkBeforeData = true;
    // The header claims 1000 bytes but 16 are there, and 4 of those are cut: 12 bytes make 6
    // frames. The announced length must follow the bytes present, not the claim.
    beyond.dataSize = 1000;
    // The largest 32-bit size stands for a length not known when the header was written. No length
    // is announced, yet all 8 frames are read.
    streamed.dataSize = 0xFFFFFFFF;
    // Cutting 3 of the 16 bytes leaves 13: six whole frames, and an odd byte that must not become
    // a seventh.
    empty.dataSize = 0;
    const Case cases[] = {
        {"LIST before fmt", list, 0, 8, 8},
        {"odd unknown chunk", odd, 0, 8, 8},
        {"data size past the file", beyond, 4, 6, 6},
        {"streamed size", streamed, 0, kNoLength, 8},
        {"size 0 reads to the end", empty, 3, kNoLength, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> img = WavImage(c.shape, Pcm16(pcm));
        // The cut shortens the samples and not a header because the data chunk comes last in all
        // of these shapes.
        img.resize(img.size() - c.cut);
        auto d = Decoder::OpenMemory(img.data(), img.size(), 0);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->LengthFrames(), c.length);
        const std::vector<float> got = ReadAll(*d);
        ASSERT_EQ(got.size(), c.frames);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], float(pcm[i]) / 32768.0f);
    }
}

TEST(WavDecode, RefusedShapesOpenNothing) {
    struct Case {
        const char* name;
        WavShape shape;
    };
    // Each shape departs from the decodable default in one respect, so a refusal can be put down
    // to that one.
    WavShape noFmt, dataFirst, align, zeroCh, zeroRate, adpcm, bits12, float16, tooFast, tooSlow;
    noFmt.formatAtAll = false;
    dataFirst.dataBeforeFormat = true;
    // One 16-bit channel needs 2 bytes a frame, so 3 contradicts the other fields.
    align.blockAlign = 3;
    zeroCh.channels = 0;
    zeroRate.rate = 0;
    adpcm.tag = 2;
    bits12.bits = 12;
    float16.tag = 3;
    // One past the limit: 768000 itself is decoded by the sine test below.
    tooFast.rate = 768001;
    tooSlow.rate = 999;
    const Case cases[] = {{"no fmt", noFmt},      {"data before fmt", dataFirst}, {"block align", align},
                          {"0 channels", zeroCh}, {"rate 0", zeroRate},           {"format tag 2", adpcm},
                          {"12 bits", bits12},    {"16-bit float", float16},
                          {"past 768 kHz", tooFast}, {"below 1 kHz", tooSlow}};
    for (const Case& c : cases) {
        const auto img = WavImage(c.shape, Pcm16({1, 2, 3, 4}));
        EXPECT_EQ(Decoder::OpenMemory(img.data(), img.size(), 0), nullptr) << c.name;
    }
    // Starts like a WAV file but names another form after the size. The last four bytes are not
    // listed and are therefore zero.
    const uint8_t junk[16] = {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'A', 'V', 'I', ' '};
    EXPECT_EQ(Decoder::OpenMemory(junk, sizeof junk, 2), nullptr);
    EXPECT_EQ(Decoder::OpenFile(DecoderFolder() / "missing.wav", 2), nullptr);
    // A directory is not a file to decode, even though the path exists.
    EXPECT_EQ(Decoder::OpenFile("/tmp", 2), nullptr);
}

TEST(CompressedDecode, VorbisAgreesWithOggdec) {
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const std::string ogg = DecoderFolder() / ("v" + std::to_string(channels) + ".ogg");
        ASSERT_TRUE(Sox("-r 48000 -c " + std::to_string(channels) + " -n -C 5 '" + ogg +
                        "' synth 4 pinknoise sine 440 gain -6"));
        const std::string raw = ogg + ".raw";
        ASSERT_EQ(QvAudioTest::Run("oggdec -Q -R -b 16 -o '" + raw + "' '" + ogg + "'"), 0);
        const std::vector<uint8_t> r = ReadBytes(raw);
        auto d = Decoder::OpenFile(ogg, channels == 1 ? 1 : 2);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Format(), AudioFormat::Vorbis);
        EXPECT_EQ(d->LengthFrames(), SoxiSamples(ogg));
        const std::vector<float> got = ReadAll(*d);
        // oggdec writes raw 16-bit samples, two bytes each, with no header to skip.
        ASSERT_EQ(got.size(), r.size() / 2);
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int16_t v = int16_t(r[2 * i] | (r[2 * i + 1] << 8));
            worst = std::max(worst, std::fabs(double(got[i]) - v / 32768.0));
        }
        // A 16-bit step is about 3e-5, so the bound leaves room for oggdec's rounding and little
        // more.
        EXPECT_LT(worst, 1e-4);
        // Cut in the middle: the first part plays, then the data ends.
        std::vector<uint8_t> bytes = ReadBytes(ogg);
        bytes.resize(bytes.size() / 2);
        auto cut = Decoder::OpenMemory(bytes.data(), bytes.size(), channels == 1 ? 1 : 2);
        ASSERT_TRUE(cut);
        const std::vector<float> part = ReadAll(*cut);
        // Half the bytes should give roughly half the sound; an eighth is a loose floor. It also
        // keeps the comparison below from running over nothing, since that one leaves out the last
        // 8192 samples.
        ASSERT_GT(part.size(), got.size() / 8);
        ASSERT_LT(part.size(), got.size());
        // The last block before the cut lacks the next one's overlap: it is left out.
        for (size_t i = 0; i + 8192 < part.size(); ++i) ASSERT_NEAR(part[i], got[i], 1e-6) << i;
    }
}

TEST(CompressedDecode, FlacIsExactAndMp3AgreesWithSox) {
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string flac = DecoderFolder() / ("f" + std::to_string(bits) + ".flac");
        ASSERT_TRUE(Sox("-D -r 48000 -c 2 -n -b " + std::to_string(bits) + " '" + flac + "' synth 1 sine 440 whitenoise gain -6"));
        const std::vector<float> ref = SoxF32(flac, flac + ".f32");
        auto d = Decoder::OpenFile(flac, 2);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Format(), AudioFormat::Flac);
        EXPECT_EQ(d->LengthFrames(), SoxiSamples(flac));
        const std::vector<float> got = ReadAll(*d);
        // Exact equality is possible because a float's 24-bit significand holds every 16-bit and
        // 24-bit sample.
        ASSERT_EQ(got, ref);
        std::vector<uint8_t> bytes = ReadBytes(flac);
        bytes.resize(bytes.size() / 2);
        auto cut = Decoder::OpenMemory(bytes.data(), bytes.size(), 2);
        ASSERT_TRUE(cut);
        const std::vector<float> part = ReadAll(*cut);
        ASSERT_GT(part.size(), got.size() / 4);
        ASSERT_LT(part.size(), got.size());
        // What was decoded before the cut must be the same bits as in the whole file; losing the
        // end may not alter the start.
        EXPECT_EQ(std::memcmp(part.data(), got.data(), part.size() * 4), 0);
    }
    // sox decodes MP3 with libmad, which starts one frame later than mpg123 and drops the
    // last one: the two decodes are compared where they overlap, once aligned.
    const std::string mp3 = DecoderFolder() / "m.mp3";
    ASSERT_TRUE(Sox("-r 48000 -c 2 -n '" + mp3 + "' synth 2 sine 440 sine 1000 gain -6"));
    const std::vector<float> ref = SoxF32(mp3, mp3 + ".f32");
    auto d = Decoder::OpenFile(mp3, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Format(), AudioFormat::Mp3);
    EXPECT_EQ(d->LengthFrames(), SoxiSamples(mp3));
    const std::vector<float> got = ReadAll(*d);
    EXPECT_EQ(got.size() / 2, d->LengthFrames());
    ASSERT_GT(ref.size(), 40000u);
    long best = 0;
    double bestErr = 1e30;
    // Tries shifts of up to 2400 frames, 50 ms, each way, which spans two MP3 frames of 1152
    // samples. The probe starts at frame 20000, so the lowest index reached is still 17600.
    for (long k = -2400; k <= 2400; ++k) {
        double e = 0;
        // One channel is enough to find the shift; both are compared afterwards.
        for (long i = 20000; i < 22000; ++i) e += std::fabs(double(got[size_t(2 * (i + k))]) - ref[size_t(2 * i)]);
        if (e < bestErr) bestErr = e, best = k;
    }
    double worst = 0;
    size_t compared = 0;
    for (size_t i = 0; i < ref.size() / 2; ++i) {
        const long j = long(i) + best;
        // Frames that fall outside the other decode once shifted have no partner and are left out.
        if (j < 0 || size_t(j) >= got.size() / 2) continue;
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::fabs(double(got[2 * size_t(j) + c]) - ref[2 * i + c]));
        ++compared;
    }
    // Bounds how much the skipping may leave out. Without it a poor alignment could pass by
    // comparing hardly anything.
    EXPECT_GT(compared, ref.size() / 2 - 2400);
    EXPECT_LT(worst, 1e-4) << "aligned at " << best;
    std::vector<uint8_t> bytes = ReadBytes(mp3);
    bytes.resize(bytes.size() / 2);
    auto cut = Decoder::OpenMemory(bytes.data(), bytes.size(), 2);
    ASSERT_TRUE(cut);
    const std::vector<float> part = ReadAll(*cut);
    ASSERT_GT(part.size(), got.size() / 4);
    ASSERT_LT(part.size(), got.size());
    for (size_t i = 0; i < part.size(); ++i) ASSERT_NEAR(part[i], got[i], 1e-6) << i;
}

TEST(RateConversion, SinesMatchTheIdealSine) {
    struct Case {
        int rate;
        // Covers rates below and above 48 kHz, tones fairly close to the source's upper limit, a
        // rate with no small ratio to 48000 (44101) and the highest accepted one, 16 times the
        // output rate.
        double freq;
    } cases[] = {{44100, 1000}, {44100, 15000}, {22050, 1000}, {22050, 8000}, {96000, 1000}, {8000, 1000}, {44101, 5000}, {768000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, sine " + std::to_string(int(c.freq)));
        const std::string wav = DecoderFolder() / ("s" + std::to_string(c.rate) + "_" + std::to_string(int(c.freq)) + ".wav");
        // Float samples keep 16-bit rounding noise out of the file, which would otherwise count
        // towards the residual.
        ASSERT_TRUE(Sox("-r " + std::to_string(c.rate) + " -c 1 -n -e floating-point -b 32 '" + wav + "' synth 1 sine " +
                        std::to_string(int(c.freq)) + " gain -6"));
        auto d = Decoder::OpenFile(wav, 1);
        ASSERT_TRUE(d);
        // Every source lasts one second, so the output is 48000 frames whatever the rate.
        EXPECT_EQ(d->LengthFrames(), 48000u);
        const std::vector<float> got = ReadAll(*d);
        ASSERT_EQ(got.size(), 48000u);
        // The edges are where the signal starts and stops, not part of the sine.
        EXPECT_LT(SineResidualDb(got, c.freq, 1000, 47000), -80.0);
    }
}

TEST(RateConversion, NothingAboveTheNewNyquistAliases) {
    const std::string wav = DecoderFolder() / "band.wav";
    // The noise lies between 26 and 40 kHz, above the 24 kHz that a 48 kHz output can carry, so
    // the ideal result is silence. Without enough filtering, 30 kHz would fold down to 18 kHz.
    ASSERT_TRUE(Sox("-r 96000 -c 1 -n -e floating-point -b 32 '" + wav + "' synth 1 whitenoise gain -10 sinc 26k-40k"));
    const std::vector<float> in = SoxF32(wav, wav + ".f32");
    auto d = Decoder::OpenFile(wav, 1);
    ASSERT_TRUE(d);
    const std::vector<float> out = ReadAll(*d);
    ASSERT_EQ(out.size(), in.size() / 2);
    // 1000 output frames last as long as 2000 input frames, so both lists cover the same stretch
    // of time, clear of the edges.
    std::vector<double> a(out.begin() + 1000, out.end() - 1000), b(in.begin() + 2000, in.end() - 2000);
    EXPECT_LT(DecoderRmsDb(a, b), -80.0);
}

TEST(RateConversion, AgreesWithSoxsOwnConverter) {
    const std::string wav = DecoderFolder() / "tones.wav";
    ASSERT_TRUE(Sox("-r 44100 -c 4 -n -e floating-point -b 32 '" + wav +
                    "' synth 1 sine 440 sine 3000 sine 9000 sine 15000 channels 1 gain -6"));
    const std::string ref48 = DecoderFolder() / "tones48.f32";
    // The second file is sox's conversion of the same input, written as bare floats with its very
    // high quality setting.
    ASSERT_TRUE(Sox("'" + wav + "' -t f32 -r 48000 '" + ref48 + "' rate -v"));
    const std::vector<float> ref = ReadF32(ref48);
    auto d = Decoder::OpenFile(wav, 1);
    ASSERT_TRUE(d);
    const std::vector<float> got = ReadAll(*d);
    ASSERT_EQ(got.size(), ref.size());
    std::vector<double> diff, sig;
    // Leaves out 2000 frames at each end, where two converters may treat the missing neighbours
    // differently.
    for (size_t i = 2000; i + 2000 < got.size(); ++i) {
        diff.push_back(double(got[i]) - ref[i]);
        sig.push_back(ref[i]);
    }
    EXPECT_LT(DecoderRmsDb(diff, sig), -60.0);
}

TEST(RateConversion, LengthChunkedReadsAndSeek) {
    const std::string wav = DecoderFolder() / "ten.wav";
    ASSERT_TRUE(Sox("-D -r 44100 -c 2 -n -b 16 '" + wav + "' synth 10 sine 440 whitenoise gain -6"));
    auto whole = Decoder::OpenFile(wav, 2);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->LengthFrames(), 480000u);
    // The chunk is larger than the file, so a single read returns everything and serves as the
    // reference for the small ones.
    const std::vector<float> all = ReadAll(*whole, 1 << 20);
    EXPECT_EQ(all.size(), 2u * 480000u);
    // The converter's position and history must carry over from read to read. 7 does not divide
    // 480000, so its last read is short; 1 and 256 do, so they end with a read of 0.
    for (uint64_t chunk : {1, 7, 256}) {
        auto d = Decoder::OpenFile(wav, 2);
        ASSERT_TRUE(d);
        const std::vector<float> part = ReadAll(*d, chunk);
        ASSERT_EQ(part.size(), all.size()) << chunk;
        EXPECT_EQ(std::memcmp(part.data(), all.data(), all.size() * 4), 0) << chunk;
    }
    ASSERT_TRUE(whole->SeekToStart());
    std::vector<float> again(2 * 5000);
    // The decoder had been read to its end. Equal bits here show that the seek also clears what
    // the converter remembers, or the old ending would leak into the first frames.
    ASSERT_EQ(whole->Read(again.data(), 5000), 5000u);
    EXPECT_EQ(std::memcmp(again.data(), all.data(), again.size() * 4), 0);
}

// Whatever the ratio of the rates, the decoder gives the whole output frames of the file and
// no more: floor(frames x 48000 / rate), which its length announced before the first read.
// The ones without a whole ratio (and odd counts halved) used to give one frame over.
TEST(RateConversion, ReadsGiveTheAnnouncedLengthAtEveryRate) {
    const uint32_t rates[] = {11025, 22050, 44100, 88200, 32000, 37800, 44101, 96000, 192000, 8000, 16000, 24000};
    const uint32_t counts[] = {1, 2, 3, 1001, 44101};
    for (const uint32_t rate : rates)
        for (const uint32_t n : counts) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(n) + " frames");
            std::vector<int16_t> ramp(n);
            // The ramp runs from -8000 to 7992 and then repeats, which stays inside 16 bits for
            // any count.
            for (uint32_t i = 0; i < n; ++i) ramp[i] = int16_t(int32_t(i % 2000) * 8 - 8000);
            WavShape shape;
            shape.rate = rate;
            const std::vector<uint8_t> image = WavImage(shape, Pcm16(ramp));
            // Integer division gives the floor: 3 frames at 44100 Hz make 3.27, so 3, and 1001 at
            // 96000 make 500.5, so 500. One frame at 96000 gives 0: the file must still open, and
            // then yield nothing.
            const uint64_t want = uint64_t(n) * 48000 / rate;
            // Reading singly and in bulk must agree, since a surplus frame could appear in one way
            // of reading and not in the other.
            for (const uint64_t chunk : {uint64_t(1), uint64_t(4096)}) {
                auto d = Decoder::OpenMemory(image.data(), image.size(), 1);
                ASSERT_TRUE(d);
                EXPECT_EQ(d->LengthFrames(), want);
                EXPECT_EQ(ReadAll(*d, chunk).size(), want) << "read " << chunk << " at a time";
                std::vector<float> more(8);
                // The end has to hold: a further read may not bring out a frame left in the
                // converter.
                EXPECT_EQ(d->Read(more.data(), 8), 0u) << "after the end";
            }
        }
}
