/*
 * Lists the playback PCMs, opens one and feeds it from a device thread. Probe fills the lists that
 * Init later indexes by endpoint number. Init opens and configures the PCM and sizes the buffer,
 * Start launches Run, and Uninit stops and joins that thread before closing the PCM. The stop flag
 * ends the loop, while failures before the loop end up as text in a reason string.
 */
#include "Audio/AlsaOutputDevice.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Guards the message because ALSA calls the handler on whichever thread made the failing call,
// which can be the device thread.
std::mutex g_alsaMessageMutex;
std::string g_alsaMessage;

// ALSA prints its configuration errors to stderr; keep the last one for the reason instead.
void KeepAlsaMessage(const char*, int, const char*, int, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_alsaMessageMutex);
    g_alsaMessage = text;
}

// The handler is global to the library, so it is installed once however often Probe and Init run.
void QuietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&KeepAlsaMessage); });
}

// Takes the kept message as well as reading it, so a later failure does not repeat this one's
// detail.
std::string Reason(const char* step, int error) {
    std::string text = std::string(step) + ": " + snd_strerror(error);
    std::lock_guard<std::mutex> lock(g_alsaMessageMutex);
    if (!g_alsaMessage.empty()) text += " (" + g_alsaMessage + ")";
    g_alsaMessage.clear();
    return text;
}

}  // namespace

namespace AlsaOutput {

bool Probe(Pcms& pcms, std::string& reason) {
    QuietAlsa();
    pcms = Pcms{};
    void** hints = nullptr;
    if (const int r = snd_device_name_hint(-1, "pcm", &hints); r < 0) {
        reason = Reason("listing PCMs", r);
        return false;
    }
    // The hint array ends with a null pointer.
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // A PCM without an IOID works in both directions, so it counts as playback too.
        if (name && (!io || std::strcmp(io, "Output") == 0)) {
            std::string shown = desc ? desc : name;
            if (const size_t nl = shown.find('\n'); nl != std::string::npos) shown.resize(nl);
            pcms.names.emplace_back(name);
            pcms.descriptions.push_back(std::string(name) + ": " + shown);
        }
        // The hint strings are heap copies owned by the caller; free accepts the null ones.
        std::free(name);
        std::free(desc);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    if (pcms.names.empty()) {
        reason = "no playback PCM";
        return false;
    }
    return true;
}

}  // namespace AlsaOutput

bool AlsaOutputDevice::Init(const Config& config) {
    Uninit();
    QuietAlsa();
    if (!Adopt(config)) return false;
    // A negative endpoint, or one past the probed list, selects "default".
    const bool chosen = config.endpoint >= 0 && size_t(config.endpoint) < pcms_.names.size();
    const std::string pcmName = chosen ? pcms_.names[size_t(config.endpoint)] : "default";
    name_ = chosen ? pcms_.descriptions[size_t(config.endpoint)] : "default";
    for (size_t i = 0; !chosen && i < pcms_.names.size(); ++i)
        if (pcms_.names[i] == "default") name_ = pcms_.descriptions[i];

    int r = snd_pcm_open(&pcm_, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (r < 0) {
        pcm_ = nullptr;
        error_ = Reason(("opening '" + pcmName + "'").c_str(), r);
        return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // The "near" calls below overwrite these requests with what the hardware can do.
    snd_pcm_uframes_t period = config_.periodFrames;
    unsigned int periods = config_.periodCount;
    unsigned int rate = config_.sampleRate;
    int dir = 0;
    const char* step = "hardware parameters";
    // The chain stops at the first refusal and r keeps its error. Resampling is allowed before the
    // exact rate is demanded, so ALSA may convert for hardware that runs at another rate.
    if ((r = snd_pcm_hw_params_any(pcm_, hw)) >= 0 &&
        (r = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (r = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT_LE)) >= 0 &&
        (r = snd_pcm_hw_params_set_channels(pcm_, hw, config_.channels)) >= 0 &&
        (r = snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1)) >= 0 &&
        (r = snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0)) >= 0 &&
        (r = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) >= 0 &&
        (r = snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, &dir)) >= 0 &&
        (r = snd_pcm_hw_params(pcm_, hw)) >= 0) {
        snd_pcm_hw_params_get_period_size(hw, &period, &dir);
        snd_pcm_hw_params_get_periods(hw, &periods, &dir);
        step = "preparing";
        r = snd_pcm_prepare(pcm_);
    }
    if (r < 0) {
        error_ = Reason(step, r);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    // The granted values: the device describes what it really runs at.
    config_.periodFrames = uint32_t(period);
    config_.periodCount = periods;
    buffer_.assign(size_t(config_.periodFrames) * config_.channels, 0.0f);
    ResetObservers();
    // The whole ring counts as latency: 3 periods of 480 frames give 1440 frames, 30 ms at 48 kHz.
    latencyFrames_.store(uint64_t(period) * periods, std::memory_order_relaxed);
    return true;
}

bool AlsaOutputDevice::Start() {
    // A thread that ended on a lost device is still joinable, so Uninit must run before another
    // Start.
    if (!pcm_ || thread_.joinable()) return false;
    // Uninit, which Init calls first, leaves the flag set; without this reset Run would return at
    // once.
    stop_.store(false, std::memory_order_relaxed);
    return Launch(thread_, [this] { Run(); });
}

void AlsaOutputDevice::Uninit() {
    stop_.store(true, std::memory_order_relaxed);
    // The join comes before the close because Run still uses the PCM until it returns.
    if (thread_.joinable()) thread_.join();
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

void AlsaOutputDevice::Run() {
    RaisePriority();
    const Config c = config_;
    while (!stop_.load(std::memory_order_relaxed)) {
        // Samples the callback leaves untouched play as silence instead of repeating the last
        // period.
        std::memset(buffer_.data(), 0, buffer_.size() * sizeof(float));
        lastPeriodNs_.store(SteadyNowNs(), std::memory_order_release);
        c.callback(this, buffer_.data(), nullptr, c.periodFrames);
        const float* at = buffer_.data();
        snd_pcm_uframes_t left = c.periodFrames;
        // A write may take fewer frames than offered: if 200 of 480 stereo frames go out, the
        // pointer moves 400 floats and 280 frames remain.
        while (left > 0 && !stop_.load(std::memory_order_relaxed)) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, at, left);
            if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
                if (n == -EPIPE) underruns_.fetch_add(1, std::memory_order_relaxed);
                n = snd_pcm_recover(pcm_, int(n), 1);
                // After a recovery the same frames are offered again, so none of the period is
                // skipped.
                if (n >= 0) continue;
            }
            // This also catches a failed recovery, whose error has replaced the one from the
            // write.
            if (n < 0) {
                MarkLost(std::string("writing: ") + snd_strerror(int(n)));
                return;
            }
            at += size_t(n) * c.channels;
            left -= snd_pcm_uframes_t(n);
        }
        CountPeriod();
    }
}

}  // namespace Oskeldar::Quorvane::Audio
