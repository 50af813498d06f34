// The script runner of the application object: the start, one tick per browser frame,
// the scheduler's demand, the step bodies and the report; see BrowserApp.h and
// ScriptRun.h. Every log line goes to the log file and, prefixed, to standard error.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "App/BrowserApp.h"
#include "App/ScriptRun.h"
#include "Core/BootTimeline.h"
#include "Host/Redraw.h"
#include "Core/ProcessInfo.h"
#include "Core/ProgramLine.h"
#include "Shell/Engine/EngineWork.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

std::string CheckText(std::string_view label, std::string_view text) {
    std::string out(label);
    out += text;
    return out;
}

}  // namespace

std::string BrowserApp::CurrentUrl() const {
    const Tab* tab = tabs_.CurrentTab();
    const HistoryEntry* entry = tab ? tab->CurrentEntry() : nullptr;
    return entry ? entry->url : std::string();
}

void BrowserApp::ScriptLog(std::string_view text) {
    if (!script_) return;
    const std::string line = ScriptLogLine(script_->start_us, SteadyMicroseconds(), text);
    if (script_->log.is_open()) {
        script_->log << line << '\n';
        script_->log.flush();
    }
    Core::ProgramLine(line);
}

void BrowserApp::ScriptCheck(bool pass, std::string_view text) {
    if (!script_) return;
    if (pass)
        ++script_->checks_passed;
    else
        ++script_->checks_failed;
    ScriptLog(CheckText(pass ? "  PASS " : "  FAIL ", text));
}

bool BrowserApp::ScriptFailed() const { return script_ && script_->Failed(); }

bool BrowserApp::StartScript() {
    const std::filesystem::path script_path(arguments_.script);
    std::string text;
    bool read = false;
    {
        std::ifstream in(script_path, std::ios::binary);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read = !in.bad();
        }
    }
    auto parsed = ParseScript(text);
    std::string error;
    if (!read)
        error = "cannot read " + arguments_.script;
    else if (!parsed)
        error = parsed.error();
    if (!error.empty()) {
        Core::ProgramLine(error);
        return false;
    }
    script_ = std::make_unique<ScriptRun>();
    ScriptRun& run = *script_;
    run.steps = std::move(*parsed);
    run.output_folder = arguments_.script_out.empty() ? script_path.parent_path()
                                                      : std::filesystem::path(arguments_.script_out);
    std::error_code ec;
    std::filesystem::create_directories(run.output_folder, ec);
    std::filesystem::path log_name = script_path.stem();
    log_name += ".log";
    run.log.open(run.output_folder / log_name, std::ios::binary | std::ios::trunc);
    run.start_us = SteadyMicroseconds();
    run.last_tick_us = run.start_us;
    run.hang_sampler.Start();
    ScriptLog("script " + arguments_.script + ": " + std::to_string(run.steps.size()) + " steps, window " +
              std::to_string(logical_.width) + "x" + std::to_string(logical_.height) + " DIPs, " +
              std::to_string(client_width_) + "x" + std::to_string(client_height_) + " px");
    if (std::optional<std::string> stall = ReadEnvironmentVariable("BREVANTA_TEST_SCRIPT_STALL_MS"))
        stall_for_test_ms_ = std::strtoll(stall->c_str(), nullptr, 10);
    return true;
}

void BrowserApp::StampScriptPump(bool inside) {
    if (!script_) return;
    script_->hang_sampler.Stamp();
    script_->hang_sampler.in_pump.store(inside ? 1 : 0);
}

void BrowserApp::ScriptIdled() {
    if (!script_) return;
    script_->last_tick_us = SteadyMicroseconds();
    ++script_->sleeps_in_step;
    // The turn this wake starts may end expect-idle; its own frame is not counted.
    script_->drawn_before_turn = Quorvane::DrawnFrameCount();
}

void BrowserApp::ScriptTurnEnded(bool changed) {
    if (!script_) return;
    ScriptRun& run = *script_;
    if (run.steps_run >= run.steps.size() || !run.step_started || run.idle_since_us || run.drawn_when_settled) return;
    if (run.steps[run.steps_run].kind != ScriptStepKind::ExpectIdle) return;
    const bool settled = window_shown_marked_ && !changed && !BusyBesidesUiWork() && PendingUiWork() == 0;
    run.settled_turns = settled ? run.settled_turns + 1 : 0;
    // The turn after the last piece of work ended may still draw what it brought.
    if (run.settled_turns >= 2) run.drawn_when_settled = Quorvane::DrawnFrameCount();
}

std::optional<std::int64_t> BrowserApp::ScriptGoingIdle() {
    if (!script_) return std::nullopt;
    ScriptRun& run = *script_;
    if (run.steps_run >= run.steps.size() || !run.step_started) return std::nullopt;
    const ScriptStep& step = run.steps[run.steps_run];
    if (step.kind != ScriptStepKind::ExpectIdle) return std::nullopt;
    if (!run.idle_since_us) {
        // A wake already pending (the loader's for a result the frames took) ends this wait
        // at once: its frame still belongs to the settling.
        if (wake_.Pending()) return std::nullopt;
        // Frames drawn before the first sleep settled the page; from here on none are owed.
        run.idle_since_us = SteadyMicroseconds();
        run.drawn_when_idle = Quorvane::DrawnFrameCount();
        if (!run.drawn_when_settled) run.drawn_when_settled = run.drawn_when_idle;
        run.settled_turns = 0;
    }
    return *run.idle_since_us + std::int64_t{step.number} * 1000;
}

void BrowserApp::ScriptTick() {
    if (!script_) return;
    ScriptRun& run = *script_;
    run.hang_sampler.visible.store(window_shown_marked_ ? 1 : 0);
    // The steps start once the window is there, as a user's would.
    if (!window_shown_marked_ && show_allowed_) {
        run.last_tick_us = SteadyMicroseconds();
        return;
    }
    if (stall_for_test_ms_ > 0) {
        // A test switch: the main thread stops pumping, as a hung window would.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(stall_for_test_ms_, 0)));
    }
    const std::int64_t now = SteadyMicroseconds();
    const double frame_ms = static_cast<double>(now - run.last_tick_us) / 1000.0;
    run.last_tick_us = now;
    if (window_ && window_->CursorMovedByUser()) ++run.interfered_frames;
    if (run.steps_run >= run.steps.size()) return;
    const ScriptStep& step = run.steps[run.steps_run];
    if (frame_ms > run.longest_frame_ms) {
        run.longest_frame_ms = frame_ms;
        run.longest_frame_place = "line " + std::to_string(step.line) + " (" + DescribeScriptStep(step) + ")";
    }
    const Tab* tab = tabs_.CurrentTab();
    if (tab && !tab->Idle() && tab->load_kind != LoadKind::LayOutAgain) run.load_began = true;
    const std::uint64_t drawn = Quorvane::DrawnFrameCount();
    const bool drew = drawn != run.drawn_at_tick;
    run.drawn_at_tick = drawn;
    if (drew) ++run.drawn_in_phase;
    const bool quiet = !drew && PendingUiWork() == 0 && !BusyBesidesWakingWork();
    run.quiet_turns = quiet ? run.quiet_turns + 1 : 0;
    if (!run.step_started) {
        run.step_started = true;
        run.step_start_us = now;
        run.turns_in_step = run.sleeps_in_step = 0;
        ScriptLog("line " + std::to_string(step.line) + ": " + DescribeScriptStep(step));
    }
    ++run.frames_in_phase;
    ++run.turns_in_step;
    if (!RunScriptStep(step)) return;
    ++run.steps_run;
    run.phase = 0;
    run.RestartPhaseCount();
    run.step_started = false;
    if (run.steps_run == run.steps.size() && window_) window_->RequestClose();
}

ScriptDemand BrowserApp::ScriptDemand() const {
    Browser::ScriptDemand d;
    if (!script_) return d;
    const ScriptRun& run = *script_;
    if (run.steps_run >= run.steps.size() || !run.step_started) {
        // The next turn starts the step (or ends the run) at once; it draws only what changed,
        // as any turn does: the picture is the one the last step left.
        d.busy = true;
        return d;
    }
    const ScriptStep& step = run.steps[run.steps_run];
    if (step.kind == ScriptStepKind::Wait) {
        d.deadline = run.step_start_us + std::int64_t{step.number} * 1000;
        return d;
    }
    if (step.kind == ScriptStepKind::ExpectIdle) {
        // The step itself never keeps the loop awake; it wakes once its time is up.
        d.deadline = run.idle_since_us ? *run.idle_since_us + std::int64_t{step.number} * 1000
                                       : run.step_start_us + kStepTimeoutMs * 1000;
        return d;
    }
    const Tab* tab = tabs_.CurrentTab();
    if (step.kind == ScriptStepKind::WaitLoad && tab && !tab->Idle() && tab->load_kind != LoadKind::LayOutAgain)
        return d;  // the loader's wake ends the idle wait
    if (step.kind != ScriptStepKind::WaitLoad && !ScriptPhaseActsEachTurn(step, run.phase)) {
        // A wait on a state turns until the picture has settled and no frame is owed, then
        // sleeps as a user's idle browser does: what it waits for (an event, the resize's
        // quiet edge, a load's end, a worker's redraw request) wakes the loop, and the step's
        // time limit is a deadline of its own.
        d.busy = run.quiet_turns < 2 || draw_owed_ || run.capture_asked;
        d.deadline = run.step_start_us + (kStepTimeoutMs + 1) * 1000;
        return d;
    }
    d.busy = true;
    // The steps turn the loop without drawing: a frame is drawn when something changed, as
    // for a user, and a capture asks for its own. A wait for a load that has not begun
    // counts its frames drawn.
    d.draw = step.kind == ScriptStepKind::WaitLoad && !run.load_began && loads_reported_ == run.timing_lines_at_trigger;
    return d;
}

void BrowserApp::ReportScript() {
    if (!script_) return;
    ScriptRun& run = *script_;
    run.hang_sampler.visible.store(0);
    run.hang_sampler.Stop();
    const std::uint32_t hung = run.hang_sampler.hung_samples.load();
    const std::uint32_t samples = run.hang_sampler.samples.load();
    const std::string seconds = FormatOneDecimal(static_cast<double>(SteadyMicroseconds() - run.start_us) / 1e6);
    ScriptCheck(hung == 0, "IsHungAppWindow was " + (hung == 0 ? std::string("never") : std::to_string(hung) + " times") +
                               " true in " + std::to_string(samples) + " samples over " + seconds + " s");
    if (run.hang_sampler.waits_unread.load() != 0)
        ScriptLog("  the main thread's /proc schedstat could not be read: the hang watch counted wall time only");
    if (run.interfered_frames > 0)
        ScriptLog("  VOID something else moved the pointer in " + std::to_string(run.interfered_frames) +
                  " frames of this run");
    ScriptLog("longest frame " + FormatOneDecimal(run.longest_frame_ms) + " ms, in " + run.longest_frame_place);
    ScriptLog("script: " + std::to_string(run.checks_passed) + " checks passed, " + std::to_string(run.checks_failed) +
              " failed, " + std::to_string(run.steps_run) + " of " + std::to_string(run.steps.size()) + " steps run");
}

}  // namespace Oskeldar::Brevanta::Browser
