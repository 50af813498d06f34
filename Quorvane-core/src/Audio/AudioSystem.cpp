// The audio system's frame step: emitter rows and pooled one-shots ranked against the
// voice budget, voices started and stopped so that only the winners play, and one
// spatial snapshot handed to the mixer.
#include <algorithm>
#include <bit>
#include <cmath>

#include "Audio/AcousticDirtyChunks.h"
#include "Audio/AcousticEnvironment.h"
#include "Audio/AcousticState.h"
#include "Audio/AudioPropagation.h"
#include "Audio/PropagationGrid.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioStreams.h"
#include "Audio/AudioTables.h"
#include "Audio/EmitterPropagation.h"
#include "Audio/ListenerColumn.h"
#include "Audio/ListenerPose.h"
#include "Audio/OneShotPool.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {

namespace {

constexpr uint32_t kRate = 48000;
// Marks a candidate id as a pool slot instead of an emitter row: slot 5 travels as 0x80000005 and
// BuildVoiceList strips the bit again. Update caps the row count at this value, so the largest row
// index is 0x7FFFFFFF and cannot be mistaken for a slot.
constexpr uint32_t kPoolBit = 0x80000000u;
constexpr float kStopFade = 0.005f;
constexpr uint32_t kOneShotRowCap = 256;

// ScanEmitters replaces this with a true count once a frame. StartImpactVoice and RemoveOneShotRow
// adjust it in between, so the row cap also holds when many impacts arrive within one frame.
uint32_t g_oneShotRows = 0;
uint64_t g_fallbacks = 0;

// The map's values are 64-bit words, so the seconds are kept as the raw bits of a double. A plain
// numeric conversion on either side would drop the fraction or read garbage.
double CursorSeconds(int32_t slot) { return std::bit_cast<double>(PlaybackCursorMap::Instance().Value(slot)); }
void SetCursor(int32_t slot, double seconds) {
    PlaybackCursorMap::Instance().Value(slot) = std::bit_cast<uint64_t>(seconds);
}
// A fresh slot holds 0 bits, which read as 0.0 seconds.
void Advance(int32_t slot, double by) {
    // A negative slot means no cursor was found or made. Ignoring it here lets callers pass the
    // result of Find straight in.
    if (slot >= 0) SetCursor(slot, CursorSeconds(slot) + by);
}

// An unknown clip id and an empty clip both come out as 0 frames, so callers need one test for the
// two cases.
uint32_t ClipFrames(const AudioClip* clip) { return clip ? clip->frames : 0; }

// The state's transmission and propagated path shape the record's gain, filter and
// direction; without a state (or with apply false) only the listener's own underwater
// filter applies.
void ApplyAcousticState(SpatialEmitter& r, const AcousticState* s, float listenerUnderwater, bool apply) {
    float cutoff = 0;
    if (apply && s) {
        const PathBlend b = AudioPropagation::BlendPaths(
            s->transmissionLow, s->cutoffHz, s->pathValid, s->propagationGain, s->excessLength, s->detourOcclusion);
        r.gain *= b.gain;
        cutoff = CombineCutoffs(0, b.cutoff);
        if (s->pathValid) {
            std::copy(s->pathDirection, s->pathDirection + 3, r.propagationDirection);
            const float o = 1.0f - s->transmissionLow;
            // The share of sound the direct path loses, times the share the detour carries, is
            // taken off a directness of 1. With transmissionLow 0.25 and propagatedShare 0.8, o is
            // 0.75 and directness is 1 - 0.75 * 0.8 = 0.4. An unblocked path stays at 1.
            r.directness = o > 0 && b.propagatedShare > 0
                               ? 1.0f - std::min(1.0f, o) * std::min(1.0f, b.propagatedShare)
                               : 1.0f;
        }
        const UnderwaterFilter m = SubmersionMismatch(listenerUnderwater, s->underwater);
        r.gain *= m.gain;
        cutoff = CombineCutoffs(cutoff, m.cutoff);
    }
    // Outside the branch on purpose of scope: pool one-shots and emitters without a state pass
    // through here too, so a submerged listener hears them filtered like the rest. Gains multiply,
    // while the cutoff joins whatever the branch above produced.
    const UnderwaterFilter u = ListenerUnderwaterFilter(listenerUnderwater);
    r.gain *= u.gain;
    r.pitchMultiplier *= u.pitch;
    r.extraCutoff = CombineCutoffs(cutoff, u.cutoff);
}

[[maybe_unused]] const bool kProvided =
    Systems::ProvideSystemClass("AudioSystem", &Systems::MakeSystemOf<AudioSystem>);

}  // namespace

// Built on the first call, so use from another file's static initialiser does not depend on
// initialisation order. Update reads its fields once applied is set and uses its own defaults
// until then.
SceneVoiceSettings& SceneVoiceSettings::Storage() {
    static SceneVoiceSettings s;
    return s;
}

// A negative priority counts as 0, which gives a score of 0 but does not remove the candidate.
// ScanPool computes the same product with an occlusion of 0, so rows and pool slots compete on one
// scale.
float CandidateScore(float priority, float gain, float distanceGain, float occlusion) {
    return OcclusionGain(gain, distanceGain, occlusion) * std::max(priority, 0.0f);
}

AudioSystem::AudioSystem() {
    distances_.reserve(1024);
    candidates_.reserve(1024);
    selection_.reserve(64);
    finished_.reserve(64);
    requests_.reserve(64);
    requestEntities_.reserve(64);
    AcousticDirtyChunks::Register();
}

AudioSystem::~AudioSystem() { AcousticDirtyChunks::Unregister(); }

// The order of the steps matters. The scans fill candidates_, the selection picks from it, and
// TraceTerrain works on the picked rows. UpdateReverb needs the surface, above_ and probe hits of
// that trace, BuildVoiceList needs the reverb's wet level and the underwater amounts, and
// StopUnselected needs the marks BuildVoiceList sets.
void AudioSystem::Update() {
    const float dt = GetDeltaTime();
    time_ += dt;
    const SceneVoiceSettings& cfg = SceneVoiceSettings::Storage();
    const uint32_t request = cfg.applied ? cfg.audibleVoices : 64u;
    const float speed = cfg.applied ? cfg.speedOfSound : 343.0f;
    const float doppler = cfg.applied ? cfg.dopplerFactor : 1.0f;
    speed_ = speed;
    // The budget may not exceed 64, because selection_ is sized to 64 entries below and
    // BuildVoiceList stops at 64 records.
    budget_ = std::min(AudibleVoiceLimit(request), 64u);

    EmitterColumns c;
    const uint32_t n = BindEmitterColumns(c) ? uint32_t(std::min<uint64_t>(c.count, kPoolBit)) : 0;

    ListenerPose pose;
    const FreeLookAngles angles = GetFreeLookAngles();
    if (angles.valid) {
        const GMath::Quaternion q = OrientationFromPitchYaw(angles.pitch, angles.yaw);
        pose.orientation[0] = q.x;
        pose.orientation[1] = q.y;
        pose.orientation[2] = q.z;
        pose.orientation[3] = q.w;
    }
    const ActiveCameraStateRecord cam = ActiveCameraState();
    for (int k = 0; k < 3; ++k) {
        pose.position[k] = cam.hasPos ? cam.pos[k] : 0.0f;
        pose.velocity[k] = cam.hasVel ? cam.vel[k] : 0.0f;
    }
    pose.time = UpdateListenerFromCamera(pose.position, pose.orientation, pose.velocity);

    // These are squared distances, indexed by row. Later steps compare them with a squared range
    // or take the root where a real distance is needed.
    distances_.resize(n);
    if (n > 0) dodb_kernel_distance_sq(distances_.data(), c.pos, pose.position, n);

    candidates_.clear();
    finished_.clear();
    starts_ = stops_ = inaudible_ = 0;
    ScanEmitters(c, n, dt);
    ScanPool(pose.position, dt);

    // The selection writes through a raw pointer, so the vector must have its full size before the
    // call. It is cut to the number picked afterwards, since later loops run over its size.
    selection_.resize(64);
    const uint32_t picked =
        SelectTopVoices(candidates_.data(), uint32_t(candidates_.size()), budget_, selection_.data());
    selection_.resize(picked);
    ++frame_;

    TraceTerrain(c, n, pose.position, dt);
    UpdateReverb(pose.position, dt);
    BuildVoiceList(c, n, dt, pose.position);
    StopUnselected(c, n);
    SelectHrtfEmitters(records_, recordCount_, GMath::f32x3{pose.position[0], pose.position[1], pose.position[2]},
                       HrtfVoiceLimit());
    Engine().PublishSnapshot(pose, records_, recordCount_, speed, doppler, reverb_, early_);

    AudioStats& st = AudioStats::Instance();
    st.emitterRows = n;
    st.candidates = uint32_t(candidates_.size());
    st.publishedVoices = recordCount_;
    // Counts the candidates that got no record, which includes a selected one whose voice failed
    // to start as well as those ranked out.
    st.overBudget = st.candidates > recordCount_ ? st.candidates - recordCount_ : 0;
    st.audibleVoiceLimit = budget_;
    st.degradationLevel = DegradationLevel();
    st.voiceStarts += starts_;
    st.voiceStops += stops_;
    // Churn is the part of the starts matched by stops in the same frame: 5 starts and 3 stops add
    // 3.
    st.voiceChurn += std::min(starts_, stops_);
    st.inaudible += inaudible_;

    // Deleting rows waits until here because the steps above use the column pointers and row
    // indices bound at the start of the frame. It also gives StopUnselected the chance to fade out
    // a finished row's voice while its handle can still be read.
    for (uint64_t e : finished_)
        if (RemoveOneShotRow(e)) AcousticStateMap::Instance().Erase(e);
    finished_.clear();
}

// Moves each playing row's cursor on and leaves a candidate for the rows that are in range,
// unfinished and loud enough. Rows that drop out here are not selected, so StopUnselected ends any
// voice they still hold.
void AudioSystem::ScanEmitters(const EmitterColumns& c, uint32_t n, float dt) {
    AudioEngine& engine = Engine();
    PlaybackCursorMap& cursors = PlaybackCursorMap::Instance();
    uint32_t oneShotRows = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t e = c.entityId[i];
        const uint32_t f = c.aflags[i];
        const uint32_t clipId = c.clipId[i];
        const uint32_t v = c.voiceId[i];
        const bool oneShot = (f & kEmitterOneShot) != 0;
        if (oneShot) ++oneShotRows;
        if (!EmitterPlays(clipId, f)) {
            if (oneShot) {
                // A one-shot that no longer plays is deleted at the end of the frame. An ordinary
                // row stays and loses its cursor, so its next play begins at 0.
                finished_.push_back(e);
            } else {
                cursors.Erase(e);
                // A voice that ended on its own leaves its handle behind; forgetting it here
                // lets the row play again from the start once its play bit returns.
                if (v != 0 && !engine.IsVoiceAlive(v)) c.voiceId[i] = 0;
            }
            continue;
        }
        const uint32_t frames = ClipFrames(AudioClipRegistry::Get(clipId));
        const bool loop = (f & kEmitterLoop) != 0;
        // A non-looping voice that has ended sets its cursor to the clip's full length, whatever
        // frame time had reached: 96000 frames give 2.0 seconds. Without this, a cursor lagging
        // behind the mixer would let the row be ranked again and replay its tail.
        if (!loop && v != 0 && !engine.IsVoiceAlive(v) && frames > 0) {
            const int32_t slot = cursors.FindOrInsert(e);
            if (slot >= 0) SetCursor(slot, double(frames) / kRate);
        }
        // A cursor made this frame stays at 0: the voice it starts has played nothing yet, so
        // the clip is heard from its first sample and the cursor keeps pace with the voice.
        if (oneShot) {
            const bool had = cursors.Find(e) >= 0;
            const int32_t slot = cursors.FindOrInsert(e);
            if (slot >= 0) {
                // The cursor counts seconds of clip, not of wall time, so pitch scales the step:
                // at pitch 1.5 a 0.02 s frame moves it 0.03 s. A one-shot advances here, before
                // the range test, so that it also runs out while far away.
                if (had) Advance(slot, double(std::clamp(c.pitch[i], 0.5f, 2.0f)) * dt);
                if (HasPlayedThrough(CursorSeconds(slot), frames, kRate)) {
                    finished_.push_back(e);
                    continue;
                }
            }
        }
        const float d2 = distances_[i];
        const float attMax = c.attMax[i];
        // Out of range, a non-looping row's existing cursor still runs on, so coming back into
        // range finds the clip further along. A looping row's cursor holds still meanwhile, and no
        // cursor is made for a row that had none.
        if (d2 > attMax * attMax) {
            if (!loop && !oneShot) Advance(cursors.Find(e), double(c.pitch[i]) * dt);
            continue;
        }
        if (!loop) {
            const int32_t existing = cursors.Find(e);
            if (existing >= 0 && HasPlayedThrough(CursorSeconds(existing), frames, kRate)) continue;
            // A non-looping row that holds a voice handle but has no cursor has no known position,
            // and is passed over.
            if (existing < 0 && v != 0) continue;
        }
        // Presence is read before FindOrInsert, which would otherwise make a new cursor look like
        // an old one. One-shots are left out of the step below because they have already advanced
        // this frame.
        const bool had = cursors.Find(e) >= 0;
        const int32_t slot = cursors.FindOrInsert(e);
        if (!oneShot && had) Advance(slot, double(c.pitch[i]) * dt);
        const float g = DistanceGain(std::sqrt(d2), c.attMin[i], attMax);
        const float audible = OcclusionGain(c.gain[i], g, c.occl[i]);
        // The occlusion is the one BuildVoiceList last wrote to the row, so ranking lags the
        // trace. The floor of 0.001 is -60 dB. The cursor has already moved by this point, so a
        // row that becomes audible again resumes at its current position.
        if (audible < 0.001f) {
            ++inaudible_;
            continue;
        }
        candidates_.push_back(
            VoiceCandidate{i, CandidateScore(c.priority[i], c.gain[i], g, c.occl[i]), uint8_t(engine.IsVoiceAlive(v))});
    }
    // The count includes rows queued in finished_, which RemoveOneShotRow subtracts as it deletes
    // them.
    SetOneShotRowCount(oneShotRows);
}

void AudioSystem::ScanPool(const float listener[3], float dt) {
    AudioEngine& engine = Engine();
    OneShotPool& pool = OneShotPool::Instance();
    EngineStats mixer;
    engine.GetStats(mixer);
    // Rendered frames that stay unchanged between updates add up as idle time, and any change sets
    // it back to zero.
    if (mixer.framesRendered != mixerFramesSeen_) {
        mixerFramesSeen_ = mixer.framesRendered;
        mixerIdle_ = 0;
    } else {
        mixerIdle_ += dt;
    }
    // A mixer that has played nothing for a second is silent (no output device): the voices
    // it keeps would all sound late once it plays again, so they run out on frame time too.
    const bool mixerSilent = mixerIdle_ >= 1.0;
    for (uint32_t s = 0; s < OneShotPool::kSlots; ++s) {
        if (!pool.inUse[s]) continue;
        const OneShotRecord& r = pool.records[s];
        if (pool.voice[s] != 0 && !engine.IsVoiceAlive(pool.voice[s])) {
            pool.Release(s);
            continue;
        }
        // Despite its name, startTime holds the seconds of clip played so far, scaled by pitch.
        // BuildVoiceList turns it into the start frame when the slot needs a new voice.
        pool.startTime[s] += double(r.pitch) * dt;
        // Frame time says nothing of what the mixer has played: frames catching up after a
        // stall run faster than the output, and a voice stopped on their time could end
        // before its first block. A playing voice is left to end in the mixer (released
        // above once it is gone); only a slot without a voice, or one of a silent mixer,
        // runs out on frame time.
        if ((pool.voice[s] == 0 || mixerSilent) && HasPlayedThrough(pool.startTime[s], r.frames, kRate)) {
            if (pool.voice[s] != 0) engine.StopVoice(pool.voice[s], kStopFade);
            pool.Release(s);
            continue;
        }
        float d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (r.position[k] - listener[k]) * (r.position[k] - listener[k]);
        const float distance = std::sqrt(d2);
        // The slot stays in use and its time keeps running, so it can be picked later if the
        // listener comes near before the clip runs out.
        if (distance > r.attMax) continue;
        const float g = DistanceGain(distance, r.attMin, r.attMax);
        if (std::max(r.gain * g, 0.0f) < 0.001f) {
            ++inaudible_;
            continue;
        }
        candidates_.push_back(VoiceCandidate{s | kPoolBit, OcclusionGain(r.gain, g, 0) * std::max(r.priority, 0.0f),
                                             uint8_t(engine.IsVoiceAlive(pool.voice[s]))});
    }
}

void AudioSystem::BuildVoiceList(const EmitterColumns& c, uint32_t n, float dt, const float listener[3]) {
    AudioEngine& engine = Engine();
    OneShotPool& pool = OneShotPool::Instance();
    AcousticStateMap& states = AcousticStateMap::Instance();
    PlaybackCursorMap& cursors = PlaybackCursorMap::Instance();
    // Both sets of marks start cleared and are set once a voice is running. StopUnselected treats
    // an unmarked row or slot as one that lost its place.
    selectedRow_.assign(n, 0);
    std::fill(std::begin(selectedSlot_), std::end(selectedSlot_), false);
    recordCount_ = 0;
    for (uint32_t id : selection_) {
        if (recordCount_ >= 64) break;
        const VoiceCandidate& cand = candidates_[id];
        SpatialEmitter rec;
        if (cand.id & kPoolBit) {
            const uint32_t s = cand.id & ~kPoolBit;
            if (s >= OneShotPool::kSlots || !pool.inUse[s]) continue;
            const OneShotRecord& r = pool.records[s];
            // A slot that lost its voice to the budget resumes where its time stands. If the start
            // fails, the slot keeps its record and can be tried again in a later frame.
            if (!engine.IsVoiceAlive(pool.voice[s])) {
                pool.voice[s] = engine.PlayResident(r.pcm, r.frames, r.channels, r.bus, 0,
                                                    uint32_t(PlayheadFrame(pool.startTime[s], r.frames, kRate)));
                if (pool.voice[s] == 0) continue;
                ++starts_;
            }
            selectedSlot_[s] = true;
            std::copy(r.position, r.position + 3, rec.position);
            rec.gain = r.gain;
            rec.pitchMultiplier = r.pitch;
            rec.minDistance = r.attMin;
            rec.maxDistance = r.attMax;
            rec.voice = pool.voice[s];
            rec.bus = r.bus;
            ApplyAcousticState(rec, nullptr, listenerUnderwater_, false);
            float d2 = 0;
            for (int k = 0; k < 3; ++k) d2 += (r.position[k] - listener[k]) * (r.position[k] - listener[k]);
            rec.reverbSend = ReverbSend(reverb_.wet, std::sqrt(d2), r.attMax, 0, 0, 9);
            records_[recordCount_++] = rec;
            continue;
        }
        const uint32_t i = cand.id;
        if (i >= n) continue;
        const uint64_t e = c.entityId[i];
        const uint32_t f = c.aflags[i];
        uint32_t v = c.voiceId[i];
        // The new handle is stored in the row even when it is 0, replacing the handle of the ended
        // voice. A row that lost its voice to the budget starts from its cursor instead of from
        // the beginning.
        if (!engine.IsVoiceAlive(v)) {
            const int32_t slot = cursors.Find(e);
            const double seconds = slot >= 0 ? CursorSeconds(slot) : 0.0;
            const AudioClip* clip = AudioClipRegistry::Get(c.clipId[i]);
            const uint32_t frames = ClipFrames(clip);
            v = frames > 0 ? StartClipVoice(*clip, c.busId[i], (f & kEmitterLoop) != 0,
                                            uint32_t(PlayheadFrame(seconds, frames, kRate)))
                           : 0;
            c.voiceId[i] = v;
            if (v == 0) continue;
            ++starts_;
        }
        selectedRow_[i] = 1;
        AcousticState* state = nullptr;
        float occlusion = 0;
        if (!(f & kEmitterNoOcclusion)) {
            // TraceTerrain has already tried to insert a state for this row. When that failed, the
            // row keeps its previous occlusion and the record is shaped without a state.
            const int32_t slot = states.Find(e);
            if (slot >= 0) {
                state = &states.Value(slot);
                // Smoothing comes first, so the occlusion written to the row and the gain computed
                // from the state use the same transmission.
                state->SmoothTransmission(dt);
                const float position[3] = {c.pos[0][i], c.pos[1][i], c.pos[2][i]};
                UpdatePropagation(PropagationGrid::Instance(), *state, position, std::sqrt(distances_[i]), dt);
                occlusion = 1.0f - state->transmissionLow;
            } else {
                occlusion = c.occl[i];
            }
        }
        // The next frame's ScanEmitters ranks the row by this value.
        c.occl[i] = occlusion;
        for (int k = 0; k < 3; ++k) {
            rec.position[k] = c.pos[k][i];
            rec.velocity[k] = c.vel[k][i];
        }
        rec.gain = c.gain[i];
        rec.pitchMultiplier = c.pitch[i];
        rec.minDistance = c.attMin[i];
        rec.maxDistance = c.attMax[i];
        rec.voice = v;
        rec.entityId = e;
        rec.emitterFlags = f;
        rec.bus = c.busId[i];
        rec.occlusion = occlusion;
        ApplyAcousticState(rec, state, listenerUnderwater_, !(f & kEmitterNoOcclusion));
        rec.reverbSend = ReverbSend(reverb_.wet, std::sqrt(distances_[i]), c.attMax[i],
                                    state ? 1.0f - state->transmissionLow : 0.0f, 0, 9);
        records_[recordCount_++] = rec;
    }
}

// Under open sky the surface's outdoor preset; below it the room the probes found, opened
// towards that preset by the share of probes that escaped. Without voxel terrain there are
// no probes and no surface, whose preset is silent. A reverb zone holding the listener wins.
void AudioSystem::UpdateReverb(const float listener[3], float dt) {
    ReadReverbZones(zones_);
    const ReverbSettings preset = OutdoorReverbPreset(surfaceType_);
    ReverbSettings target = preset;
    if (!above_) {
        const RoomEstimate room = ProbeTable::Instance().Analyse();
        target = BlendReverb(ReverbFromRoom(room, speed_), preset, Openness(room.missFraction));
    }
    const ZoneMatch zone = NearestReverbZone(zones_.data(), uint32_t(zones_.size()), listener);
    if (zone.found) target = ReverbFromZone(zones_[zone.index]);
    // Checked last, so a listener at least half submerged gets the default settings even inside a
    // reverb zone. The change is still eased in by SmoothReverb.
    if (listenerUnderwater_ >= 0.5f) target = ReverbSettings{};
    SmoothReverb(reverb_, target, dt);
    // TraceTerrain shoots either no probes or ten: four sphere probes, then six axis probes. The
    // offset of 4 skips to the axis hits.
    early_ = probeCount_ == 10 ? EarlyReflectionsFromProbes(hits_ + 4, speed_) : EarlyReflectionSettings{};
}

void AudioSystem::StopUnselected(const EmitterColumns& c, uint32_t n) {
    AudioEngine& engine = Engine();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = c.voiceId[i];
        if (v == 0 || selectedRow_[i]) continue;
        // The handle is cleared only when the stop was accepted, so a refused one is tried again
        // next frame. A voice that ended by itself keeps its handle, which is how ScanEmitters
        // learns that the clip is over. Clearing the occlusion lets the row compete unmuffled
        // until it is traced again.
        if (engine.IsVoiceAlive(v) && engine.StopVoice(v, kStopFade)) {
            AcousticStateMap::Instance().Erase(c.entityId[i]);
            c.occl[i] = 0;
            c.voiceId[i] = 0;
            ++stops_;
        }
    }
    OneShotPool& pool = OneShotPool::Instance();
    for (uint32_t s = 0; s < OneShotPool::kSlots; ++s) {
        // A stopped slot keeps its record and, with no voice, runs out on frame time in ScanPool.
        if (!pool.inUse[s] || pool.voice[s] == 0 || selectedSlot_[s] || !engine.IsVoiceAlive(pool.voice[s])) continue;
        if (engine.StopVoice(pool.voice[s], kStopFade)) {
            pool.voice[s] = 0;
            ++stops_;
        }
    }
}

void AudioSystem::SceneTeardown() {
    const uint32_t left = Engine().StopAllVoices(0);
    if (left > 0)
        LogError(std::string("[Audio] scene teardown could not queue ") + std::to_string(left) +
                 " voice stop(s) -- the command ring was full, so those" +
                 " slots are leaked for the process lifetime.");
    PlaybackCursorMap::Instance().Clear();
    OneShotPool::Instance().ReleaseAll();
    ResetOneShotCounters();
    AcousticStateMap::Instance().ResetAll();
    listenerUnderwater_ = 0;
    PropagationGrid::Instance().Reset();
    ProbeTable::Instance().Clear();
    ListenerColumn::ResetCache();
    // Without a remembered listener, the first trace of the next scene clears the probe table
    // instead of measuring a move from the old position.
    haveListener_ = lastAbove_ = false;
    reverb_ = ReverbSettings{};
    early_ = EarlyReflectionSettings{};
    ChunkKey discard[1];
    AcousticDirtyChunks::Drain(discard, 1);
    AudioStats::Reset();
}

// One-shot emitter rows.

void SetOneShotRowCount(uint32_t count) { g_oneShotRows = count; }
void ResetOneShotCounters() {
    g_oneShotRows = 0;
    g_fallbacks = 0;
}
uint32_t OneShotRowCount() { return g_oneShotRows; }
uint64_t ImpactFallbackCount() { return g_fallbacks; }

// Plays the impact from the pool, which has no entity, so the result is 0 on every path. The
// velocity and flags of the request are not carried over, and the call is counted even if the clip
// is unknown.
uint64_t PlayImpactFallback(uint32_t clipId, const float position[3], const ImpactVoiceRequest& request) {
    ++g_fallbacks;
    OneShotRequest r;
    std::copy(position, position + 3, r.position);
    r.gain = request.gain;
    r.pitch = request.pitch;
    r.attMin = request.attMin;
    r.attMax = request.attMax;
    r.priority = request.priority;
    r.bus = request.bus;
    if (const AudioClip* clip = AudioClipRegistry::Get(clipId)) PlayOneShot(*clip, r);
    return 0;
}

uint64_t StartImpactVoice(uint32_t clipId, const float position[3], const ImpactVoiceRequest& request) {
    const AudioClip* clip = AudioClipRegistry::Get(clipId);
    if (!clip || clip->frames == 0) {
        ++AudioStats::Instance().culledOneShots;
        return 0;
    }
    uint64_t entity = 0;
    // The cap is tested first, so no entity id is taken when the row could not be added anyway.
    if (g_oneShotRows < kOneShotRowCap && TryAllocateEntityId(&entity)) {
        EmitterRowValues v;
        std::copy(position, position + 3, v.position);
        std::copy(request.velocity, request.velocity + 3, v.velocity);
        v.clipId = clipId;
        v.gain = request.gain;
        // Limits pitch to 0.5 to 2, so 3 becomes 2 and 0.2 becomes 0.5. The comparison is false
        // for NaN, which therefore also gives 0.5.
        v.pitch = request.pitch > 0.5f ? std::min(request.pitch, 2.0f) : 0.5f;
        v.attMin = request.attMin;
        v.attMax = request.attMax;
        v.priority = request.priority;
        v.bus = request.bus;
        // Three bits of the caller's flags pass the mask and two are forced on: 0xFF becomes 0x58
        // | 0x82 = 0xDA, and 0 becomes 0x82.
        v.aflags = (request.flags & 0x58u) | 0x82u;
        v.tags = 1;
        if (AudioSystem::InsertEmitterRow(entity, v) >= 0) {
            ++g_oneShotRows;
            return entity;
        }
    }
    return PlayImpactFallback(clipId, position, request);
}

bool IsOneShotEmitterRow(uint64_t entity) {
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(entity, "AudioEmitter", &row)) return false;
    const Ecs::DoDB::TableHandle t = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    if (!t.Found() || row >= t.RowCount()) return false;
    const uint32_t* flags = t.Cells<uint32_t>("aflags");
    return flags && (flags[row] & kEmitterOneShot) != 0;
}

bool AudioSystem::RemoveOneShotRow(uint64_t entity) {
    // The flag test comes first, so an ordinary emitter's entity is not deleted by this call. The
    // result tells Update whether to drop the acoustic state too.
    if (!IsOneShotEmitterRow(entity) || Ecs::DoDB::DeleteEntityRows(entity) == 0) return false;
    PlaybackCursorMap::Instance().Erase(entity);
    // The count is unsigned, so the guard keeps it from wrapping to a huge value that would shut
    // out new one-shot rows.
    if (g_oneShotRows > 0) --g_oneShotRows;
    return true;
}

}  // namespace Oskeldar::Quorvane::Audio
