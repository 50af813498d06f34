// The engine context's voice slots, handles, command ring, notes and releases, driven with
// the audio thread's operations called directly (a stand-in for the mixer), and a real
// stand-in audio thread against the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/PcmSource.h"
#include "Audio/Spatializer.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Fixture with a fresh engine per test and no mixer running: commands take effect when a test
// calls ProcessCommands, and voices end when it calls FreeVoice. The pcm block holds 200 floats,
// enough for 100 stereo frames. The low 16 bits of a handle are the slot and the high 16 its
// generation, so (2u << 16) | 5 is the second generation of slot 5.
struct Voices : ::testing::Test {
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    std::vector<float> pcm = std::vector<float>(200, 0.25f);
    uint32_t Slot(VoiceHandle h) { return h & 0xFFFF; }
    // What the mixer does when a voice ends, then the main thread's pump.
    void FreeAndReap(VoiceHandle h) {
        // The order matters: the pending play must be applied before its slot can be freed, and
        // the slot becomes reusable, under its next generation, when DrainNotes reaps it.
        e->ProcessCommands();
        e->FreeVoice(Slot(h));
        e->DrainNotes();
    }
    // Fills the record by value, so a test can compare counters from two moments without one
    // overwriting the other.
    EngineStats Stats() {
        EngineStats s;
        e->GetStats(s);
        return s;
    }
};

// Covers two ways a play returns 0: no free slot, which leaves the drop counter alone, and no room
// in the command ring, which raises it and must give back the slot already claimed.
TEST_F(Voices, SlotsFillAndAFullCommandRingReleasesTheSlot) {
    for (uint32_t i = 0; i < 128; ++i) {
        const VoiceHandle h = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
        // Slots are handed out from the lowest free index and start at generation 1, so the first
        // handle is 0x10000 and never the failure value 0.
        ASSERT_EQ(h, (1u << 16) | i);
    }
    EXPECT_EQ(e->PlayResident(pcm.data(), 100, 1, 0, 0, 0), 0u);
    EXPECT_EQ(Stats().droppedCommands, 0u);
    EXPECT_EQ(e->ActiveVoiceCount(), 128u);

    auto fresh = std::make_unique<AudioEngine>();
    // The command ring takes 4095 entries before it is drained. These gain changes fill it
    // exactly, so the play that follows finds a free slot but no room for its command.
    for (uint32_t i = 0; i < 4095; ++i) fresh->SetMasterGain(0.5f, 0);
    EngineStats s;
    fresh->GetStats(s);
    ASSERT_EQ(s.droppedCommands, 0u);
    EXPECT_EQ(fresh->PlayResident(pcm.data(), 100, 1, 0, 0, 0), 0u);
    fresh->GetStats(s);
    EXPECT_EQ(s.droppedCommands, 1u);
    EXPECT_EQ(fresh->ActiveVoiceCount(), 0u);
    EXPECT_EQ(fresh->inUse[0], 0);
    EXPECT_EQ(fresh->handle[0].load(), 0u);
    // The rollback also moves the generation on, so the handle that was never returned cannot
    // match a later voice in slot 0.
    EXPECT_EQ(fresh->generation[0], 2);
    fresh->ProcessCommands();
    EXPECT_EQ(fresh->PlayResident(pcm.data(), 100, 1, 0, 0, 0), (2u << 16) | 0u);
}

TEST_F(Voices, PlayRefusalsAndStartFrame) {
    // One valid row follows five that each break a single rule: null samples, zero length, three
    // channels, no channels, and bus 4. Bus 3 is the highest a voice may play on, although
    // SetBusGain also accepts bus 4.
    struct Case {
        const float* pcm;
        uint32_t length;
        uint8_t channels;
        uint8_t bus;
        bool accepted;
    } cases[] = {
        {nullptr, 100, 1, 0, false}, {pcm.data(), 0, 1, 0, false}, {pcm.data(), 100, 3, 0, false},
        {pcm.data(), 100, 0, 0, false}, {pcm.data(), 100, 1, 4, false}, {pcm.data(), 100, 2, 3, true},
    };
    for (const Case& c : cases) {
        const VoiceHandle h = e->PlayResident(c.pcm, c.length, c.channels, c.bus, 0, 0);
        EXPECT_EQ(h != 0, c.accepted) << int(c.channels) << " " << int(c.bus) << " " << c.length;
    }
    EXPECT_EQ(e->ActiveVoiceCount(), 1u);

    // A start frame counts only if it lies inside the buffer. With length 100, frame 50 is kept,
    // while 100 (one past the end) and 5000 both start at 0; looping does not wrap 5000 into
    // range.
    const VoiceHandle late = e->PlayResident(pcm.data(), 100, 1, 0, 1, 5000);
    const VoiceHandle mid = e->PlayResident(pcm.data(), 100, 1, 0, 0, 50);
    const VoiceHandle edge = e->PlayResident(pcm.data(), 100, 1, 0, 0, 100);
    e->ProcessCommands();
    EXPECT_EQ(e->playhead[Slot(late)], 0u);
    EXPECT_EQ(e->playhead[Slot(mid)], 50u);
    EXPECT_EQ(e->playhead[Slot(edge)], 0u);
    EXPECT_EQ(e->pubPlayhead[Slot(mid)].load(), 50u);
    EXPECT_EQ(e->flags[Slot(late)], 0x03);  // loop + spatial: resident voices are spatial
    EXPECT_EQ(e->tag[Slot(late)], late);
    EXPECT_FLOAT_EQ(e->fadeTarget[Slot(late)], 1.0f);
    // The fade-in climbs from 0 to 1 in 240 frames, which is 5 ms at the 48000 frames per second
    // that the timed fades imply.
    EXPECT_FLOAT_EQ(e->fadeStep[Slot(late)], 1.0f / 240.0f);
    // A spatial voice starts with distance gain 0 and a centred equal-power pan, 1/sqrt(2) per
    // side. The flat stream further down starts with a pan gain of 1 instead.
    EXPECT_FLOAT_EQ(e->distGain[Slot(late)], 0.0f);
    EXPECT_FLOAT_EQ(e->panL[Slot(late)], 0.70710677f);

    StreamRing ring;
    // A default ring has capacity 0 and is refused. The same ring is accepted once it has a
    // capacity and a channel count, and the voice takes its channels from the ring, not from an
    // argument.
    EXPECT_EQ(e->PlayStream(&ring, 1, 0), 0u);  // capacity 0
    ring.capacity = 64;
    ring.channels = 2;
    EXPECT_EQ(e->PlayStream(nullptr, 1, 0), 0u);
    EXPECT_EQ(e->PlayStream(&ring, 1, 4), 0u);
    // The negative gain is clamped to 0 and the play still succeeds: the voice exists and is
    // silent.
    const VoiceHandle flat = e->PlayStream(&ring, -3, 2);
    const VoiceHandle placed = e->PlayStreamSpatial(&ring, 1);
    e->ProcessCommands();
    EXPECT_EQ(e->ring[Slot(flat)], &ring);
    EXPECT_EQ(e->channels[Slot(flat)], 2);
    EXPECT_FLOAT_EQ(e->fadeTarget[Slot(flat)], 0.0f);
    EXPECT_EQ(e->flags[Slot(flat)], 0);
    EXPECT_FLOAT_EQ(e->panL[Slot(flat)], 1.0f);
    EXPECT_EQ(e->flags[Slot(placed)], 0x02);
    EXPECT_FLOAT_EQ(e->fadeTarget[Slot(placed)], 1.0f);
}

// A handle dies with its generation. The main thread refuses an old one, and the audio thread
// compares the generation again when it applies a stop, because the slot may have changed hands in
// between.
TEST_F(Voices, HandlesOfReapedSlotsAreDead) {
    const VoiceHandle old = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    ASSERT_TRUE(e->StopVoice(old, 0));
    FreeAndReap(old);
    EXPECT_FALSE(e->IsVoiceAlive(old));
    const VoiceHandle now = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    ASSERT_EQ(Slot(now), Slot(old));
    EXPECT_NE(now, old);
    EXPECT_FALSE(e->StopVoice(old, 0));
    EXPECT_FALSE(e->IsVoiceAlive(old));
    EXPECT_TRUE(e->IsVoiceAlive(now));
    e->ProcessCommands();
    // A stop for the old handle that reached the ring anyway is ignored by the audio thread.
    VoiceCommand stale;
    // Kind 2 is a stop. It is pushed straight into the ring to get past StopVoice, which would
    // refuse the handle: it names generation 1 while the slot is now on generation 2.
    stale.kind = 2;
    stale.slot = uint16_t(Slot(old));
    stale.generation = uint16_t(old >> 16);
    ASSERT_TRUE(e->commands.Push(stale));
    e->ProcessCommands();
    EXPECT_EQ(e->stopping[Slot(now)], 0);
    EXPECT_FALSE(e->StopVoice(0, 0));
    // Slot 200 lies beyond the 128 voices, so the slot index must be range-checked before it is
    // used to look anything up.
    EXPECT_FALSE(e->StopVoice((1u << 16) | 200u, 0));

    // Puts slot 5 on its last 16-bit generation. Slot 0 is still taken, so filling slots 1 to 4
    // makes 5 the lowest free slot for the next play.
    e->generation[5] = 65535;
    for (uint32_t s = 1; s < 5; ++s) e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    const VoiceHandle last = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    ASSERT_EQ(last, (65535u << 16) | 5u);
    FreeAndReap(last);
    // The generation wraps from 65535 to 1 and skips 0. With generation 0, slot 0 would produce
    // the handle 0, which means failure.
    EXPECT_EQ(e->generation[5], 1);
    const VoiceHandle wrapped = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    EXPECT_EQ(wrapped, (1u << 16) | 5u);
    EXPECT_NE(wrapped, 0u);
}

TEST_F(Voices, GainsMirrorsAndMuteFades) {
    struct Case {
        float gain;
        // Master gain is cut off below at 0 but not at 4 as bus gain is: 7 stays 7 here, while the
        // same 7 on bus 2 is stored as 4.
        float stored;
    } master[] = {{7, 7}, {-1, 0}, {0.5f, 0.5f}};
    for (const Case& c : master) {
        e->SetMasterGain(c.gain, 0);
        e->ProcessCommands();
        EXPECT_FLOAT_EQ(Stats().masterGain, c.stored);
        EXPECT_FLOAT_EQ(e->masterTarget, c.stored);
        EXPECT_FLOAT_EQ(e->masterStep, 0.0f);
    }
    EXPECT_TRUE(e->SetBusGain(2, 7, 0.01f));
    EXPECT_FALSE(e->SetBusGain(5, 1, 0));
    EXPECT_TRUE(e->SetBusGain(4, -2, 0));
    e->ProcessCommands();
    EXPECT_FLOAT_EQ(Stats().busGain[2], 4.0f);
    EXPECT_FLOAT_EQ(e->busTarget[2], 4.0f);
    // The step is the clamped distance over the fade length in frames: from 1 to 4 in 0.01 s, or
    // 480 frames, gives 3/480 per frame. A fade of 0 seconds leaves the step at 0.
    EXPECT_FLOAT_EQ(e->busStep[2], 3.0f / 480.0f);
    EXPECT_FLOAT_EQ(e->busTarget[4], 0.0f);

    ASSERT_TRUE(e->SetBusMuteMask(0x1));
    e->ProcessCommands();
    // Muting runs from 1 to 0 in 960 frames, 20 ms. Bus 1 has no bit set in the mask, so its fade
    // stays idle.
    EXPECT_FLOAT_EQ(e->muteStep[0], -1.0f / 960.0f);
    EXPECT_FLOAT_EQ(e->muteStep[1], 0.0f);
    e->muteGain[0] = 0.5f;  // the mixer is half way down
    ASSERT_TRUE(e->SetBusMuteMask(0x3));
    e->ProcessCommands();
    // A fade restarted from 0.5 would have a step of -0.5/960, so the unchanged step shows that
    // only bits that differ from the old mask start a fade.
    EXPECT_FLOAT_EQ(e->muteStep[0], -1.0f / 960.0f);  // no new fade for a bit already set
    EXPECT_FLOAT_EQ(e->muteTarget[1], 0.0f);
    EXPECT_FLOAT_EQ(e->muteStep[1], -1.0f / 960.0f);
    EXPECT_EQ(e->muteMask, 0x3u);
    EXPECT_EQ(Stats().muteMask, 0x3u);
}

TEST_F(Voices, StopsFadeOrCutAndFreeingReapsEvenWhenNotesAreLost) {
    const VoiceHandle a = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    const VoiceHandle b = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    e->ProcessCommands();
    // The two gains tell a cut from a fade. Zero seconds drops a to 0 at once; 0.01 s takes b from
    // 0.48 down over 480 frames, or -0.001 per frame. No mixer runs, so b's gain itself has not
    // moved yet.
    e->fadeGain[Slot(a)] = 0.7f;
    e->fadeGain[Slot(b)] = 0.48f;
    ASSERT_TRUE(e->StopVoice(a, 0));
    ASSERT_TRUE(e->StopVoice(b, 0.01f));
    e->ProcessCommands();
    EXPECT_FLOAT_EQ(e->fadeGain[Slot(a)], 0.0f);
    EXPECT_EQ(e->stopping[Slot(a)], 1);
    EXPECT_FLOAT_EQ(e->fadeStep[Slot(b)], -0.001f);
    EXPECT_FLOAT_EQ(e->fadeGain[Slot(b)], 0.48f);
    EXPECT_TRUE(e->IsVoiceAlive(a));  // in use until the audio thread frees it

    // The handle field already holds a newer handle: freeing must leave it alone.
    e->handle[Slot(b)].store(0x00090000u | Slot(b));
    // FreeVoice clears the handle field only if it still holds the handle of the voice being
    // freed. Clearing it blindly would kill a voice that had since taken the slot.
    e->FreeVoice(Slot(b));
    EXPECT_EQ(e->handle[Slot(b)].load(), 0x00090000u | Slot(b));
    e->handle[Slot(b)].store(b);

    // Fill the voice-ended ring (b's note is in it) so a's note is lost; a is reaped regardless.
    AudioNote filler;
    filler.kind = 9;
    // The end-note ring takes 255 entries: b's note plus these 254 fill it, so the next one is
    // dropped and counted.
    for (uint32_t i = 0; i < 254; ++i) ASSERT_TRUE(e->endNotes.Push(filler));
    e->FreeVoice(Slot(a));
    // The cleared handle field is what lets the main thread find the ended voice. DrainNotes can
    // therefore reap a below although its note never arrived.
    EXPECT_EQ(e->handle[Slot(a)].load(), 0u);
    EXPECT_EQ(e->tag[Slot(a)], 0u);
    EXPECT_EQ(Stats().droppedEndNotes, 1u);
    EXPECT_EQ(e->DrainNotes(), 254u + 1u);  // fillers plus b's note
    EXPECT_EQ(Stats().voiceEndNotes, 1u);  // b's; fillers carry another kind
    EXPECT_EQ(e->inUse[Slot(a)], 0);
    EXPECT_EQ(e->generation[Slot(a)], 2);
    EXPECT_EQ(e->ActiveVoiceCount(), 1u);  // b's handle field was put back: still alive
    EXPECT_TRUE(e->IsVoiceAlive(b));
}

// A release is acknowledged once no voice plays the buffer any more. ProcessCommands stops the
// matching voices and records the release as pending; CheckPendingReleases sends the
// acknowledgement, after which the caller may let the memory go.
TEST_F(Voices, ReleasesWaitForTheirVoices) {
    float other[4] = {};
    const void* ack = nullptr;
    AudioNote note;

    ASSERT_TRUE(e->QueueReleaseBuffer(other));
    EXPECT_FALSE(e->QueueReleaseBuffer(nullptr));
    e->ProcessCommands();
    EXPECT_FALSE(e->PopReleaseAck(ack));
    e->CheckPendingReleases();
    ASSERT_TRUE(e->acks.Pop(note));
    // The c field carries the number of voices the release had to stop, here none. The notes are
    // popped directly where this count matters, since PopReleaseAck hands back just the pointer.
    EXPECT_EQ(note.c, 0u);
    EXPECT_EQ(Stats().releaseAcks, 1u);

    const VoiceHandle a = e->PlayResident(pcm.data(), 100, 1, 0, 0, 0);
    const VoiceHandle b = e->PlayResident(pcm.data(), 100, 2, 1, 0, 0);
    const VoiceHandle c = e->PlayResident(other, 2, 1, 1, 0, 0);
    e->ProcessCommands();
    e->fadeGain[Slot(a)] = 0.48f;
    ASSERT_TRUE(e->QueueReleaseBuffer(pcm.data()));
    e->ProcessCommands();
    // Voices are matched by their sample pointer, so a and b are stopped and c, which plays
    // another buffer, goes on. The release fade lasts 240 frames: 0.48/240 is 0.002 per frame.
    EXPECT_FLOAT_EQ(e->fadeStep[Slot(a)], -0.002f);
    EXPECT_EQ(e->stopping[Slot(a)], 1);
    EXPECT_FLOAT_EQ(e->fadeGain[Slot(b)], 0.0f);  // at gain 0 the fade is over at once
    EXPECT_EQ(e->stopping[Slot(b)], 1);
    EXPECT_EQ(e->stopping[Slot(c)], 0);
    e->CheckPendingReleases();
    EXPECT_FALSE(e->PopReleaseAck(ack));
    // Freeing one of the two voices must not be enough: the other could still read the buffer.
    e->FreeVoice(Slot(b));
    e->CheckPendingReleases();
    EXPECT_FALSE(e->PopReleaseAck(ack));
    e->FreeVoice(Slot(a));
    e->CheckPendingReleases();
    ASSERT_TRUE(e->acks.Pop(note));
    EXPECT_EQ(note.c, 2u);
    EXPECT_EQ(e->pendingCount, 0u);

    // A full acknowledgement ring keeps the pair for the next check.
    AudioNote filler;
    // The acknowledgement ring takes 63 entries. The release stays pending while the ring is full
    // and goes out on the first check after the fillers are popped, so the caller's buffer is not
    // forgotten.
    for (uint32_t i = 0; i < 63; ++i) ASSERT_TRUE(e->acks.Push(filler));
    ASSERT_TRUE(e->QueueReleaseBuffer(pcm.data()));
    e->ProcessCommands();
    e->CheckPendingReleases();
    EXPECT_EQ(e->pendingCount, 1u);
    for (uint32_t i = 0; i < 63; ++i) ASSERT_TRUE(e->PopReleaseAck(ack));
    EXPECT_FALSE(e->PopReleaseAck(ack));
    e->CheckPendingReleases();
    ASSERT_TRUE(e->PopReleaseAck(ack));
    EXPECT_EQ(ack, pcm.data());

    // Sixteen pending: the seventeenth frees its voices without a fade and is acknowledged.
    float held[16][2] = {};
    for (auto& h : held) {
        e->PlayResident(h, 1, 1, 0, 0, 0);
        ASSERT_TRUE(e->QueueReleaseBuffer(h));
    }
    e->ProcessCommands();
    e->CheckPendingReleases();
    // The pending list holds 16 releases, and each one here waits on a voice that is still
    // playing.
    ASSERT_EQ(e->pendingCount, 16u);
    EXPECT_FALSE(e->PopReleaseAck(ack));
    ASSERT_TRUE(e->QueueReleaseBuffer(other));
    e->ProcessCommands();
    // With no room to wait, ProcessCommands itself frees c and sends the acknowledgement, with no
    // CheckPendingReleases call in between. The sixteen earlier releases keep their places.
    EXPECT_EQ(e->tag[Slot(c)], 0u);
    ASSERT_TRUE(e->acks.Pop(note));
    EXPECT_EQ(note.c, 1u);
    // The buffer address travels as two 32-bit halves, the low one in a and the high one in b.
    EXPECT_EQ(uint64_t(note.a) | (uint64_t(note.b) << 32), uint64_t(reinterpret_cast<uintptr_t>(other)));
    EXPECT_EQ(e->pendingCount, 16u);
}

// Kind 2 feeds the master history and kind 3 a bus history. Each history is a circle of 64 entries
// whose fill count stops at 64 while its index wraps.
TEST_F(Voices, MetersLandInTheHistories) {
    for (uint32_t i = 0; i < 70; ++i) e->QueueMeter(2, 0, float(i), float(i) * 2);
    for (uint32_t i = 0; i < 3; ++i) e->QueueMeter(3, 2, 0.1f * float(i + 1), 0.5f);
    e->QueueMeter(3, 7, 9.0f, 9.0f);  // no such bus: the master's history
    EXPECT_EQ(e->DrainNotes(), 74u);
    EXPECT_EQ(e->masterMeterFill, 64u);
    // The master gets 71 entries, the 70 from the loop and the one with the unknown bus. Entry 69
    // lands at 69 % 64 = 5 and the stray one at 6, leaving the index at 7.
    EXPECT_EQ(e->masterMeterIndex, 71u % 64u);
    EXPECT_FLOAT_EQ(e->masterRms[5], 69.0f);
    EXPECT_FLOAT_EQ(e->masterPeak[5], 138.0f);
    EXPECT_FLOAT_EQ(e->masterRms[6], 9.0f);
    EXPECT_EQ(e->busMeterFill[2], 3u);
    EXPECT_EQ(e->busMeterIndex[2], 3u);
    EXPECT_FLOAT_EQ(e->busRms[2][2], 0.3f);
    EXPECT_EQ(e->busMeterFill[0], 0u);
    for (uint32_t i = 0; i < 1100; ++i) e->QueueMeter(2, 0, 1, 1);
    // The meter ring takes 1023 notes; further ones are dropped and counted, 77 of them here.
    EXPECT_EQ(Stats().droppedMeters, 1100u - 1023u);
}

// Each counter gets its own value, so two swapped fields in the record would show up. The gains
// and the mute mask are read back without ProcessCommands: GetStats reports the values mirrored by
// the setters, not what the audio thread has applied.
TEST_F(Voices, StatsKeepTheRecordOrder) {
    e->framesRendered = 11;
    // This is a stored counter, separate from ActiveVoiceCount, which goes by the slots: no voice
    // has been played in this test.
    e->activeVoices = 12;
    e->voiceEndNotes = 13;
    e->droppedCommands = 14;
    e->droppedEndNotes = 15;
    e->droppedMeters = 16;
    e->SetMasterGain(0.25f, 0);
    e->streamUnderruns = 17;
    e->SetBusMuteMask(18);
    for (uint32_t b = 0; b < 5; ++b) {
        e->SetBusGain(uint8_t(b), 0.5f + 0.5f * float(b), 0);
        e->busVoices[b] = 20 + b;
    }
    e->releaseAcks = 30;
    e->reverb.enabled = 1;
    e->reverb.wet = 0.35f;
    e->reverbVoices = 31;
    e->hrtfVoices = 32;
    const EngineStats s = Stats();
    EXPECT_EQ(s.framesRendered, 11u);
    EXPECT_EQ(s.activeVoices, 12u);
    EXPECT_EQ(s.voiceEndNotes, 13u);
    EXPECT_EQ(s.droppedCommands, 14u);
    EXPECT_EQ(s.droppedEndNotes, 15u);
    EXPECT_EQ(s.droppedMeters, 16u);
    EXPECT_FLOAT_EQ(s.masterGain, 0.25f);
    EXPECT_EQ(s.streamUnderruns, 17u);
    EXPECT_EQ(s.muteMask, 18u);
    for (uint32_t b = 0; b < 5; ++b) {
        EXPECT_FLOAT_EQ(s.busGain[b], 0.5f + 0.5f * float(b)) << b;
        EXPECT_EQ(s.busVoices[b], 20 + b);
    }
    EXPECT_EQ(s.releaseAcks, 30u);
    EXPECT_EQ(s.reverbEnabled, 1);
    EXPECT_FLOAT_EQ(s.reverbWet, 0.35f);
    EXPECT_EQ(s.reverbVoices, 31u);
    EXPECT_EQ(s.hrtfVoices, 32u);
}

// A field added to the engine needs a line in both halves of this test: one that moves it off its
// default, and one that checks it after Reset. Without the first, the second would pass even if
// Reset ignored the field.
TEST_F(Voices, ResetRestoresEveryField) {
    // Move every field the reset owns away from its starting value.
    const VoiceHandle h = e->PlayResident(pcm.data(), 100, 2, 3, 1, 7);
    e->SetMasterGain(3, 1);
    e->SetBusGain(1, 2, 1);
    e->SetBusMuteMask(0x1F);
    e->ProcessCommands();
    const uint32_t s = Slot(h);
    e->fadeGain[s] = 0.5f;
    e->hrtfShare[s] = 0.3f;
    e->hrtfTail[s] = 9;
    e->send[s] = 0.2f;
    e->pitch[s] = 1.5f;
    e->pitchPrimed[s] = 1;
    e->lpStateL[s] = 0.4f;
    e->lpCoefR[s] = 0.3f;
    e->pubPitch[s] = 2;
    e->pubDistance[s] = 5;
    e->masterGain = 2;
    e->busGain[1] = 3;
    e->muteGain[0] = 0;
    e->busBuffer[2][10] = 1;
    e->reverbInput[3] = 1;
    e->hrtfScratch[4] = 1;
    e->reverb.lines[0][0] = 1;
    e->hrtf.scratch[0] = 1;
    e->QueueMeter(2, 0, 1, 1);
    e->QueueMeter(3, 1, 1, 1);
    e->DrainNotes();
    // The first two meters are drained to fill the histories; this one stays queued so that the
    // ring is not empty either when Reset runs.
    e->QueueMeter(2, 0, 1, 1);
    e->QueueReleaseBuffer(pcm.data());
    e->ProcessCommands();
    e->framesRendered = 5;
    e->droppedCommands = 2;
    e->releaseAcks = 3;
    e->busVoices[2] = 4;
    e->callbackLoad = 40;
    e->captureArmed = 1;
    e->captureTarget = 10;
    e->capturedFrames = 10;
    e->captureBuffer.assign(20, 1.0f);
    e->spatializer = &HrtfSpatializer::Instance();
    // Confirms that the capture really counts as finished, 10 of 10 frames, so the false result
    // after Reset means something.
    ASSERT_TRUE(e->CaptureComplete());
    for (SpatialSnapshot& snap : e->snapshots) {
        snap.sequence = 4;
        snap.pose.position[0] = 2;
        snap.busGain[3] = 0;
        snap.speedOfSound = 10;
        snap.reverb.wet = 0.5f;
        snap.emitterCount = 3;
        snap.emitters[63].gain = 0;
        snap.emitters[0].voice = 9;
    }
    e->latestSnapshot = 6;
    e->writerSnapshot = 1;
    e->readerSnapshot = 0;
    e->hasSnapshot = 1;
    e->publishedReverb.decay = 3;
    e->publishedEarly.leftGain = 1;
    e->lastGoodPose.position[2] = 5;
    e->poseAges.Push(7);
    e->poseAgeOverflow = 3;
    e->poseAgeFlag = 1;
    ListenerPose moved;
    moved.orientation[3] = 0;
    moved.velocity[1] = 2;
    ASSERT_TRUE(e->WriteListenerPose(moved));

    e->Reset();
    EXPECT_EQ(e->inUse[s], 0);
    EXPECT_EQ(e->handle[s].load(), 0u);
    // Generations start over at 1, so a handle kept from before a Reset can equal that of a new
    // voice. Handles must not be carried across it.
    EXPECT_EQ(e->generation[s], 1);
    EXPECT_EQ(e->ActiveVoiceCount(), 0u);
    EXPECT_EQ(e->tag[s], 0u);
    EXPECT_EQ(e->pcm[s], nullptr);
    EXPECT_EQ(e->length[s], 0u);
    EXPECT_EQ(e->playhead[s], 0u);
    EXPECT_EQ(e->channels[s], 1);
    EXPECT_EQ(e->bus[s], 0);
    EXPECT_EQ(e->flags[s], 0);
    EXPECT_FLOAT_EQ(e->fadeGain[s], 0);
    EXPECT_FLOAT_EQ(e->fadeTarget[s], 0);
    // An idle slot rests at neutral gains of 1 for distance and pan, while the fade gain of 0
    // keeps it silent. The published pan checked below rests at 0 instead.
    EXPECT_FLOAT_EQ(e->distGain[s], 1);
    EXPECT_FLOAT_EQ(e->panL[s], 1);
    EXPECT_FLOAT_EQ(e->panR[s], 1);
    EXPECT_FLOAT_EQ(e->hrtfShare[s], 0);
    EXPECT_EQ(e->hrtfTail[s], 0);
    EXPECT_FLOAT_EQ(e->send[s], 0);
    EXPECT_FLOAT_EQ(e->pitch[s], 1);
    EXPECT_EQ(e->pitchPrimed[s], 0);
    EXPECT_FLOAT_EQ(e->lpStateL[s], 0);
    EXPECT_FLOAT_EQ(e->lpCoefR[s], 1);
    EXPECT_FLOAT_EQ(e->pubPitch[s].load(), 1);
    EXPECT_FLOAT_EQ(e->pubDistance[s].load(), 0);
    EXPECT_FLOAT_EQ(e->pubPanL[s].load(), 0);
    EXPECT_FLOAT_EQ(e->masterGain, 1);
    EXPECT_FLOAT_EQ(e->masterTarget, 1);
    EXPECT_FLOAT_EQ(e->masterStep, 0);
    for (uint32_t b = 0; b < 5; ++b) {
        EXPECT_FLOAT_EQ(e->busGain[b], 1);
        EXPECT_FLOAT_EQ(e->busTarget[b], 1);
        EXPECT_FLOAT_EQ(e->busStep[b], 0);
        EXPECT_FLOAT_EQ(e->muteGain[b], 1);
        EXPECT_FLOAT_EQ(e->muteTarget[b], 1);
        EXPECT_FLOAT_EQ(e->muteStep[b], 0);
        EXPECT_FLOAT_EQ(e->busGainMirror[b], 1);
        EXPECT_EQ(e->busMeterFill[b], 0u);
        EXPECT_EQ(e->busMeterIndex[b], 0u);
        EXPECT_EQ(e->busVoices[b].load(), 0u);
    }
    EXPECT_FLOAT_EQ(e->busRms[1][0], 0);
    EXPECT_EQ(e->muteMask, 0u);
    EXPECT_EQ(e->muteMaskMirror, 0u);
    EXPECT_FLOAT_EQ(e->masterGainMirror, 1);
    EXPECT_EQ(e->masterMeterFill, 0u);
    EXPECT_EQ(e->masterMeterIndex, 0u);
    EXPECT_FLOAT_EQ(e->masterRms[0], 0);
    EXPECT_FLOAT_EQ(e->busBuffer[2][10], 0);
    EXPECT_FLOAT_EQ(e->reverbInput[3], 0);
    EXPECT_FLOAT_EQ(e->hrtfScratch[4], 0);
    EXPECT_FLOAT_EQ(e->reverb.lines[0][0], 0);
    EXPECT_FLOAT_EQ(e->hrtf.scratch[0], 0);
    EXPECT_EQ(e->pendingCount, 0u);
    EXPECT_EQ(e->commands.write.load(), 0u);
    EXPECT_EQ(e->commands.read.load(), 0u);
    EXPECT_EQ(e->meters.write.load(), 0u);
    EXPECT_EQ(e->endNotes.write.load(), 0u);
    EXPECT_EQ(e->acks.write.load(), 0u);
    const EngineStats st = Stats();
    EXPECT_EQ(st.framesRendered, 0u);
    EXPECT_EQ(st.droppedCommands, 0u);
    EXPECT_EQ(st.releaseAcks, 0u);
    EXPECT_FLOAT_EQ(e->CallbackLoad(), 0);
    EXPECT_EQ(e->CaptureArmed(), 0);
    EXPECT_FALSE(e->CaptureComplete());
    EXPECT_EQ(e->CapturedFrames(), 0u);
    EXPECT_EQ(e->CaptureBuffer(), nullptr);
    EXPECT_EQ(&e->Spatializer(), &DefaultSpatializer());
    for (const SpatialSnapshot& snap : e->snapshots) {
        EXPECT_EQ(snap.sequence, 0u);
        EXPECT_FLOAT_EQ(snap.pose.position[0], 0);
        EXPECT_FLOAT_EQ(snap.pose.orientation[3], 1);
        EXPECT_FLOAT_EQ(snap.busGain[3], 1);
        EXPECT_FLOAT_EQ(snap.speedOfSound, 343);
        EXPECT_FLOAT_EQ(snap.dopplerFactor, 1);
        EXPECT_FLOAT_EQ(snap.reverb.wet, 0);
        EXPECT_EQ(snap.emitterCount, 0u);
        EXPECT_FLOAT_EQ(snap.emitters[63].gain, 1);
        EXPECT_FLOAT_EQ(snap.emitters[63].maxDistance, 40);
        EXPECT_EQ(snap.emitters[0].voice, 0u);
    }
    // Latest, writer and reader must start on three different snapshots (1, 0 and 2), so that
    // neither side begins on one the other is using.
    EXPECT_EQ(e->latestSnapshot.load(), 1u);
    EXPECT_EQ(e->writerSnapshot, 0u);
    EXPECT_EQ(e->readerSnapshot, 2u);
    EXPECT_EQ(e->hasSnapshot.load(), 0);
    EXPECT_FLOAT_EQ(e->publishedReverb.decay, 0);
    EXPECT_FLOAT_EQ(e->publishedEarly.leftGain, 0);
    EXPECT_FLOAT_EQ(e->lastGoodPose.position[2], 0);
    uint32_t age;
    EXPECT_FALSE(e->poseAges.Pop(age));
    EXPECT_EQ(e->poseAgeOverflow.load(), 0u);
    EXPECT_EQ(e->poseAgeFlag, 0);
    ListenerPose pose;
    // The pose can be read straight after a Reset and gives the identity orientation, not a
    // failure.
    ASSERT_TRUE(e->listenerPose.Read(pose));
    EXPECT_FLOAT_EQ(pose.orientation[3], 1);
    EXPECT_FLOAT_EQ(pose.velocity[1], 0);
}

// Profile 1 is the one special case; ids 2 and 255 show that unknown platforms fall back to the
// desktop values.
TEST(AudioPlatform, ProfilesAndNames) {
    struct Row {
        uint8_t id;
        const char* name;
        PlatformProfile p;
    } rows[] = {
        {0, "Desktop", {64, 64, 64, 48, 32, 256, 2, 0}},
        {1, "Quest", {48, 24, 48, 32, 24, 192, 2, 1}},
        {2, "Desktop", {64, 64, 64, 48, 32, 256, 2, 0}},
        {255, "Desktop", {64, 64, 64, 48, 32, 256, 2, 0}},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(AudioEngine::PlatformProfileName(r.id), r.name);
        const PlatformProfile got = GetPlatformProfile(r.id);
        // The byte comparison covers all fields at once, but it would also compare padding, so it
        // relies on the profile having none.
        EXPECT_EQ(std::memcmp(&got, &r.p, sizeof got), 0) << int(r.id);
    }
    // The current platform is shared by the whole process, so it is put back for the tests that
    // follow.
    const uint8_t before = CurrentPlatform();
    SetCurrentPlatform(1);
    EXPECT_EQ(CurrentPlatform(), 1);
    SetCurrentPlatform(before);
    EXPECT_EQ(&Engine(), &Engine());
}

// A real audio thread stand-in: applies commands, ends every voice it started, reports
// meters and checks releases, as the mixer will, against the main thread's traffic.
TEST(AudioVoicesThreads, MillionCommandsAgainstAStandInAudioThread) {
    auto e = std::make_unique<AudioEngine>();
    static float buffers[8][64];
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread audio([&] {
        started = true;
        uint32_t block = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Commands are applied first, voices ended next and releases checked last, so a
            // release can be acknowledged in the same pass that frees its voices.
            e->ProcessCommands();
            for (uint32_t s = 0; s < AudioEngine::kVoices; ++s)
                if (e->tag[s] != 0) e->FreeVoice(s);
            e->CheckPendingReleases();
            e->QueueMeter(2, 0, 0.5f, 1.0f);
            e->QueueMeter(3, block % 5, 0.25f, 0.5f);
            e->framesRendered.fetch_add(256, std::memory_order_relaxed);
            ++block;
            std::this_thread::yield();
        }
        // Picks up commands pushed after the last pass. The acquire load that saw the stop flag
        // also makes everything the main thread queued before setting it visible here.
        e->ProcessCommands();
    });
    while (!started) std::this_thread::yield();

    // Counting begins once the thread is running and ends before it is joined, so the cost of
    // starting it stays out of the figure.
    const uint64_t allocationsBefore = QvTest::AllocationCount();
    uint64_t accepted = 0, plays = 0, releases = 0, acksSeen = 0;
    uint32_t lastMask = 0;
    float lastMaster = 1;
    auto lastDrain = std::chrono::steady_clock::now();
    // A quarter of the commands under ThreadSanitizer: the rings still wrap thousands of times.
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t kAccepted = 250000;
#else
    constexpr uint64_t kAccepted = 1000000;
#endif
    // The loop runs until enough commands are accepted, not for a fixed number of tries: a refused
    // one leaves ok false, and the next turn tries another kind.
    for (uint64_t i = 0; accepted < kAccepted; ++i) {
        bool ok = false;
        switch (i % 4) {
        case 0: {
            const VoiceHandle h = e->PlayResident(buffers[i % 8], 64, 1, uint8_t(i % 4), 0, 0);
            ok = h != 0;
            plays += ok;
            break;
        }
        case 1:
            // Stops of arbitrary slots are refused or ignored by the audio thread; not counted.
            e->StopVoice((1u << 16) | uint32_t(i % 128), 0.01f);
            if (e->SetBusMuteMask(uint32_t(i & 0x1F))) {
                lastMask = uint32_t(i & 0x1F);
                ok = true;
            }
            break;
        case 2: {
            const EngineStats before = [&] {
                EngineStats s;
                e->GetStats(s);
                return s;
            }();
            e->SetMasterGain(float(i % 100) * 0.01f, 0.005f);
            EngineStats after;
            e->GetStats(after);
            // Acceptance is read from the drop counter: if it did not move, the command got into
            // the ring. This works because the main thread is the only one queueing commands here.
            ok = after.droppedCommands == before.droppedCommands;
            if (ok) lastMaster = float(i % 100) * 0.01f;
            break;
        }
        case 3:
            // Few acknowledgements in flight, so none can be lost to a full ring.
            if (releases - acksSeen < 8) {
                ok = e->QueueReleaseBuffer(buffers[i % 8]);
                releases += ok;
            }
            break;
        }
        accepted += ok;
        const auto now = std::chrono::steady_clock::now();
        // Plays the part of a regular main-thread pump. Slots of ended voices come back here, so
        // between drains plays are refused once all 128 are taken.
        if (now - lastDrain >= std::chrono::milliseconds(1)) {
            lastDrain = now;
            e->DrainNotes();
            const void* p;
            while (e->PopReleaseAck(p)) ++acksSeen;
        }
    }
    const uint64_t allocationsAfter = QvTest::AllocationCount();
    stop.store(true, std::memory_order_release);
    audio.join();
    // After the join no other thread touches the engine, so the main thread may take over the
    // audio side. It ends the voices started by the last ProcessCommands, then settles releases,
    // notes and acknowledgements in that order.
    for (uint32_t s = 0; s < AudioEngine::kVoices; ++s)
        if (e->tag[s] != 0) e->FreeVoice(s);
    e->CheckPendingReleases();
    e->DrainNotes();
    const void* p;
    while (e->PopReleaseAck(p)) ++acksSeen;

    EXPECT_EQ(allocationsAfter, allocationsBefore);
    EngineStats s;
    e->GetStats(s);
    // Each accepted play must end exactly once, with no note lost or doubled. At most 128 voices
    // can end between two drains, well within the 255 entries of the end-note ring.
    EXPECT_EQ(s.voiceEndNotes, plays);
    EXPECT_EQ(s.droppedEndNotes, 0u);
    EXPECT_EQ(acksSeen, releases);
    EXPECT_EQ(s.releaseAcks, releases);
    // The ring keeps its order, so the last accepted mask and master gain must be the ones left in
    // force.
    EXPECT_EQ(e->muteMask, lastMask);
    EXPECT_FLOAT_EQ(e->masterTarget, lastMaster);
    EXPECT_EQ(e->ActiveVoiceCount(), 0u);
    for (uint32_t slot = 0; slot < AudioEngine::kVoices; ++slot) EXPECT_EQ(e->inUse[slot], 0) << slot;
    // Guards against a run in which nearly all plays were refused and the equalities above held
    // for too little traffic.
    EXPECT_GT(plays, 1000u);
}

}  // namespace
