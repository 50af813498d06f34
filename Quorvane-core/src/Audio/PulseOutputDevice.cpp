/*
 * Sink discovery and playback both talk to the sound server here, each on its own loop. The probe
 * turns a private main loop on the calling thread until its answers arrive or a deadline passes,
 * then drops the connection. The device opens a new connection to the server the probe recorded
 * and lets a threaded main loop run it. Init builds the corked stream, Start uncorks it and Uninit
 * takes it all down again. After Init, audio moves in the library's write callback, which pulls
 * periods from the data callback. State shared with that thread is guarded by the loop's lock or
 * held in atomics.
 */
#include "Audio/PulseOutputDevice.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr int64_t kProbeNs = 2'000'000'000;
constexpr const char* kClientName = "Quorvane";

// Holds what one probe needs, so that every early return in Probe cleans up through the
// destructor. The context goes before the loop because it was created on that loop's API.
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
        // Prepare, poll and dispatch must run in this order. Dispatch is where the probe's
        // callbacks run, on the caller's own thread, so they need no lock. The 50 ms limit lets
        // the caller look at its deadline again even when nothing arrives.
        if (pa_mainloop_prepare(loop, 50'000) < 0) return false;
        if (pa_mainloop_poll(loop) < 0) return false;
        return pa_mainloop_dispatch(loop) >= 0;
    }
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    ProbeRun& run = *static_cast<ProbeRun*>(user);
    // The list callback runs once per sink and then once more with eol set and no sink. A negative
    // eol reports an error, and it too counts as the end, so Probe does not go on waiting.
    if (eol) {
        --run.pending;
        return;
    }
    if (!info) return;
    run.sinks->names.emplace_back(info->name ? info->name : "");
    // An absent or empty description falls back to the sink name just added, which keeps both
    // lists the same length and index i meaning the same sink in each.
    run.sinks->descriptions.emplace_back(info->description && *info->description ? info->description
                                                                                 : run.sinks->names.back());
}

void OnServer(pa_context*, const pa_server_info* info, void* user) {
    ProbeRun& run = *static_cast<ProbeRun*>(user);
    if (info && info->default_sink_name) run.sinks->defaultName = info->default_sink_name;
    // Counted down even without info, since Probe waits for the count and not for a name.
    --run.pending;
}

}  // namespace

namespace PulseOutput {

// Clears sinks first, so results of an earlier probe never mix in. After a false return sinks may
// still be partly filled, for example with the server's name but no sink.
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
    // One deadline covers both connecting and listing: if the connection takes 1.5 s, 0.5 s is
    // left for the lists.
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
    // Two answers are awaited: the end of the sink list and the server info. They may come in
    // either order.
    run.pending = 2;
    pa_operation* a = pa_context_get_sink_info_list(run.context, &OnSink, &run);
    pa_operation* b = pa_context_get_server_info(run.context, &OnServer, &run);
    // Dropping the reference does not cancel the request; the callbacks still arrive while the
    // loop is turned below.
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

namespace {

// Plain functions for the C library; user is the device pointer given when each callback was
// registered.
void OnPulseWritable(pa_stream*, size_t bytes, void* user) { static_cast<PulseOutputDevice*>(user)->OnWritable(bytes); }
void OnPulseUnderflow(pa_stream*, void* user) { static_cast<PulseOutputDevice*>(user)->OnUnderflow(); }
void OnPulseContextState(pa_context*, void* user) { static_cast<PulseOutputDevice*>(user)->OnStateChange(); }
void OnPulseStreamState(pa_stream*, void* user) { static_cast<PulseOutputDevice*>(user)->OnStateChange(); }
void OnPulseWaitOver(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user);

}  // namespace

namespace {
void OnPulseWaitOver(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    static_cast<PulseOutputDevice*>(user)->OnWaitOver();
}
}  // namespace

// Call with the loop's lock held and context_ set, from a thread other than the loop's own. The
// condition is tested before failure and timeout, so a state reached just as the timer fires still
// counts as success.
template <typename Done>
bool PulseOutputDevice::WaitLocked(Done&& done) {
    waitOver_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(kProbeNs / 1000),
                                                 &OnPulseWaitOver, this);
    bool ok = true;
    while (!done()) {
        const bool failed = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                            (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
        // Without a timer nothing would bound the wait, so a failed timer creation ends it at once
        // unless the condition already holds.
        if (failed || waitOver_ || !timer) {
            ok = false;
            break;
        }
        // Waiting releases the lock and takes it again before returning, which lets the client
        // thread run its callbacks. A wake-up may be for another state change, hence the loop
        // around it.
        pa_threaded_mainloop_wait(loop_);  // the state callbacks and the timer signal
    }
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return ok;
}

bool PulseOutputDevice::Init(const Config& config) {
    Uninit();
    if (!Adopt(config)) return false;
    // A negative or too large endpoint means the default sink: with three sinks, 0 to 2 choose
    // one, while -1 and 3 leave the name empty and the server picks.
    const bool chosen = config.endpoint >= 0 && size_t(config.endpoint) < sinks_.names.size();
    const std::string sink = chosen ? sinks_.names[size_t(config.endpoint)] : std::string();
    // The playback name: the chosen sink's description, else the default sink's.
    const std::string& shown = chosen ? sink : sinks_.defaultName;
    // The raw sink name stays when no listed sink matches it.
    name_ = shown;
    for (size_t i = 0; i < sinks_.names.size(); ++i)
        if (sinks_.names[i] == shown) name_ = sinks_.descriptions[i];
    // Room for exactly one period of interleaved samples; OnWritable takes its period size in
    // bytes from this.
    buffer_.assign(size_t(config_.periodFrames) * config_.channels, 0.0f);
    ResetObservers();
    running_.store(false, std::memory_order_relaxed);
    priorityAsked_ = false;
    writes_ = 0;

    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        error_ = "no client thread";
        Uninit();
        return false;
    }
    // From here the client thread is running, so every call on the context or stream is made under
    // this lock.
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    bool ok = context_ != nullptr;
    if (ok) {
        // Set before connecting, so that no state change WaitLocked depends on goes unsignalled.
        pa_context_set_state_callback(context_, &OnPulseContextState, this);
        ok = pa_context_connect(context_, sinks_.server.empty() ? nullptr : sinks_.server.c_str(),
                                PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
             WaitLocked([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    }
    if (ok) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = config_.sampleRate;
        spec.channels = uint8_t(config_.channels);
        const uint32_t frameBytes = uint32_t(sizeof(float)) * config_.channels;
        // The server's buffer holds the period count of periods and asks for one period at a time.
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // With 480 frames, 3 periods and stereo floats (8 bytes a frame), the target is 11520
        // bytes and each request at least 3840. The fields set to uint32_t(-1) leave the choice to
        // the server.
        attr.tlength = config_.periodFrames * config_.periodCount * frameBytes;
        attr.prebuf = uint32_t(-1);
        attr.minreq = config_.periodFrames * frameBytes;
        attr.fragsize = uint32_t(-1);
        stream_ = pa_stream_new(context_, "Quorvane output", &spec, nullptr);
        ok = stream_ != nullptr;
        if (ok) {
            pa_stream_set_state_callback(stream_, &OnPulseStreamState, this);
            pa_stream_set_write_callback(stream_, &OnPulseWritable, this);
            pa_stream_set_underflow_callback(stream_, &OnPulseUnderflow, this);
            // Starting corked lets the stream become ready and take silence without playing until
            // Start. The timing flags keep the latency figure read in OnWritable up to date
            // between server reports.
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                 PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
            ok = pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr,
                                            nullptr) >= 0 &&
                 WaitLocked([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
        }
    }
    // The text is fetched while the context still exists and the lock is held; Uninit below
    // releases the context.
    if (!ok) error_ = context_ ? pa_strerror(pa_context_errno(context_)) : "no client context";
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) Uninit();
    return ok;
}

// Refuses when Init has not succeeded or the device already runs. The flag is raised under the
// lock before uncorking, so no write callback can see the uncorked stream with the flag still
// down. A true return means the request was issued, not that the server has carried it out.
bool PulseOutputDevice::Start() {
    if (!stream_ || running_.load(std::memory_order_relaxed)) return false;
    pa_threaded_mainloop_lock(loop_);
    running_.store(true, std::memory_order_release);
    pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    if (!op) running_.store(false, std::memory_order_release);
    return op != nullptr;
}

// May be called repeatedly or after a partly failed Init, since each step checks its pointer.
void PulseOutputDevice::Uninit() {
    if (loop_) {
        pa_threaded_mainloop_lock(loop_);
        running_.store(false, std::memory_order_release);
        if (stream_) {
            // Callbacks are removed before disconnecting, because the disconnect itself changes
            // the state and would otherwise call back into the device.
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        // Stopping joins the client thread, which needs the lock to finish, so the lock must be
        // released first.
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);  // joins the client thread
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

void PulseOutputDevice::OnWritable(size_t bytes) {
    const Config& c = config_;
    const size_t periodBytes = buffer_.size() * sizeof(float);
    const bool running = running_.load(std::memory_order_acquire);
    if (running && !priorityAsked_) {
        // Asked once per Init and from here, because this callback runs on the thread that renders
        // the audio.
        priorityAsked_ = true;
        RaisePriority();
    }
    // Whole periods, at least the room asked for: the mixer renders a period at a time.
    for (size_t done = 0; done < bytes; done += periodBytes) {
        // Before Start the zeros themselves are written; afterwards the data callback gets a
        // silent buffer to fill.
        std::memset(buffer_.data(), 0, periodBytes);
        if (running) {
            lastPeriodNs_.store(SteadyNowNs(), std::memory_order_release);
            c.callback(this, buffer_.data(), nullptr, c.periodFrames);
        }
        if (pa_stream_write(stream_, buffer_.data(), periodBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            MarkLost(pa_strerror(pa_context_errno(context_)));
            return;
        }
        if (running) CountPeriod();
    }
    // The server's own measure of the delay, a few times a second.
    if (writes_++ % 16 == 0) {
        pa_usec_t us = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &us, &negative) == 0 && !negative)
            latencyFrames_.store(us * c.sampleRate / 1000000, std::memory_order_relaxed);
    }
}

void PulseOutputDevice::OnWaitOver() {
    waitOver_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
}

// Wakes WaitLocked on every change, but marks the device lost only while running. A failure during
// Init is thus reported by Init's result instead. Clearing running_ makes later write callbacks
// send silence.
void PulseOutputDevice::OnStateChange() {
    if (!context_) return;
    pa_threaded_mainloop_signal(loop_, 0);
    const bool contextGood = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    const bool streamGood = !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    if (running_.load(std::memory_order_acquire) && (!contextGood || !streamGood) && !Lost()) {
        running_.store(false, std::memory_order_release);
        MarkLost(pa_strerror(pa_context_errno(context_)));
    }
}

}  // namespace Oskeldar::Quorvane::Audio
