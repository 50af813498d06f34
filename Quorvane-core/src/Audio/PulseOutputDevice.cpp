#include "Audio/PulseOutputDevice.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <cstring>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr int64_t kProbeNs = 2'000'000'000;
constexpr const char* kClientName = "Quorvane";

struct ProbeRun {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    PulseOutput::Sinks* sinks = nullptr;
    int pending = 0;
    ~ProbeRun() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    // One turn of the loop, waiting at most 50 ms; false when the loop cannot run.
    bool Turn() {
        if (pa_mainloop_prepare(loop, 50'000) < 0) return false;
        if (pa_mainloop_poll(loop) < 0) return false;
        return pa_mainloop_dispatch(loop) >= 0;
    }
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    ProbeRun& run = *static_cast<ProbeRun*>(user);
    if (eol) {
        --run.pending;
        return;
    }
    if (!info) return;
    run.sinks->names.emplace_back(info->name ? info->name : "");
    run.sinks->descriptions.emplace_back(info->description && *info->description ? info->description
                                                                                 : run.sinks->names.back());
}

void OnServer(pa_context*, const pa_server_info* info, void* user) {
    ProbeRun& run = *static_cast<ProbeRun*>(user);
    if (info && info->default_sink_name) run.sinks->defaultName = info->default_sink_name;
    --run.pending;
}

}  // namespace

namespace PulseOutput {

bool Probe(Sinks& sinks, std::string& reason) {
    sinks = Sinks{};
    ProbeRun run;
    run.sinks = &sinks;
    run.loop = pa_mainloop_new();
    if (!run.loop) {
        reason = "no main loop";
        return false;
    }
    run.context = pa_context_new(pa_mainloop_get_api(run.loop), kClientName);
    if (!run.context) {
        reason = "no client context";
        return false;
    }
    // Never start a server of our own: a desktop without one uses the next backend.
    if (pa_context_connect(run.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reason = pa_strerror(pa_context_errno(run.context));
        return false;
    }
    const int64_t until = SteadyNowNs() + kProbeNs;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(run.context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            reason = pa_strerror(pa_context_errno(run.context));
            return false;
        }
        if (SteadyNowNs() > until || !run.Turn()) {
            reason = "the server did not answer within 2 s";
            return false;
        }
    }
    if (const char* server = pa_context_get_server(run.context)) sinks.server = server;
    run.pending = 2;
    pa_operation* a = pa_context_get_sink_info_list(run.context, &OnSink, &run);
    pa_operation* b = pa_context_get_server_info(run.context, &OnServer, &run);
    if (a) pa_operation_unref(a);
    if (b) pa_operation_unref(b);
    if (!a || !b) {
        reason = pa_strerror(pa_context_errno(run.context));
        return false;
    }
    while (run.pending > 0) {
        if (SteadyNowNs() > until || !run.Turn() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(run.context))) {
            reason = "the server did not list its sinks within 2 s";
            return false;
        }
    }
    if (sinks.names.empty()) {
        reason = "the server has no sink";
        return false;
    }
    return true;
}

}  // namespace PulseOutput

bool PulseOutputDevice::Init(const Config& config) {
    Uninit();
    if (!Adopt(config)) return false;
    const bool chosen = config.endpoint >= 0 && size_t(config.endpoint) < sinks_.names.size();
    const std::string sink = chosen ? sinks_.names[size_t(config.endpoint)] : std::string();
    // The playback name: the chosen sink's description, else the default sink's.
    const std::string& shown = chosen ? sink : sinks_.defaultName;
    name_ = shown;
    for (size_t i = 0; i < sinks_.names.size(); ++i)
        if (sinks_.names[i] == shown) name_ = sinks_.descriptions[i];

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = config_.sampleRate;
    spec.channels = uint8_t(config_.channels);
    const uint32_t frameBytes = uint32_t(sizeof(float)) * config_.channels;
    // The server's buffer holds the period count of periods and asks for one period at a time.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = config_.periodFrames * config_.periodCount * frameBytes;
    attr.prebuf = uint32_t(-1);
    attr.minreq = config_.periodFrames * frameBytes;
    attr.fragsize = uint32_t(-1);
    int error = 0;
    stream_ = pa_simple_new(sinks_.server.empty() ? nullptr : sinks_.server.c_str(), kClientName, PA_STREAM_PLAYBACK,
                            sink.empty() ? nullptr : sink.c_str(), "Quorvane output", &spec, nullptr, &attr, &error);
    if (!stream_) {
        error_ = pa_strerror(error);
        return false;
    }
    buffer_.assign(size_t(config_.periodFrames) * config_.channels, 0.0f);
    ResetObservers();
    return true;
}

bool PulseOutputDevice::Start() {
    if (!stream_ || thread_.joinable()) return false;
    stop_.store(false, std::memory_order_relaxed);
    return Launch(thread_, [this] { Run(); });
}

void PulseOutputDevice::Uninit() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
}

void PulseOutputDevice::Run() {
    RaisePriority();
    const Config c = config_;
    const size_t bytes = buffer_.size() * sizeof(float);
    uint64_t k = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        std::memset(buffer_.data(), 0, bytes);
        lastPeriodNs_.store(SteadyNowNs(), std::memory_order_release);
        c.callback(this, buffer_.data(), nullptr, c.periodFrames);
        int error = 0;
        if (pa_simple_write(stream_, buffer_.data(), bytes, &error) < 0) {
            MarkLost(pa_strerror(error));
            return;
        }
        // The server's own measure of the delay, a few times a second.
        if (k++ % 16 == 0) {
            const pa_usec_t us = pa_simple_get_latency(stream_, &error);
            if (us != pa_usec_t(-1)) latencyFrames_.store(us * c.sampleRate / 1000000, std::memory_order_relaxed);
        }
        CountPeriod();
    }
}

}  // namespace Oskeldar::Quorvane::Audio
