#pragma once
// The state of one unattended script run, owned by the application object, and the hang
// watch that samples the main thread from its own thread. Everything but the sampler's
// atomics is main-thread only.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shell/Links/ElementPicker.h"
#include "Shell/Script/FrameChecks.h"
#include "Shell/Script/ScriptFile.h"

namespace Oskeldar::Brevanta::Browser {

// A sample counts as hung when the window is shown, the main thread is not inside the
// input pump, and its last stamp is older than 5 s, less the time the main thread stood
// runnable waiting for a CPU since (its run-queue wait, from the kernel's schedstat): a
// loaded machine stretches a long frame, but a thread that loops, sleeps or blocks
// still counts at the wall clock's pace. The main thread writes `heartbeat_us`, `in_pump`
// and `visible`; the sampler thread only reads them and adds to its counters.
struct HangSampler {
    static constexpr std::int64_t kHungAfterUs = 5'000'000;
    static constexpr int kSampleMs = 50;

    std::atomic<std::uint8_t> stop{0};
    std::atomic<std::uint32_t> samples{0};
    std::atomic<std::uint32_t> hung_samples{0};
    std::atomic<std::int64_t> heartbeat_us{0};  // steady microseconds of the last pump
    std::atomic<std::uint8_t> in_pump{0};
    std::atomic<std::uint8_t> visible{0};
    // Set once when the main thread's schedstat cannot be read: the wall clock alone counts.
    std::atomic<std::uint8_t> waits_unread{0};
    std::thread thread;
    int main_tid = 0;  // the thread that called Start

    HangSampler() = default;
    HangSampler(const HangSampler&) = delete;
    HangSampler& operator=(const HangSampler&) = delete;
    ~HangSampler() { Stop(); }

    // Starts the thread from the main thread; failing to start one throws std::system_error.
    void Start();
    static void Run(HangSampler& sampler);
    // Sets the stop flag and joins the thread when there is one.
    void Stop();
    void Stamp();
    // The main thread's run-queue wait so far in microseconds, or nothing when unreadable.
    std::optional<std::int64_t> MainRunQueueWaitUs() const;
};

struct ScriptDemand {
    bool busy = false;
    // Every turn drawn, changed or not: a step that still counts drawn frames.
    bool draw = false;
    std::optional<std::int64_t> deadline;  // steady microseconds
};

// How long a step may wait for what it looks for before it fails.
inline constexpr std::int64_t kStepTimeoutMs = 30000;

// Whether a step's phase does something every turn (posts input, counts the turns between a
// press and its release, drags) rather than wait on a state the browser is woken for.
bool ScriptPhaseActsEachTurn(const ScriptStep& step, std::uint32_t phase);

struct ScriptRun {
    std::vector<ScriptStep> steps;
    std::filesystem::path output_folder;
    std::ofstream log;
    std::int64_t start_us = 0;
    std::uint64_t steps_run = 0;
    std::uint32_t phase = 0;
    std::uint32_t frames_in_phase = 0;
    bool step_started = false;
    std::int64_t step_start_us = 0;
    std::int64_t last_tick_us = 0;
    double longest_frame_ms = 0;
    std::string longest_frame_place;
    std::uint32_t checks_passed = 0;
    std::uint32_t checks_failed = 0;
    std::int32_t interfered_frames = 0;
    std::string address_before;
    bool load_began = false;
    std::uint64_t timing_lines_at_trigger = 0;
    std::optional<float> scroll_before, scroll_after;
    std::vector<std::uint8_t> frame_before, frame_after;  // RGBA8, rows of width x 4 bytes
    std::uint32_t frame_width = 0, frame_height = 0;
    std::vector<LinkInView> links;
    std::optional<ScriptRect> watched_model;
    std::uint64_t link_index = 0;
    std::uint32_t pages_down = 0;
    std::size_t units_typed = 0;  // "type": the code units posted so far
    bool paging_done = false;
    std::optional<LinkInView> hovered_link;
    std::optional<ScriptRect> last_wash;
    // expect-idle: when the loop first slept in the step, and the drawn-frame count then.
    std::optional<std::int64_t> idle_since_us;
    std::uint64_t drawn_when_idle = 0, drawn_before_turn = 0;
    // expect-idle: the drawn-frame count at the end of the step's first settled turn.
    // The first turn that ends settled after a settled one (nothing changed or busy, no UI work).
    std::optional<std::uint64_t> drawn_when_settled;
    std::uint32_t settled_turns = 0;
    // Settle waits: the drawn-frame count at the last tick, the turns in a row that drew
    // nothing with no work pending, and the frames drawn in the phase.
    std::uint64_t drawn_at_tick = 0;
    std::uint32_t quiet_turns = 0;
    std::uint32_t drawn_in_phase = 0;
    // The loop's turns and idle sleeps in the current step.
    std::uint32_t turns_in_step = 0, sleeps_in_step = 0;
    bool capture_asked = false;
    HangSampler hang_sampler;

    // Checks failed, a hung sample seen, or steps left unrun.
    bool Failed() const {
        return checks_failed > 0 || hang_sampler.hung_samples.load() > 0 || steps_run != steps.size();
    }
    void NextPhase() {
        ++phase;
        RestartPhaseCount();
    }
    void RestartPhaseCount() {
        frames_in_phase = 0;
        drawn_in_phase = 0;
        quiet_turns = 0;
    }
};

// "[" + seconds with one decimal + " s] " + text.
std::string ScriptLogLine(std::int64_t start_us, std::int64_t now_us, std::string_view text);

}  // namespace Oskeldar::Brevanta::Browser
