// PCM sources over the decoder and the stream ring's fill, wrap and end rules, with a ramp
// source as the double, and the ring between two real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Audio/AudioFixtures.h"
#include "Audio/PcmSource.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace QvAudioTest;

namespace {

FixtureFolder& PcmSourceFolder() {
    static FixtureFolder folder;
    return folder;
}

// Frame f carries the value f (plus 0.5 on the second channel).
class RampSource final : public IPcmSource {
public:
    // With emptyAfterRewind the source plays once and then gives nothing after a Rewind, which is
    // how a looping ring meets a source that cannot continue.
    RampSource(uint64_t frames, uint32_t channels, bool emptyAfterRewind = false)
        : frames_(frames), channels_(channels), emptyAfterRewind_(emptyAfterRewind) {}
    uint32_t Read(float* out, uint32_t frames) override {
        if (rewound_ && emptyAfterRewind_) return 0;
        // pos_ never passes frames_, so the unsigned subtraction cannot wrap, and at the end it
        // yields 0.
        const uint64_t n = std::min<uint64_t>(frames, frames_ - pos_);
        // The modulo is 2^24, the range in which a float holds every whole number exactly. Frame
        // 16777217 therefore carries 1, and a checker has to apply the same modulo.
        for (uint64_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels_; ++c) out[i * channels_ + c] = float((pos_ + i) % 16777216) + 0.5f * float(c);
        pos_ += n;
        return uint32_t(n);
    }
    bool Rewind() override {
        pos_ = 0;
        rewound_ = true;
        return true;
    }
    uint32_t Channels() override { return channels_; }

private:
    uint64_t frames_, pos_ = 0;
    uint32_t channels_;
    bool emptyAfterRewind_, rewound_ = false;
};

std::string StereoWav() {
    const std::string wav = PcmSourceFolder() / "src.wav";
    // Sox runs once per process. Half a second at 48 kHz gives 24000 stereo frames, and -D turns
    // dither off.
    static bool made = Sox("-D -r 48000 -c 2 -n -b 16 '" + wav + "' synth 0.5 sine 440 whitenoise gain -6");
    EXPECT_TRUE(made);
    return wav;
}

// Reads until the source returns 0, taking only the n frames delivered from each block, since the
// last one may be short. The source is left at its end, so a second pass needs a Rewind.
std::vector<float> ReadSource(IPcmSource& s) {
    std::vector<float> all, buf(512 * s.Channels());
    while (uint32_t n = s.Read(buf.data(), 512)) all.insert(all.end(), buf.begin(), buf.begin() + long(n * s.Channels()));
    return all;
}

}  // namespace

TEST(DecoderPcmSource, FileAndMemoryAndGain) {
    const std::string wav = StereoWav();
    // Both memory sources are opened over this buffer, so it stays alive for as long as they are
    // read.
    const std::vector<uint8_t> bytes = ReadBytes(wav);
    auto file = DecoderPcmSource::OpenFile(wav, false, 0.0f);
    auto mem = DecoderPcmSource::OpenMemory(bytes.data(), bytes.size(), false, 0.0f);
    auto quiet = DecoderPcmSource::OpenMemory(bytes.data(), bytes.size(), false, -6.0f);
    auto mono = DecoderPcmSource::OpenFile(wav, true, 0.0f);
    ASSERT_TRUE(file && mem && quiet && mono);
    EXPECT_EQ(file->Channels(), 2u);
    EXPECT_EQ(mono->Channels(), 1u);
    EXPECT_EQ(file->gain, 1.0f);
    const std::vector<float> a = ReadSource(*file), b = ReadSource(*mem), q = ReadSource(*quiet);
    ASSERT_EQ(a.size(), 2u * 24000u);
    EXPECT_EQ(a, b);
    // gainDb 0 leaves the decoder's samples bit for bit.
    EXPECT_EQ(a, SoxF32(wav, wav + ".f32"));
    ASSERT_EQ(q.size(), a.size());
    // Worked out in double and then narrowed to float, because the loop below compares the scaled
    // samples for exact equality.
    const float g = float(std::pow(10.0, -6.0 / 20.0));
    EXPECT_NEAR(g, 0.501f, 0.001f);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(q[i], a[i] * g) << i;
    ASSERT_TRUE(file->Rewind());
    EXPECT_EQ(ReadSource(*file), a);
    // The mono source gives one sample per frame, half of the stereo count.
    EXPECT_EQ(ReadSource(*mono).size(), 24000u);

    EXPECT_EQ(DecoderPcmSource::OpenFile(PcmSourceFolder() / "none.wav", false, 0.0f), nullptr);
    const uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(DecoderPcmSource::OpenMemory(junk, sizeof junk, false, 0.0f), nullptr);
    float out[4];
    file->open = 0;  // a closed source reads and rewinds nothing
    EXPECT_EQ(file->Read(out, 2), 0u);
    EXPECT_FALSE(file->Rewind());
}

TEST(StreamRing, FillWrapAndEndRules) {
    {
        StreamRing r;
        ASSERT_TRUE(r.Open(std::make_unique<RampSource>(30000, 2), false, 48000, 12000));
        // Open has already filled the ring. The source ran out before the 48000 frames of capacity
        // were reached, so the ring is marked as ended at once.
        EXPECT_EQ(r.Available(), 30000u);
        EXPECT_EQ(r.ended.load(), 1);
        EXPECT_EQ(r.Sample(29999, 1), 29999.5f);
        EXPECT_EQ(r.Sample(30000, 0), 0.0f);  // at the buffered count
        EXPECT_EQ(r.Sample(0, 2), 0.0f);      // no third channel
    }
    {
        StreamRing r;
        ASSERT_TRUE(r.Open(std::make_unique<RampSource>(30000, 2), true, 48000, 12000));
        // The 30000 frames of the first pass and 18000 of the second fill the ring, with one wrap
        // between them.
        EXPECT_EQ(r.Available(), 48000u);
        EXPECT_EQ(r.wraps, 1);
        EXPECT_EQ(r.ended.load(), 0);
        EXPECT_EQ(r.Sample(30000, 0), 0.0f);  // the rewound source's first frame
        EXPECT_EQ(r.Sample(30001, 0), 1.0f);
        // 12000 buffered: nothing; 11999: topped up to capacity.
        r.Consume(36000);
        EXPECT_EQ(r.Refill(), 0u);
        r.Consume(1);
        // Refilling starts only below the low-water mark, not at it, and then fills up completely:
        // 48000 - 11999 = 36001.
        EXPECT_EQ(r.Refill(), 36001u);
        EXPECT_EQ(r.Available(), 48000u);
        // Sample counts from the read position. After 36001 consumed frames, index 0 is frame 6001
        // of the second pass.
        EXPECT_EQ(r.Sample(0, 0), float(36001 - 30000));
        r.Consume(100000);  // only what is buffered
        EXPECT_EQ(r.Available(), 0u);
    }
    {
        StreamRing r;
        ASSERT_TRUE(r.Open(std::make_unique<RampSource>(30000, 1), false, 1, 12000));
        // The requested mark of 12000 is lowered to suit the capacity of one frame. At a mark of 0
        // an empty ring is not below it, so no fill ever begins.
        EXPECT_EQ(r.lowWater, 0u);
        EXPECT_EQ(r.Available(), 0u);  // never filled
        EXPECT_EQ(r.channels, 1);
    }
    {
        StreamRing r;  // a looping source that is empty after its rewind ends the ring
        ASSERT_TRUE(r.Open(std::make_unique<RampSource>(100, 2, true), true, 48000, 12000));
        EXPECT_EQ(r.Available(), 100u);
        EXPECT_EQ(r.ended.load(), 1);
        // One rewind that brings no frames is enough to end the ring, which keeps a fill from
        // rewinding forever.
        EXPECT_EQ(r.wraps, 1);
    }
    {
        StreamRing r;
        EXPECT_FALSE(r.Open(nullptr, false, 48000, 12000));
        // Declared as a pointer to the interface on purpose. Moving from a unique_ptr<RampSource>
        // would first convert it into a temporary, and src would be empty even when Open refuses.
        std::unique_ptr<IPcmSource> src = std::make_unique<RampSource>(10, 2);
        EXPECT_FALSE(r.Open(std::move(src), false, 0, 12000));
        EXPECT_TRUE(src);  // not taken over
        ASSERT_TRUE(r.Open(std::move(src), false, 64, 10));
        r.Reset();
        EXPECT_EQ(r.capacity, 0u);
        // Reset gives the memory back and does not just clear the contents.
        EXPECT_EQ(r.storage.capacity(), 0u);
        EXPECT_FALSE(r.source);
        EXPECT_EQ(r.lowWater, 12000u);
        EXPECT_EQ(r.Available(), 0u);
    }
    {
        StreamRing r;  // over a real file, mono
        auto src = DecoderPcmSource::OpenFile(StereoWav(), true, 0.0f);
        ASSERT_TRUE(src);
        ASSERT_TRUE(r.Open(std::move(src), false, 8000, 2000));
        EXPECT_EQ(r.channels, 1);
        // The ring holds a third of the file, so the total is the first fill plus each refill.
        // Every pass empties the ring, which puts it below the mark.
        uint64_t total = r.Available();
        while (!r.ended.load()) {
            r.Consume(r.Available());
            total += r.Refill();
        }
        EXPECT_EQ(total, 24000u);
    }
}

TEST(StreamRing, AProducerAndAConsumerThreadSeeEveryFrameOnce) {
    // Ten minutes of a stereo ramp, refilled every 2 ms, consumed 256 frames at a time at
    // about 48 kHz pace (faster, so the run stays short: the order is what is checked).
    // One minute under ThreadSanitizer: still 240 turns of the 12,000-frame ring.
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t kFrames = 48000ull * 60;
#else
    constexpr uint64_t kFrames = 48000ull * 600;
#endif
    StreamRing r;
    ASSERT_TRUE(r.Open(std::make_unique<RampSource>(kFrames, 2), false, 48000, 12000));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> producerAllocs{0};
    std::thread producer([&] {
        const uint64_t before = QvTest::AllocationCount();
        while (!stop.load(std::memory_order_relaxed) && !r.ended.load(std::memory_order_acquire)) {
            r.Refill();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        producerAllocs = QvTest::AllocationCount() - before;
    });
    uint64_t next = 0;
    bool inOrder = true;
    // Counting starts after Open and the creation of the thread, since both may allocate. From
    // here on, refilling, sampling and consuming must not.
    const uint64_t before = QvTest::AllocationCount();
    uint64_t consumerAllocs = 0;
    while (next < kFrames && inOrder) {
        // Only this thread removes frames, so the n frames seen here stay readable even while the
        // producer adds more.
        const uint32_t n = std::min<uint32_t>(r.Available(), 256);
        if (n == 0) {
            // The end flag is read before the count is read again. In the other order the producer
            // could add its last frames and end between the two reads, and those frames would be
            // lost.
            if (r.ended.load(std::memory_order_acquire) && r.Available() == 0) break;
            std::this_thread::yield();
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const float want = float((next + i) % 16777216);
            if (r.Sample(i, 0) != want || r.Sample(i, 1) != want + 0.5f) inOrder = false;
        }
        r.Consume(n);
        next += n;
    }
    consumerAllocs = QvTest::AllocationCount() - before;
    // If the order check failed, the ring stays full and never reaches its end, so without this
    // flag the join would wait forever.
    stop = true;
    producer.join();
    EXPECT_TRUE(inOrder) << "at frame " << next;
    EXPECT_EQ(next, kFrames);
    EXPECT_EQ(producerAllocs.load() + consumerAllocs, 0u);
}
