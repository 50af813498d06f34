// The engine context's rings against a mutex-guarded queue of the same records (the simple
// peer): ProcessCommands draining 4095 queued master-gain commands, and DrainNotes over full
// voice-ended and meter rings. Both sides are timed per entry (items per second).
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <mutex>

#include "Audio/AudioEngine.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Two drains are timed, each on the engine's rings and on a locked deque. An iteration refills its
// queue with the timer paused, resumes it and empties the queue in one go. The engine or deque
// lives for the whole benchmark, so each refill relies on the previous drain having left it empty.
// Items processed is iterations times entries queued, which makes the two sides comparable per
// record.
constexpr uint32_t kCommands = AudioEngine::kCommandEntries - 1;

void BM_ProcessCommands(benchmark::State& state) {
    auto e = std::make_unique<AudioEngine>();
    for (auto _ : state) {
        state.PauseTiming();
        // i & 7 cycles the gain through 0.0 to 0.7; the last command, i = 4094, leaves a target of
        // 0.6.
        for (uint32_t i = 0; i < kCommands; ++i) e->SetMasterGain(float(i & 7) * 0.1f, 0.005f);
        state.ResumeTiming();
        e->ProcessCommands();
        benchmark::DoNotOptimize(e->masterTarget);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

// The peer: the same command records through a std::deque under a mutex, applied alike.
struct LockedQueue {
    std::mutex mutex;
    std::deque<VoiceCommand> queue;
    float masterTarget = 1, masterStep = 0, masterGain = 1;
    void Push(const VoiceCommand& c) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(c);
    }
    void Process() {
        for (;;) {
            VoiceCommand c;
            {
                // The lock covers one record's copy and pop and is released before the record is
                // applied, so draining 4095 records locks 4096 times, the last time to find the
                // queue empty.
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) return;
                c = queue.front();
                queue.pop_front();
            }
            const float fadeFrames = c.fade * 48000.0f;
            masterTarget = c.value;
            // A fade of 0.005 s is 240 frames, so going from gain 1 to 0.4 gives -0.6 / 240 =
            // -0.0025 per frame. A fade shorter than one frame gets step 0, which also keeps a
            // zero fade from dividing by zero.
            masterStep = fadeFrames >= 1.0f ? (c.value - masterGain) / fadeFrames : 0.0f;
        }
    }
};

void BM_ProcessCommandsLockedQueue(benchmark::State& state) {
    LockedQueue q;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < kCommands; ++i) {
            VoiceCommand c;
            c.kind = 4;
            c.value = float(i & 7) * 0.1f;
            c.fade = 0.005f;
            q.Push(c);
        }
        state.ResumeTiming();
        q.Process();
        benchmark::DoNotOptimize(q.masterTarget);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

void BM_DrainNotes(benchmark::State& state) {
    auto e = std::make_unique<AudioEngine>();
    const uint32_t entries = (AudioEngine::kEndNoteEntries - 1) + (AudioEngine::kMeterEntries - 1);
    for (auto _ : state) {
        state.PauseTiming();
        AudioNote ended;
        ended.kind = 1;
        // Pushes until the ring refuses; the item count takes that to be kEndNoteEntries - 1
        // notes.
        while (e->endNotes.Push(ended)) {
        }
        for (uint32_t i = 0; i < AudioEngine::kMeterEntries - 1; ++i) e->QueueMeter(i & 1 ? 3 : 2, i % 5, 0.5f, 1.0f);
        state.ResumeTiming();
        benchmark::DoNotOptimize(e->DrainNotes());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

void BM_DrainNotesLockedQueue(benchmark::State& state) {
    std::mutex mutex;
    std::deque<AudioNote> notes;
    float rms[64] = {};
    uint32_t index = 0, fill = 0;
    const uint32_t entries = (AudioEngine::kEndNoteEntries - 1) + (AudioEngine::kMeterEntries - 1);
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < entries; ++i) {
            AudioNote n;
            // One deque holds both sorts of note, the kind 1 block first, in the amounts the two
            // rings get above.
            n.kind = i < AudioEngine::kEndNoteEntries - 1 ? 1 : 2;
            std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(n);
        }
        state.ResumeTiming();
        uint32_t popped = 0;
        for (;;) {
            AudioNote n;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (notes.empty()) break;
                n = notes.front();
                notes.pop_front();
            }
            ++popped;
            if (n.kind != 1) {
                // index wraps from 63 to 0, so a new value overwrites the oldest, while fill stops
                // at 64.
                rms[index] = float(n.b);
                index = (index + 1) % 64;
                fill = fill < 64 ? fill + 1 : 64;
            }
        }
        benchmark::DoNotOptimize(popped);
        benchmark::DoNotOptimize(rms);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

}  // namespace

BENCHMARK(BM_ProcessCommands);
BENCHMARK(BM_ProcessCommandsLockedQueue);
BENCHMARK(BM_DrainNotes);
BENCHMARK(BM_DrainNotesLockedQueue);
