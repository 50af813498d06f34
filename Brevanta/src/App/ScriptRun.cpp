#include "App/ScriptRun.h"

#include <chrono>

#include "Core/BootTimeline.h"

namespace Oskeldar::Brevanta::Browser {

void HangSampler::Start() {
    Stamp();
    stop.store(0);
    thread = std::thread([this] { Run(*this); });
}

void HangSampler::Run(HangSampler& sampler) {
    while (sampler.stop.load() == 0) {
        const std::int64_t now = SteadyMicroseconds();
        const bool hung = sampler.visible.load() != 0 && sampler.in_pump.load() == 0 &&
                          now - sampler.heartbeat_us.load() > kHungAfterUs;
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

std::string ScriptLogLine(std::int64_t start_us, std::int64_t now_us, std::string_view text) {
    std::string line = "[" + FormatOneDecimal(static_cast<double>(now_us - start_us) / 1e6) + " s] ";
    line += text;
    return line;
}

}  // namespace Oskeldar::Brevanta::Browser
