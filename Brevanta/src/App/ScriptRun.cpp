#include "App/ScriptRun.h"

#include <chrono>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

#include "Core/BootTimeline.h"

namespace Oskeldar::Brevanta::Browser {

void HangSampler::Start() {
    Stamp();
    main_tid = static_cast<int>(::syscall(SYS_gettid));
    stop.store(0);
    thread = std::thread([this] { Run(*this); });
}

std::optional<std::int64_t> HangSampler::MainRunQueueWaitUs() const {
    // schedstat: nanoseconds on a CPU, nanoseconds runnable waiting for one, time slices.
    const std::string path = "/proc/self/task/" + std::to_string(main_tid) + "/schedstat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    unsigned long long on_cpu = 0, waited = 0;
    const int read = std::fscanf(f, "%llu %llu", &on_cpu, &waited);
    std::fclose(f);
    if (read != 2) return std::nullopt;
    return static_cast<std::int64_t>(waited / 1000);
}

void HangSampler::Run(HangSampler& sampler) {
    std::int64_t seen_heartbeat = -1, wait_at_heartbeat = 0;
    while (sampler.stop.load() == 0) {
        const std::int64_t now = SteadyMicroseconds();
        // In this order: the main thread stamps before it clears in_pump, so a pump left
        // since is seen with its fresh stamp.
        const bool shown_outside_pump = sampler.visible.load() != 0 && sampler.in_pump.load() == 0;
        const std::int64_t heartbeat = sampler.heartbeat_us.load();
        std::int64_t waited = 0;
        if (sampler.waits_unread.load() == 0) {
            if (const std::optional<std::int64_t> w = sampler.MainRunQueueWaitUs()) {
                if (heartbeat != seen_heartbeat) wait_at_heartbeat = *w;
                waited = *w - wait_at_heartbeat;
            } else {
                sampler.waits_unread.store(1);
            }
        }
        seen_heartbeat = heartbeat;
        const bool hung = shown_outside_pump && now - heartbeat - waited > kHungAfterUs;
        if (hung) sampler.hung_samples.fetch_add(1);
        sampler.samples.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
    }
}

void HangSampler::Stop() {
    stop.exchange(1);
    if (thread.joinable()) thread.join();
}

void HangSampler::Stamp() { heartbeat_us.store(SteadyMicroseconds()); }

bool ScriptPhaseActsEachTurn(const ScriptStep& step, std::uint32_t phase) {
    switch (step.kind) {
    case ScriptStepKind::Wheel:
    case ScriptStepKind::WheelHere:
        return phase == 1;
    case ScriptStepKind::Key:
    case ScriptStepKind::KeyHere:
        return phase == 1 || phase == 2;
    case ScriptStepKind::HoverLink:
    case ScriptStepKind::ClickLink:
        // 100: the settle after a page-down; 0: the look for links; 1: the hover's settle.
        return phase == 2 || phase == 3;
    case ScriptStepKind::Window:
        return phase == 0;
    case ScriptStepKind::PointAt:
        return phase == 0;
    case ScriptStepKind::ClickAt:
    case ScriptStepKind::Type:
        return phase < 2;
    case ScriptStepKind::WatchModel:
    case ScriptStepKind::DragModel:
        return phase == 2;
    case ScriptStepKind::Screenshot:
    case ScriptStepKind::ExpectChromeFits:
    case ScriptStepKind::ExpectHover:
    case ScriptStepKind::ExpectWashMoved:
    case ScriptStepKind::ExpectModels:
        return false;
    default:
        return true;
    }
}

std::string ScriptLogLine(std::int64_t start_us, std::int64_t now_us, std::string_view text) {
    std::string line = "[" + FormatOneDecimal(static_cast<double>(now_us - start_us) / 1e6) + " s] ";
    line += text;
    return line;
}

}  // namespace Oskeldar::Brevanta::Browser
