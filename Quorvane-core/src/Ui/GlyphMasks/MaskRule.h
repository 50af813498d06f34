#pragma once
// How small text is rasterised, as the desktop asks through fontconfig's default pattern:
// LCD subpixel coverage only for an RGB subpixel order, else grey coverage, hinted as the
// pattern says. QUORVANE_UI_TEXT_SUBPIXEL "on" or "off" pins the coverage kind.
#include <cstdint>
#include <memory>
#include <thread>

namespace Oskeldar::Quorvane {
struct JobNode;
}

namespace Oskeldar::Quorvane::Ui::MaskRule {

enum class Hinting : uint8_t { None = 0, Slight = 1, Medium = 2, Full = 3 };

struct TextRaster {
    bool lcd = false;                    // subpixel (three-channel) coverage
    Hinting hinting = Hinting::Slight;   // for grey coverage
};

// Fontconfig's answer: its default pattern after the configuration's substitutions.
TextRaster Platform();
// The rule for a variable's value (null when unset) over the platform's answer.
TextRaster Rule(const char* subpixelVariable, TextRaster platform);
// Decided on the first call (from any thread) and kept for the process.
const TextRaster& Process();
// Decides Process() on a background job, once per process (fontconfig reads its whole
// configuration for it, which the first frame's extraction would otherwise wait for). Call
// it once the environment is set; a later Process() takes the answer or waits for the job.
// The job's handle; empty when it was already started.
std::shared_ptr<JobNode> DecideAhead();
// The thread that decided Process(); valid once a Process() call has returned.
std::thread::id DecidingThread();

}  // namespace Oskeldar::Quorvane::Ui::MaskRule
