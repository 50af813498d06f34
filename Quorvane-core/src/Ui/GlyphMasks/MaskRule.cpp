#include "Ui/GlyphMasks/MaskRule.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Ui::MaskRule {

TextRaster Platform() {
    TextRaster r;
    FcConfig* config = FcInitLoadConfig();
    if (!config) return r;
    FcPattern* pattern = FcPatternCreate();
    if (pattern && FcConfigSubstitute(config, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        // A pattern that does not say is antialiased, as toolkits take it.
        FcBool antialias = FcTrue, hinting = FcTrue;
        int rgba = FC_RGBA_UNKNOWN, style = FC_HINT_SLIGHT;
        FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias);
        r.lcd = antialias && FcPatternGetInteger(pattern, FC_RGBA, 0, &rgba) == FcResultMatch && rgba == FC_RGBA_RGB;
        FcPatternGetBool(pattern, FC_HINTING, 0, &hinting);
        FcPatternGetInteger(pattern, FC_HINT_STYLE, 0, &style);
        if (!hinting || style <= FC_HINT_NONE)
            r.hinting = Hinting::None;
        else if (style == FC_HINT_SLIGHT)
            r.hinting = Hinting::Slight;
        else
            r.hinting = style == FC_HINT_MEDIUM ? Hinting::Medium : Hinting::Full;
    }
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return r;
}

TextRaster Rule(const char* value, TextRaster platform) {
    if (value && std::strcmp(value, "on") == 0) platform.lcd = true;
    if (value && std::strcmp(value, "off") == 0) platform.lcd = false;
    return platform;
}

namespace {
std::thread::id g_decidingThread;  // written inside the decision, read after it
std::atomic<bool> g_aheadStarted{false};
}  // namespace

const TextRaster& Process() {
    static const TextRaster decided = [] {
        g_decidingThread = std::this_thread::get_id();
        return Rule(std::getenv("QUORVANE_UI_TEXT_SUBPIXEL"), Platform());
    }();
    return decided;
}

JobHandle DecideAhead() {
    if (g_aheadStarted.exchange(true)) return {};
    return JobScheduler::SubmitNode([] { Process(); }, {}, AccessDecl{}, 0, JobLane::Background);
}

std::thread::id DecidingThread() { return g_decidingThread; }

}  // namespace Oskeldar::Quorvane::Ui::MaskRule
