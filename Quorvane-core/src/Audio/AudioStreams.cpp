/*
 * Keeps the rings behind streamed and compressed voices, and decides when their memory and that of
 * retired clips may be freed. ServiceStreams refills a ring in the active list until its voice
 * ends; the ring then moves to pending with a release request, and ServiceReleaseAcks frees it
 * once the engine acknowledges its pointer. Retired clips wait for the same acknowledgement of
 * their samples, and for the rings decoding their bytes to go. Both service functions need regular
 * calls, because refused requests are repeated only there. The lists have no lock, so calls must
 * not overlap.
 */
#include "Audio/AudioStreams.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Audio/AudioClip.h"
#include "Audio/AudioOutput.h"
#include "Audio/PcmSource.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

struct RetiredClip {
    std::unique_ptr<AudioClip> clip;
    const void* samples = nullptr;  // null once acknowledged (or when it had none)
    // False while the engine has refused the request; ServiceReleaseAcks asks again until it is
    // accepted.
    bool releaseRequested = false;
};

struct StreamState {
    std::vector<std::unique_ptr<StreamRing>> active;
    std::vector<std::unique_ptr<StreamRing>> pending;
    std::vector<RetiredClip> retired;
};

StreamState& StreamsState() {
    static StreamState state;
    return state;
}

// The erase shifts the next ring into this index, so a loop that calls this must not advance.
// Moving the unique_ptr leaves the ring's address unchanged, and the acknowledgement is matched by
// that address.
void MoveToPending(StreamState& st, size_t index) {
    StreamRing* ring = st.active[index].get();
    ring->releaseRequested = Engine().QueueReleaseBuffer(ring);
    st.pending.push_back(std::move(st.active[index]));
    st.active.erase(st.active.begin() + std::ptrdiff_t(index));
}

// Pending rings count too, as they are not reset until acknowledged. File streams record null and
// so never match a clip's bytes.
bool RingRecords(const StreamState& st, const void* bytes) {
    const auto has = [bytes](const std::unique_ptr<StreamRing>& r) { return r->encodedBytes == bytes; };
    return std::any_of(st.active.begin(), st.active.end(), has) || std::any_of(st.pending.begin(), st.pending.end(), has);
}

// Returns 0 on failure and keeps nothing. The gain is used only for non-spatial voices.
VoiceHandle StartRing(std::unique_ptr<IPcmSource> source, uint8_t bus, float gain, bool loop, bool spatial,
                      uint32_t capacity, uint32_t lowWater, const void* encodedBytes) {
    auto ring = std::make_unique<StreamRing>();
    ring->lowWater = lowWater;
    if (!ring->Open(std::move(source), loop, capacity, lowWater)) return 0;
    const VoiceHandle h = spatial ? Engine().PlayStreamSpatial(ring.get(), bus) : Engine().PlayStream(ring.get(), gain, bus);
    if (h == 0) {
        // No voice was started with this ring, so it can go at once without a release request.
        ring->Reset();
        return 0;
    }
    ring->voice = h;
    ring->encodedBytes = encodedBytes;
    StreamsState().active.push_back(std::move(ring));
    return h;
}

}  // namespace

// startFrame and the clip's samples matter only for the resident case; compressed and streaming
// clips start through their own functions, at gain 1 and as spatial voices.
VoiceHandle StartClipVoice(const AudioClip& clip, uint8_t bus, bool loop, uint32_t startFrame) {
    if (clip.frames == 0) return 0;
    switch (clip.tier) {
        case ClipTier::CompressedInMemory:
            return StartCompressedVoice(clip, bus, 1.0f, loop, true);
        case ClipTier::Streaming:
            return StartStreamingVoice(clip.path, bus, 1.0f, loop, clip.import.forceMono, clip.import.gainDb, true);
        case ClipTier::DecompressOnLoad:
            break;
    }
    return Engine().PlayResident(clip.samples.empty() ? nullptr : clip.samples.data(), clip.frames, clip.channels, bus,
                                 loop ? 1 : 0, startFrame);
}

VoiceHandle StartStreamingVoice(const std::string& path, uint8_t bus, float gain, bool loop, bool forceMono,
                                float gainDb, bool spatial) {
    std::unique_ptr<DecoderPcmSource> source = DecoderPcmSource::OpenFile(path, forceMono, gainDb);
    if (!source) return 0;
    return StartRing(std::move(source), bus, gain, loop, spatial, kStreamingRingFrames, kStreamingLowWater, nullptr);
}

// The ring records the address of the clip's encoded bytes, so the clip has to be given up through
// RetireClip, which keeps it until no ring records them.
VoiceHandle StartCompressedVoice(const AudioClip& clip, uint8_t bus, float gain, bool loop, bool spatial) {
    if (clip.encoded.empty()) return 0;
    std::unique_ptr<DecoderPcmSource> source =
        DecoderPcmSource::OpenMemory(clip.encoded.data(), clip.encoded.size(), clip.channels < 2, clip.import.gainDb);
    if (!source) return 0;
    return StartRing(std::move(source), bus, gain, loop, spatial, kCompressedRingFrames, kCompressedLowWater,
                     clip.encoded.data());
}

void ServiceStreams() {
    StreamState& st = StreamsState();
    for (size_t i = 0; i < st.active.size();) {
        StreamRing& ring = *st.active[i];
        if (ring.voice == 0 || Engine().IsVoiceAlive(ring.voice)) {
            ring.Refill();
            ++i;
            continue;
        }
        // i stays where it is, because the next ring has moved into this position.
        MoveToPending(st, i);
    }
}

void ServiceReleaseAcks() {
    StreamState& st = StreamsState();
    AudioEngine& engine = Engine();
    // Refused requests are repeated before the acknowledgements are read, since the command queue
    // may have room again by now.
    for (auto& ring : st.pending)
        if (!ring->releaseRequested) ring->releaseRequested = engine.QueueReleaseBuffer(ring.get());
    for (RetiredClip& r : st.retired)
        if (r.samples && !r.releaseRequested) r.releaseRequested = engine.QueueReleaseBuffer(r.samples);
    const void* pointer = nullptr;
    // An acknowledgement carries only a pointer, so it is looked up among the pending rings first
    // and then among the retired clips' samples.
    while (engine.PopReleaseAck(pointer)) {
        auto it = std::find_if(st.pending.begin(), st.pending.end(),
                               [pointer](const std::unique_ptr<StreamRing>& r) { return r.get() == pointer; });
        if (it != st.pending.end()) {
            (*it)->Reset();
            st.pending.erase(it);
            continue;
        }
        for (RetiredClip& r : st.retired)
            if (r.samples == pointer && r.releaseRequested) {
                // Null marks the samples as acknowledged, which lets the sweep below drop the
                // clip.
                r.samples = nullptr;
                break;
            }
    }
    // A clip goes once the audio thread let go of its PCM and no ring decodes its bytes.
    std::erase_if(st.retired, [&st](const RetiredClip& r) {
        return r.samples == nullptr && (r.clip->encoded.empty() || !RingRecords(st, r.clip->encoded.data()));
    });
}

// With no device thread running, nothing else would make the engine work through its release
// requests, so one block is rendered and discarded. With a device up, its thread does that and a
// short sleep is enough.
void DrainStep() {
    if (PumpMode() != AudioPumpMode::Callback) {
        static std::vector<float> scratch(256 * 2, 0.0f);
        Engine().RenderCallback(scratch.data(), 256);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

uint32_t StopSceneVoices() { return Engine().StopAllVoices(0.005f); }

void ReleaseStreamRings() {
    StreamState& st = StreamsState();
    uint32_t refused = 0;
    while (!st.active.empty()) {
        MoveToPending(st, 0);
        // MoveToPending appends, so back() is the ring just moved.
        if (!st.pending.back()->releaseRequested) ++refused;
    }
    // Bounds the wait to 16 steps: at least 32 ms of sleep with a device up, or 4096 rendered
    // frames without one.
    for (int pass = 0; pass < 16; ++pass) {
        ServiceReleaseAcks();
        if (st.pending.empty()) break;
        DrainStep();
    }
    // The last pass may have ended in a drain step, whose acknowledgements are still unread.
    ServiceReleaseAcks();
    if (!st.pending.empty())
        LogWarn("[Audio] " + std::to_string(st.pending.size()) +
                " stream ring(s) still awaiting the audio thread's ack after the bounded drain (" +
                std::to_string(refused) +
                " release request(s) initially refused by a full command ring). They stay ALLOCATED; the pump "
                "re-asks for any refused request and frees each ring on its ack -- freeing one now would be a "
                "use-after-free.");
}

// The loop includes maxSteps itself, so a value of 0 still allows one drain step between two
// checks.
bool AwaitStreamReleases(uint32_t maxSteps) {
    StreamState& st = StreamsState();
    for (uint32_t step = 0; step <= maxSteps; ++step) {
        ServiceReleaseAcks();
        if (st.pending.empty()) return true;
        DrainStep();
    }
    ServiceReleaseAcks();
    return st.pending.empty();
}

// Takes ownership and frees the clip only when nothing uses it any more, which can be during this
// call or in a later service pass. A null clip is ignored.
void RetireClip(std::unique_ptr<AudioClip> clip) {
    if (!clip) return;
    StreamState& st = StreamsState();
    if (!clip->encoded.empty()) {
        for (size_t i = 0; i < st.active.size();) {
            // Leaving the active list stops ServiceStreams from refilling the ring out of these
            // bytes.
            if (st.active[i]->encodedBytes == clip->encoded.data()) MoveToPending(st, i);
            else ++i;
        }
    }
    RetiredClip r;
    r.samples = clip->samples.empty() ? nullptr : clip->samples.data();
    if (r.samples) r.releaseRequested = Engine().QueueReleaseBuffer(r.samples);
    r.clip = std::move(clip);
    st.retired.push_back(std::move(r));
    ServiceReleaseAcks();
}

// Skips the acknowledgements, so it may run only when no thread can still render from these
// buffers. Rings are cleared before the clips whose bytes they may decode.
void FreeStreamsAfterDeviceClosed() {
    StreamState& st = StreamsState();
    for (auto* list : {&st.active, &st.pending}) {
        for (auto& ring : *list) ring->Reset();
        list->clear();
    }
    st.retired.clear();
}

size_t ActiveStreamCount() { return StreamsState().active.size(); }
size_t PendingReleaseCount() { return StreamsState().pending.size(); }
size_t RetiredClipCount() { return StreamsState().retired.size(); }

// The pointers are borrowed: a later service, release or retire call may free the rings behind
// them.
std::vector<const StreamRing*> ActiveStreams() {
    std::vector<const StreamRing*> out;
    for (auto& r : StreamsState().active) out.push_back(r.get());
    return out;
}

std::vector<const StreamRing*> PendingReleases() {
    std::vector<const StreamRing*> out;
    for (auto& r : StreamsState().pending) out.push_back(r.get());
    return out;
}

}  // namespace Oskeldar::Quorvane::Audio
