// The bodies of the script steps: called once per browser frame by ScriptTick until the
// body answers that its step has finished. Input is the native window's synthetic input,
// positions in DIPs; frame captures read the swap chain's back buffer as RGBA8.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/BrowserApp.h"
#include "App/ScriptRun.h"
#include "Core/BootTimeline.h"
#include "Engine/FrameCapture.h"
#include "Host/Redraw.h"
#include "Shell/Engine/EngineWork.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Queries/UiQueries.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

// Height in DIPs of the toolbar above the page. Page coordinates and the page centre are offset by
// it, and the scroll comparison skips its rows, so a toolbar of another height would shift targets
// and let chrome pixels into the page comparison.
constexpr float kToolbarDips = 76;

// Packs a key into one number: the virtual key in the low 16 bits and the extended flag in bit 16.
// A virtual key of 0x22 marked extended becomes 0x10022.
std::uint32_t KeyValue(ScriptKey key) {
    const ScriptKeyInfo& info = ScriptKeyEntry(key);
    return std::uint32_t{info.virtual_key} | (info.extended ? 1u << 16 : 0u);
}

PointF Centre(const ChromeItem& item) { return {item.x + item.w / 2, item.y + item.h / 2}; }

// UTF-16 code units of UTF-8 text; a malformed sequence becomes U+FFFD.
std::vector<std::uint16_t> Utf16Units(std::string_view text) {
    std::vector<std::uint16_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t n = 1;
        // Bytes 0x80 to 0xC1 and those from 0xF5 up cannot start a sequence, so they fall through
        // both branches and keep the defaults: U+FFFD and one byte consumed.
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b < 0xF5) {
            n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // Masks off the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
            // for four. A sequence cut off by the end of the text clears ok first, so the loop
            // below never reads past the end.
            std::uint32_t v = b & (0x7F >> n);
            bool ok = i + n <= text.size();
            for (std::size_t k = 1; ok && k < n; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                ok = (c & 0xC0) == 0x80;
                v = (v << 6) | (c & 0x3F);
            }
            // The smallest value that needs n bytes; anything lower is an overlong form and is
            // rejected. A failed sequence gives up its lead byte only, and the rest is decoded
            // afresh: E2 82 41 yields U+FFFD, U+FFFD and 'A'.
            const std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
            if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000))
                cp = v;
            else
                n = 1;
        }
        i += n;
        // Values above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, whose upper bits give D83D and whose lower ten give DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

// An absent scroll offset is printed as -1.0, which tells it apart in the log from a page standing
// at its top.
std::string ScrollText(const std::optional<float>& v) { return FormatOneDecimal(v ? *v : -1.0); }

}  // namespace

// Takes several turns: the first call only asks for a capture and answers false, and a later one
// collects the pixels once a frame has been drawn. The caller must therefore return from its step
// and call again. On false the picture is empty and its size zero, which is what a step that has
// timed out carries on with.
bool BrowserApp::CaptureShownFrame(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height) {
    ScriptRun& run = *script_;
    if (run.capture_asked && Quorvane::FrameCaptureDrawn()) {
        run.capture_asked = false;
        if (Quorvane::TakeFrameCapture(out, width, height)) return true;
        // A failed read-back is asked for again.
    }
    out.clear();
    width = height = 0;
    if (!run.capture_asked) {
        Quorvane::AskFrameCapture();
        run.capture_asked = true;
    }
    // The script turns the loop without drawing, so a still page would produce no frame to
    // capture. The debt is renewed on each call that comes back empty-handed, until a picture has
    // been read.
    draw_owed_ = true;
    return false;
}

// Leaves a capture request standing without owing a frame. Clearing capture_asked matters because
// ScriptDemand keeps the loop busy while it is set; here the browser has to decide by itself
// whether to draw. LastDrawnFrame collects the result.
void BrowserApp::WatchDrawnFrames() {
    script_->capture_asked = false;
    Quorvane::AskFrameCapture();
}

// The counterpart of WatchDrawnFrames. When nothing was drawn since, the caller's earlier picture
// and its size are handed back, so a comparison sees no change. The old size is passed by value,
// so it holds even when the caller later overwrites its own fields.
void BrowserApp::LastDrawnFrame(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height,
                                const std::vector<std::uint8_t>& unchanged, std::uint32_t unchanged_width,
                                std::uint32_t unchanged_height) {
    if (Quorvane::FrameCaptureDrawn()) {
        Quorvane::TakeFrameCapture(out, width, height);
        return;
    }
    Quorvane::TakeFrameCapture(out, width, height);
    out = unchanged;
    width = unchanged_width;
    height = unchanged_height;
}

// Settled means two quiet turns in a row, or that many frames drawn in this phase. The number is
// an upper bound for pages that keep animating, not a minimum: with 4, a still page passes after
// two quiet turns and a moving one after its fourth drawn frame.
bool BrowserApp::ScriptPictureSettled(std::uint32_t frames) const {
    const ScriptRun& run = *script_;
    return run.quiet_turns >= 2 || run.drawn_in_phase >= frames;
}

// Posts press and release in the same turn, for the paging keys of the link search. The steps that
// test input themselves spread the two over separate turns.
void BrowserApp::TapKey(std::uint32_t key) {
    if (!window_) return;
    window_->PostKey(key, true);
    window_->PostKey(key, false);
}

// Locals are rebuilt on every call, so whatever must outlast a turn lives in ScriptRun, with
// run.phase telling where the body left off. True makes ScriptTick move on to the next step,
// whether the check passed or failed: a failed check is counted but does not stop the script.
bool BrowserApp::RunScriptStep(const ScriptStep& step) {
    ScriptRun& run = *script_;
    const std::int64_t step_ms = (SteadyMicroseconds() - run.step_start_us) / 1000;
    // Running out of time is not a failure in itself. Most waits below let a timed-out step
    // through, and its check then judges whatever state is there.
    const bool timed_out = step_ms > kStepTimeoutMs;
    // ScriptTick raises this count before calling, so a phase whose count restarted at zero sees 1
    // on its first turn. A test for frames < 2 thus lets one turn go by before acting.
    const std::uint32_t frames = run.frames_in_phase;
    const float win_w = static_cast<float>(logical_.width), win_h = static_cast<float>(logical_.height);
    // The middle of the page area, not of the window: at 1280x800 it is 640,438, since 76 + (800 -
    // 76) / 2 = 438. The minimum keeps the page height from going negative in a window shorter
    // than the toolbar.
    const PointF centre{win_w / 2, kToolbarDips + (win_h - std::min(win_h, kToolbarDips)) / 2};
    // Remembers the state before an input that may navigate, so it has to run before that input is
    // posted. Wait-load compares the report count with this mark and so also notices a load that
    // began and ended between two ticks.
    auto mark_navigation = [&] {
        run.load_began = false;
        run.timing_lines_at_trigger = loads_reported_;
    };
    const std::string name(ScriptStepName(step.kind));
    if (!window_) {
        ScriptCheck(false, name + " found no window");
        return true;
    }
    switch (step.kind) {
    case ScriptStepKind::Open:
    case ScriptStepKind::TypeAddress: {
        const bool open = step.kind == ScriptStepKind::Open;
        // Looked up again on every turn, so the click goes to where the field is now. The step
        // also ends here when the field disappears halfway through.
        const ChromeItem* item = FindChromeItemByName(ChromeItems(), "ChromeAddress");
        if (!item) {
            ScriptCheck(false, "the toolbar has no address field");
            return true;
        }
        const PointF target = Centre(*item);
        const std::uint32_t f6 = KeyValue(ScriptKey::F6), enter = KeyValue(ScriptKey::Enter);
        switch (run.phase) {
        case 0:
            // The address that a later expect-url-changed compares against; it must be read before
            // Enter can change it.
            run.address_before = CurrentUrl();
            if (open)
                window_->PostClick(target, true);
            else
                window_->PostKey(f6, true);
            run.NextPhase();
            return false;
        case 1:
            if (frames < 2) return false;
            if (open)
                window_->PostClick(target, false);
            else
                window_->PostKey(f6, false);
            run.NextPhase();
            return false;
        case 2:
            if (frames < 2) return false;
            // Without this test the characters would go to whatever holds the keyboard. The
            // message states the expectation in both outcomes; only the PASS or FAIL prefix tells
            // which came true.
            if (!address_ || !address_->IsFocused()) {
                ScriptCheck(false, open ? "a click on the address field gave it the keyboard"
                                        : "F6 gave the address field the keyboard");
                return true;
            }
            for (std::uint16_t unit : Utf16Units(step.text)) window_->PostChar(unit);
            run.NextPhase();
            return false;
        case 3: {
            if (frames < 2) return false;
            // A mismatch is reported but Enter is still pressed, so the script goes on with
            // whatever the field holds.
            const std::string held = address_ ? std::string(address_->State().text) : std::string();
            ScriptCheck(held == step.text, "the address field holds what was typed: " + held);
            mark_navigation();
            window_->PostKey(enter, true);
            run.NextPhase();
            return false;
        }
        default:
            window_->PostKey(enter, false);
            return true;
        }
    }
    case ScriptStepKind::WaitLoad: {
        // A load gets 90 turns to begin. If none has by then, the navigation is taken to have
        // stayed in the same document, as a link to a fragment does, and the step may finish. Once
        // a load has begun or been reported, only the page settling and the pending first frame
        // hold the step back.
        const bool not_yet =
            (!run.load_began && loads_reported_ == run.timing_lines_at_trigger && frames < 90) || !PageSettled() ||
            first_frame_.pending;
        if (not_yet) {
            // This step has its own limit, counted in seconds, in place of the common timeout.
            // Wait and expect-idle read the same field as milliseconds.
            if (step_ms <= std::int64_t{step.number} * 1000) return false;
            ScriptCheck(false, "no page after " + std::to_string(step.number) + " s");
            return true;
        }
        solves_at_load_step_ = Quorvane::Ui::UiLayoutSystem::Totals();
        const Tab* tab = tabs_.CurrentTab();
        // The error is tested first, so a load that was reported but ended in an error counts as
        // failed.
        if (tab && !tab->error.empty())
            ScriptCheck(false, "the load failed: " + tab->error);
        else if (loads_reported_ != run.timing_lines_at_trigger)
            ScriptCheck(true, "loaded " + last_load_line_);
        else
            ScriptCheck(true, "no load began: " + CurrentUrl() + " is in the same document");
        return true;
    }
    case ScriptStepKind::Wheel:
    case ScriptStepKind::Key:
    case ScriptStepKind::WheelHere:
    case ScriptStepKind::KeyHere: {
        const bool here = step.kind == ScriptStepKind::WheelHere || step.kind == ScriptStepKind::KeyHere;
        const bool wheel = step.kind == ScriptStepKind::Wheel || step.kind == ScriptStepKind::WheelHere;
        // The "here" steps depend on an earlier hover-link or click-link having recorded a link;
        // they aim at its position and do not move the pointer again.
        if (here && !run.hovered_link) {
            ScriptCheck(false, "no hover-link left the pointer on a link");
            return true;
        }
        const PointF target = here ? PointF{run.hovered_link->x, run.hovered_link->y} : centre;
        // A key needs one phase more than the wheel, because its release has a turn of its own.
        const std::uint32_t last_phase = wheel ? 2 : 3;
        if (run.phase == 0) {
            if (!ScriptPictureSettled(4) && !timed_out) return false;
            // If time runs out here, the picture from before is empty and its width zero.
            // Expect-scrolled then finds no pictures it can compare and fails.
            if (!CaptureShownFrame(run.frame_before, run.frame_width, run.frame_height) && !timed_out) return false;
            // Read in the turn that delivers the picture, so that offset and pixels describe the
            // same moment before any input is posted.
            run.scroll_before = PageScrollY();
            // The picture after is the last frame the browser draws of its own accord: a
            // scroll it never draws leaves the picture from before.
            WatchDrawnFrames();
            if (!here) window_->MoveCursorTo(target);
            run.NextPhase();
            return false;
        }
        if (run.phase == 1) {
            if (wheel) {
                // One notch a turn, with the sign choosing the direction: -3 posts on the turns
                // where frames is 1, 2 and 3, then moves on.
                window_->PostWheel(target, step.number > 0);
                if (frames >= static_cast<std::uint32_t>(std::abs(step.number))) run.NextPhase();
            } else {
                window_->PostKey(KeyValue(step.key), true);
                run.NextPhase();
            }
            return false;
        }
        if (run.phase == 2 && !wheel) {
            window_->PostKey(KeyValue(step.key), false);
            run.NextPhase();
            return false;
        }
        // The scroll has landed once the picture settles: a smooth scroll asks for its
        // frames until it ends.
        if (run.phase == last_phase && (ScriptPictureSettled(30) || timed_out)) {
            std::uint32_t w = 0, h = 0;
            // The size passed in still belongs to the picture from before. Only afterwards do
            // frame_width and frame_height take on the size of the picture after; expect-scrolled
            // relies on the two buffers being equally long to know that the size is shared.
            LastDrawnFrame(run.frame_after, w, h, run.frame_before, run.frame_width, run.frame_height);
            run.scroll_after = PageScrollY();
            run.frame_width = w;
            run.frame_height = h;
            ScriptLog("  the page's scroll went from " + ScrollText(run.scroll_before) + " to " +
                      ScrollText(run.scroll_after) + " px");
            return true;
        }
        return false;
    }
    case ScriptStepKind::HoverLink:
    case ScriptStepKind::ClickLink: {
        const bool click = step.kind == ScriptStepKind::ClickLink;
        const bool first = step.text == "first";
        const bool suffix = !step.link_suffix.empty();
        // Phase 100 is the pause after a paging key. Once the picture settles it goes back to
        // phase 0, which lists the links of the newly shown part of the page.
        if (run.phase == 100) {
            if (!ScriptPictureSettled(30) && !timed_out) return false;
            run.phase = 0;
            run.RestartPhaseCount();
            return false;
        }
        if (run.phase == 0) {
            // A page shown from the store lists its links once it is laid out again.
            if (tabs_.LayOutCurrentAgain(std::nullopt)) {
                run.RestartPhaseCount();
                return false;
            }
            if (click) run.address_before = CurrentUrl();
            run.links = VisibleLinks();
            // The page's boxes can come frames after the one "wait-load" saw (its layout lands
            // late on a loaded machine): a page with no link box yet is looked at again until
            // the step's time runs out.
            if (run.links.empty() && !timed_out) return false;
            // Ranks links that leave the document first, then those on the same site, then by
            // order. A fragment link, a link to another site and a same-site page, in that order,
            // are tried as third, second, first. With "first" the listed order stands.
            if (!first)
                std::stable_sort(run.links.begin(), run.links.end(), [](const LinkInView& a, const LinkInView& b) {
                    if (a.same_document != b.same_document) return a.same_document < b.same_document;
                    if (a.same_site != b.same_site) return a.same_site > b.same_site;
                    return a.order < b.order;
                });
            if (suffix)
                std::erase_if(run.links, [&](const LinkInView& l) { return !l.url.ends_with(step.link_suffix); });
            run.link_index = 0;
            run.hovered_link.reset();
            // The list is sorted by now, so looking at the front is enough: if it is not another
            // page of the same site, no link in view is.
            const bool good = !run.links.empty() && !run.links.front().same_document && run.links.front().same_site;
            // Searches further down when neither "first" nor a suffix was asked for and nothing
            // suitable is in view. It pages down up to 12 times, then presses Home once;
            // paging_done keeps that from starting over, and the links at the top are then taken
            // as they are.
            if (!first && !suffix && !good && !run.paging_done) {
                const std::optional<ScrollRange> range = PageScrollRange();
                // The margin of one keeps a fractional remainder at the end of the page from
                // counting as more to scroll.
                if (range && range->maximum > range->offset + 1 && run.pages_down < 12) {
                    ++run.pages_down;
                    TapKey(KeyValue(ScriptKey::PageDown));
                    run.phase = 100;
                    run.RestartPhaseCount();
                    return false;
                }
                if (run.pages_down > 0) {
                    run.paging_done = true;
                    TapKey(KeyValue(ScriptKey::Home));
                    run.phase = 100;
                    run.RestartPhaseCount();
                    return false;
                }
            }
            // Resets the search state before the step can end below, so that the next link step
            // starts with a full allowance of pages.
            if (run.pages_down > 0) {
                ScriptLog("  paged down " + std::to_string(run.pages_down) + " times looking for another page of the site");
                run.pages_down = 0;
                run.paging_done = false;
            }
            if (run.links.empty()) {
                ScriptCheck(false, suffix ? "no link to ..." + step.link_suffix + " is drawn in view"
                                          : "no link a click follows is drawn in view");
                return true;
            }
            window_->MoveCursorTo({run.links.front().x, run.links.front().y});
            run.NextPhase();
            return false;
        }
        if (run.phase == 1) {
            if (!ScriptPictureSettled(4) && !timed_out) return false;
            const LinkInView& link = run.links[run.link_index];
            // The hover text decides whether the link took the pointer. A link covered by
            // something else is listed as visible but never shows its address here, so the next
            // one is tried.
            if (status_text_ == link.url) {
                // Kept beyond this step: the click phases below and the later wheel-here and
                // key-here steps take their target from it.
                run.hovered_link = link;
                ScriptCheck(true, "the pointer is on a link to " + link.url + " (link " + std::to_string(run.link_index + 1) +
                                      " of " + std::to_string(run.links.size()) + " in view)");
                if (!click) return true;
                run.NextPhase();
                return false;
            }
            ScriptLog("  link " + std::to_string(run.link_index + 1) + " to " + link.url + " at " + FormatOneDecimal(link.x) +
                      "," + FormatOneDecimal(link.y) + " did not take the pointer; hovered '" + status_text_ + "'");
            ++run.link_index;
            // After the increment the index equals the number of links tried, so at most 25 are.
            // The phase stays the same and only its count restarts, giving each link its own time
            // to settle.
            if (run.link_index < std::min<std::size_t>(run.links.size(), 25)) {
                window_->MoveCursorTo({run.links[run.link_index].x, run.links[run.link_index].y});
                run.RestartPhaseCount();
                return false;
            }
            ScriptCheck(false, "none of " + std::to_string(run.link_index) + " links in view took the pointer; last hovered '" +
                                   status_text_ + "'");
            return true;
        }
        // Only click-link gets this far, and only after phase 1 has recorded a link, so the
        // optional holds a value.
        const PointF at{run.hovered_link->x, run.hovered_link->y};
        if (run.phase == 2) {
            run.address_before = CurrentUrl();
            mark_navigation();
            window_->PostClick(at, true);
            run.NextPhase();
            return false;
        }
        // Releasing the button ends the step without waiting for the page; that is left to a
        // wait-load, which uses the mark made before the press.
        if (frames < 2) return false;
        window_->PostClick(at, false);
        return true;
    }
    case ScriptStepKind::Back:
    case ScriptStepKind::Device: {
        const bool back = step.kind == ScriptStepKind::Back;
        // The button is looked up for the press and again for the release, so a toolbar that moved
        // in between is followed. If the button is gone by then, the step fails.
        const ChromeItem* item = FindChromeItemByName(ChromeItems(), back ? "ChromeBack" : "ChromeDevice");
        if (!item) {
            ScriptCheck(false, back ? "the toolbar has no back button" : "the toolbar has no device button");
            return true;
        }
        if (run.phase == 0) {
            run.address_before = CurrentUrl();
            mark_navigation();
            window_->PostClick(Centre(*item), true);
            run.NextPhase();
            return false;
        }
        if (frames < 2) return false;
        window_->PostClick(Centre(*item), false);
        return true;
    }
    case ScriptStepKind::Window: {
        if (run.phase == 0) {
            window_->ResizeClient(static_cast<std::int32_t>(step.first_value), static_cast<std::int32_t>(step.second_value));
            run.NextPhase();
            return false;
        }
        const std::string size = std::to_string(logical_.width) + "x" + std::to_string(logical_.height);
        // One DIP of difference is accepted in each direction: 1279 passes for 1280, 1278 does
        // not.
        const bool reached = std::abs(win_w - float(step.first_value)) <= 1 && std::abs(win_h - float(step.second_value)) <= 1;
        // The new size alone is not enough, since the window can have it before the page has been
        // laid out again. Success is tested before the timeout, so a window that is ready on the
        // turn the limit passes still counts.
        if (reached && ScriptPictureSettled(5) && PageSettled()) {
            ScriptCheck(true, "the window is " + size + " DIPs and the page laid out again, in " +
                                  std::to_string(run.turns_in_step) + " turns and " +
                                  std::to_string(run.sleeps_in_step) + " sleeps");
            return true;
        }
        if (timed_out) {
            ScriptCheck(false, "the window is " + size + ", not " + std::to_string(step.first_value) + "x" +
                                   std::to_string(step.second_value) + ", or its page never settled");
            return true;
        }
        return false;
    }
    case ScriptStepKind::Wait:
        // Counted in milliseconds from the start of the step. ScriptDemand sets its deadline from
        // the same number, so the loop can sleep until then.
        return step_ms >= step.number;
    case ScriptStepKind::Screenshot: {
        // Restarting the count makes the settling begin after the last piece of work, so frames
        // drawn while assets were still arriving do not count towards it.
        if (PendingUiWork() > 0 && !timed_out) {
            run.RestartPhaseCount();
            return false;
        }
        if (!ScriptPictureSettled(4) && !timed_out) return false;
        std::vector<std::uint8_t> pixels, png;
        std::uint32_t w = 0, h = 0;
        const bool captured = CaptureShownFrame(pixels, w, h);
        if (!captured && !timed_out) return false;
        const std::uint32_t in_flight = PendingUiWork();
        // An uncaptured picture is never encoded, as its buffer is empty. The file is still opened
        // and truncated below, so a failed screenshot leaves an empty file, not the picture of an
        // earlier run.
        const bool made = captured && Quorvane::Graphics::GpuReadback::EncodeRgba8Png(pixels.data(), w, h, png);
        // Only an absolute name replaces the output folder.
        const std::filesystem::path name(step.text);
        const std::filesystem::path path = name.is_absolute() ? name : run.output_folder / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (made) file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // Closing comes before the test because buffered bytes are written out here: a full disk
        // may show up only at this point.
        file.close();
        const bool good = !file.fail();
        if (!made) w = h = 0;
        // Assets still loading fail the check although the file has been written, since the
        // picture may lack them. This happens when the wait above ran out of time.
        ScriptCheck(made && good && in_flight == 0, "wrote " + path.string() + " (" + std::to_string(w) + "x" +
                                                        std::to_string(h) + "), " + std::to_string(in_flight) +
                                                        " asset loads in flight at capture");
        return true;
    }
    case ScriptStepKind::ExpectUrlChanged: {
        // Compares with the address noted by the last step that could navigate: open,
        // type-address, click-link, back or device.
        const std::string now = CurrentUrl();
        ScriptCheck(now != run.address_before, "the address went from " + run.address_before + " to " + now);
        return true;
    }
    case ScriptStepKind::ExpectScrolled: {
        double fraction = 0;
        // Pictures of different length or without a width leave the fraction at zero, which fails
        // the check below.
        if (run.frame_before.size() == run.frame_after.size() && run.frame_width != 0) {
            // The height follows from the buffer at four bytes a pixel: 1,920,000 bytes at a width
            // of 800 are 600 rows.
            const std::uint32_t rows = static_cast<std::uint32_t>(run.frame_before.size() / (std::size_t{run.frame_width} * 4));
            const float top = std::trunc(kToolbarDips * dpi_scale_);
            // The page area below the toolbar, whole rows in pixels: a rectangle at scale 1.
            fraction = ChangedPixelFraction(run.frame_before, run.frame_after, run.frame_width,
                                            {0, top, float(run.frame_width), float(rows) - top}, 1.0f);
        }
        // Only a move down the page by more than one pixel counts, and both offsets must be known.
        // The check also wants 2% of the page's pixels changed, so an offset that moved without
        // being drawn fails.
        const bool scrolled = run.scroll_before && run.scroll_after && *run.scroll_after > *run.scroll_before + 1;
        ScriptCheck(scrolled && fraction >= 0.02, "the page scrolled from " + ScrollText(run.scroll_before) + " to " +
                                                      ScrollText(run.scroll_after) + " px and " +
                                                      FormatOneDecimal(fraction * 100) + "% of its pixels changed");
        return true;
    }
    case ScriptStepKind::ExpectViewport: {
        const Tab* tab = tabs_.CurrentTab();
        std::uint32_t w = 0, h = 0;
        // Without a tab or a page the size stays 0x0 and is reported as such.
        if (tab && tab->page) {
            w = tab->page->viewport.width;
            h = tab->page->viewport.height;
        }
        ScriptCheck(w == step.first_value && h == step.second_value,
                    "the page is laid out at " + std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    case ScriptStepKind::ExpectChromeFits: {
        if (!ScriptPictureSettled(4) && !timed_out) return false;
        std::vector<std::uint8_t> pixels;
        std::uint32_t w = 0, h = 0;
        const bool captured = CaptureShownFrame(pixels, w, h);
        if (!captured && !timed_out) return false;
        // The layout and the picture are judged separately: an item can lie within the window and
        // still not be drawn, which only the icon pixels reveal. A missing button or a missing
        // capture counts zero pixels and fails the minimum of 8.
        const bool fits = ChromeItemsFit(ChromeItems(), win_w);
        const ChromeItem* device = FindChromeItemByName(ChromeItems(), "ChromeDevice");
        const ChromeItem* close = FindChromeItemByName(ChromeItems(), "ChromeClose");
        std::uint64_t device_count = 0, close_count = 0;
        if (captured) {
            auto count = [&](const ChromeItem* item) {
                return item ? CountIconPixels(pixels, w, h, {item->x, item->y, item->w, item->h}, dpi_scale_) : 0;
            };
            device_count = count(device);
            close_count = count(close);
        }
        ScriptCheck(fits && device_count >= 8 && close_count >= 8,
                    "every chrome item fits " + std::to_string(logical_.width) +
                        " DIPs; the rightmost toolbar button draws " + std::to_string(device_count) +
                        " icon pixels and the close button " + std::to_string(close_count) + " in a " +
                        std::to_string(w) + "x" + std::to_string(h) + " frame");
        return true;
    }
    case ScriptStepKind::ExpectHover:
    case ScriptStepKind::ExpectWashMoved: {
        if (PendingUiWork() > 0 && !timed_out) {
            run.RestartPhaseCount();
            return false;
        }
        if (!ScriptPictureSettled(6) && !timed_out) return false;
        const bool wash_step = step.kind == ScriptStepKind::ExpectWashMoved;
        // Works out the link under the pointer from the page itself, independently of what the
        // browser displays. The check then demands that the status text, the hand cursor and the
        // wash all agree with it.
        const std::uint64_t element = EntityUnderPointer();
        const std::string element_url = element ? ResolvedLinkAt(element) : std::string{};
        std::optional<ScriptRect> element_rect;
        if (!element_url.empty()) {
            const float scale = applied_.geometry_set ? applied_.geometry.scale : 1.0f;
            if (const std::optional<ElementRect> r = ElementRectOfEntity(element, scale))
                element_rect = ScriptRect{r->x, r->y, r->width, r->height};
        }
        std::optional<ScriptRect> wash;
        if (link_hover_shown_) wash = ScriptRect{link_hover_.x, link_hover_.y, link_hover_.w, link_hover_.h};
        const bool hand = window_->Cursor() == CursorKind::Hand;
        // With both rectangles present their positions are compared; otherwise a wash that
        // appeared or vanished counts as moved. The pass below still requires a wash to be shown
        // now.
        const bool moved = wash && run.last_wash ? !EqualOptionalRects(wash, run.last_wash)
                                                 : wash.has_value() != run.last_wash.has_value();
        std::string text = "the pointer is on " + (element_url.empty() ? std::string("no link") : element_url) +
                           ", shown at " + FormatRect(element_rect) + ": hovering " +
                           (status_text_.empty() ? std::string("no link") : status_text_) + ", the pointer is " +
                           (hand ? "a hand" : "not a hand") + " and the wash is at " + FormatRect(wash);
        if (wash_step) text += ", from " + FormatRect(run.last_wash);
        const bool pass = !element_url.empty() && element_url == status_text_ && hand && element_rect && wash &&
                          EqualOptionalRects(wash, element_rect) && (!wash_step || moved);
        ScriptCheck(pass, text);
        // Stored by both steps and after a failure too, so expect-wash-moved compares with the
        // most recent hover check of either kind.
        run.last_wash = wash;
        return true;
    }
    case ScriptStepKind::ExpectIdle: {
        // The idle time is set by ScriptGoingIdle when the loop is about to sleep, not here. As
        // long as it is empty the window has not come to rest, and only the timeout ends the step.
        if (!run.idle_since_us) {
            if (!timed_out) return false;
            ScriptCheck(false, "the window never went idle in " + std::to_string(kStepTimeoutMs / 1000) + " s");
            return true;
        }
        const std::int64_t idle_ms = (SteadyMicroseconds() - *run.idle_since_us) / 1000;
        if (idle_ms < std::int64_t{step.number}) return false;
        // The count comes from the moment of the wake, so a frame drawn by the turn that ends this
        // step is left out.
        const std::uint64_t drawn = run.drawn_before_turn - run.drawn_when_idle;
        // Frames between settling and the first sleep: settled at 100, asleep at 103 gives 3 and
        // fails, even if nothing was drawn during the sleep itself.
        const std::uint64_t settling = run.drawn_when_idle - run.drawn_when_settled.value_or(run.drawn_when_idle);
        // ScriptGoingIdle only starts a measurement when this is empty, so without the reset a
        // later expect-idle would go on from the old time.
        run.idle_since_us.reset();
        run.drawn_when_settled.reset();
        // Frames between the page settling and the first sleep show nothing new either.
        ScriptCheck(drawn == 0 && settling == 0, std::to_string(drawn) + (drawn == 1 ? " frame" : " frames") +
                                                     " drawn in " + std::to_string(idle_ms) +
                                                     " ms after the window went idle, " + std::to_string(settling) +
                                                     " after the page settled before it");
        return true;
    }
    case ScriptStepKind::ExpectBootUnder: {
        const std::optional<std::uint64_t> at = timeline_.InteractiveAt();
        if (!at && !timed_out) return false;
        std::string report;
        timeline_.Report(report);
        std::size_t from = 0;
        // Each line of the report is logged separately so that each gets its own log prefix. A
        // last line without a line break is taken up to the end of the text.
        while (from < report.size()) {
            const std::size_t end = report.find('\n', from);
            ScriptLog("  " + report.substr(from, end == std::string::npos ? std::string::npos : end - from));
            from = end == std::string::npos ? report.size() : end + 1;
        }
        const double ms = at ? static_cast<double>(*at) / 1000.0 : -1.0;
        // The test for a value comes first, because the placeholder of -1 ms would otherwise lie
        // under any budget.
        ScriptCheck(at && ms <= step.number, "the shell answered input " + FormatOneDecimal(ms) +
                                                 " ms after the process started, budget " +
                                                 std::to_string(step.number) + " ms");
        return true;
    }
    case ScriptStepKind::WatchModel:
    case ScriptStepKind::DragModel: {
        const bool drag = step.kind == ScriptStepKind::DragModel;
        if (run.phase == 0) {
            if (!PageSettled() && !timed_out) return false;
            const std::vector<ModelRect> models = VisibleModels();
            // Models are numbered from 1 in the script: number 2 asks for at least two in view and
            // takes index 1.
            if (static_cast<std::size_t>(step.number) > models.size()) {
                ScriptCheck(false, "model " + std::to_string(step.number) + " is not drawn in view: " +
                                       std::to_string(models.size()) + " are");
                return true;
            }
            const ModelRect& m = models[static_cast<std::size_t>(step.number) - 1];
            // Kept for the later phases and for expect-model-changed. While a watch waits for its
            // capture, the list is read anew each turn, so the rectangle belongs to the same turn
            // as the picture.
            run.watched_model = ScriptRect{m.x, m.y, m.width, m.height};
            if (!drag) {
                const bool read = CaptureShownFrame(run.frame_before, run.frame_width, run.frame_height);
                if (!read && !timed_out) return false;
                // The picture expect-model-changed compares is the last frame drawn from here.
                WatchDrawnFrames();
                ScriptCheck(read, "watching the model at " + FormatOneDecimal(m.x) + "," + FormatOneDecimal(m.y) + ", " +
                                      FormatOneDecimal(m.width) + "x" + FormatOneDecimal(m.height) + " DIPs");
                return true;
            }
            window_->MoveCursorTo({m.x + m.width / 2, m.y + m.height / 2});
            run.NextPhase();
            return false;
        }
        const ScriptRect& r = *run.watched_model;
        const PointF mid{r.x + r.w / 2, r.y + r.h / 2};
        if (run.phase == 1) {
            if (!ScriptPictureSettled(4) && !timed_out) return false;
            window_->PostClick(mid, true);
            run.NextPhase();
            return false;
        }
        if (run.phase == 2) {
            // With the button held since phase 1, the pointer moves 10 DIPs right and 4 down a
            // turn. On the eighth it stands 80,32 from the middle and the button is released at
            // that point.
            const PointF at{mid.x + 10.0f * frames, mid.y + 4.0f * frames};
            window_->MoveCursorTo(at);
            if (frames >= 8) {
                window_->PostClick(at, false);
                run.NextPhase();
            }
            return false;
        }
        if (!ScriptPictureSettled(30) && !timed_out) return false;
        // Reports that the drag was carried out, not that it had an effect; expect-model-changed
        // is the step that judges the picture.
        ScriptCheck(true, "dragged across the model at " + FormatOneDecimal(r.x) + "," + FormatOneDecimal(r.y));
        return true;
    }
    case ScriptStepKind::ExpectModelChanged: {
        std::vector<std::uint8_t> now;
        std::uint32_t w = 0, h = 0;
        if (run.watched_model) {
            // Compares with the picture from the watch step. If nothing was drawn since, that same
            // picture comes back and the model counts as unchanged.
            LastDrawnFrame(now, w, h, run.frame_before, run.frame_width, run.frame_height);
            const double fraction = ChangedPixelFraction(run.frame_before, now, w, *run.watched_model, dpi_scale_);
            ScriptCheck(fraction > 0, FormatOneDecimal(fraction * 100) + "% of the watched model's pixels changed");
        } else {
            ScriptCheck(false, "no model is watched");
        }
        return true;
    }
    case ScriptStepKind::ExpectModels: {
        const bool ready = PageSettled() && !PageHasUncheckedModels() && PendingUiWork() == 0 && ScriptPictureSettled(4);
        if (!ready && !timed_out) return false;
        // The word struct is needed: the function of the same name hides the type, and without it
        // the declaration would not compile.
        const struct ModelLoadReport counts = ModelLoadReport();
        // A file that is missing, or that the engine failed on once examined, is shown as
        // fallback content and so has no model element left for the engine's report.
        const std::size_t failed = counts.failures.size() + ModelFilesShownAsFallback().size();
        // A timeout fails here even when the numbers match, because ready is part of the check.
        // Loaded models may exceed the expected number, while failed ones must match exactly.
        ScriptCheck(ready && counts.loaded >= step.first_value && failed == step.second_value,
                    std::to_string(counts.loaded) + " models loaded, " + std::to_string(failed) + " failed, " +
                        std::to_string(counts.pending) + " pending; expected at least " +
                        std::to_string(step.first_value) + " and exactly " + std::to_string(step.second_value));
        return true;
    }
    case ScriptStepKind::ClickAt:
    case ScriptStepKind::PointAt: {
        // Page DIPs: the page area starts under the toolbar.
        const PointF target{float(step.first_value), kToolbarDips + float(step.second_value)};
        // Point-at only moves the pointer and lets the picture settle, and it records no check.
        // Page position 100,50 lies at 100,126 in the window.
        if (step.kind == ScriptStepKind::PointAt) {
            if (run.phase == 0) {
                window_->MoveCursorTo(target);
                run.NextPhase();
                return false;
            }
            return ScriptPictureSettled(4) || timed_out;
        }
        switch (run.phase) {
        case 0:
            window_->PostClick(target, true);
            run.NextPhase();
            return false;
        case 1:
            if (frames < 2) return false;
            window_->PostClick(target, false);
            run.NextPhase();
            return false;
        default:
            if (!ScriptPictureSettled(4) && !timed_out) return false;
            // Only logged, neither a pass nor a failure: a click may rightly leave no field with
            // the keyboard.
            ScriptLog(std::string("  the click at ") + std::to_string(step.first_value) + "," +
                      std::to_string(step.second_value) + " left the keyboard with " +
                      (PageFieldFocused() ? "a page field" : address_ && address_->IsFocused() ? "the address field"
                                                                                                : "no field"));
            return true;
        }
    }
    case ScriptStepKind::Type: {
        // One code unit a turn, as a typist's keys come: each is an edit of its own.
        const std::vector<std::uint16_t> units = Utf16Units(step.text);
        if (run.phase == 0) {
            if (!PageFieldFocused() && !(address_ && address_->IsFocused())) {
                ScriptCheck(false, "no field has the keyboard to type " + step.text + " into");
                return true;
            }
            run.units_typed = 0;
            // Does not return, so the first character is posted in the same turn as the focus
            // check.
            run.NextPhase();
        }
        if (run.phase == 1) {
            if (run.units_typed < units.size()) {
                // The units are worked out anew each turn and units_typed keeps the place. A
                // character outside the 16-bit range goes out as two units over two turns.
                window_->PostChar(units[run.units_typed++]);
                return false;
            }
            run.NextPhase();
            return false;
        }
        if (!ScriptPictureSettled(4) && !timed_out) return false;
        const std::optional<std::string> page = FocusedPageFieldText();
        const std::string held = page ? *page : address_ ? std::string(address_->State().text) : std::string();
        // Looks for the text anywhere in the field, since the field may have held something
        // before. A focused page field is preferred over the address field.
        ScriptCheck(held.find(step.text) != std::string::npos,
                    std::string(page ? "the page field" : "the address field") + " holds " + held);
        return true;
    }
    default:
        // Steps this build does not carry out say so as a failed check, never as a pass.
        ScriptCheck(false, name + " is not carried out by this build");
        return true;
    }
}

}  // namespace Oskeldar::Brevanta::Browser
