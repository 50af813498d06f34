// A key's way from the X server to the browser's input batch: a second X connection sends
// a key press for "A" to a taken-over window; the main thread sleeps in the idle wait,
// wakes on the X connection, pumps GLFW's events and finds the key in the batch. The
// first round checks that exactly that key arrived, classified, before anything is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Shell/Input/WakeSignal.h"
#include "Shell/Window/NativeWindow.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Clock = std::chrono::steady_clock;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "br_key_latency_bench: %s\n", what);
        std::exit(1);
    }
}

void SendKey(Display* x, ::Window w, unsigned keycode, bool press) {
    XEvent ev{};
    ev.xkey.type = press ? KeyPress : KeyRelease;
    ev.xkey.display = x;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(x);
    ev.xkey.keycode = keycode;
    ev.xkey.same_screen = True;
    ev.xkey.time = CurrentTime;
    XSendEvent(x, w, True, press ? KeyPressMask : KeyReleaseMask, &ev);
    XFlush(x);
}

// Waits as the main loop does until the batch holds a key; microseconds from `sent`.
double WaitForKey(NativeWindow& native, WakeSignal& wake, Clock::time_point sent) {
    for (int pass = 0; pass < 1000 && native.PeekInput().key_events.empty(); ++pass) {
        IdleWait(native, wake, 1000);
        glfwPollEvents();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
}

void BM_SyntheticKeyToInputBatch(benchmark::State& state) {
    if (!glfwInit()) {
        state.SkipWithError("no X display (run under tools/with-xvfb.sh)");
        return;
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(640, 400, "key latency", nullptr, nullptr);
    Require(window != nullptr, "no window");
    for (int i = 0; i < 20; ++i) glfwWaitEventsTimeout(0.01);
    auto native = NativeWindow::TakeOver(window);
    Require(native != nullptr, "no takeover");
    native->keyboard_capture = true;
    Display* x = XOpenDisplay(nullptr);
    Require(x != nullptr, "no second X connection");
    const ::Window target = glfwGetX11Window(window);
    const unsigned keycode = XKeysymToKeycode(x, XK_a);
    Require(keycode != 0, "the keymap has no A");
    WakeSignal wake;
    wake.Create();

    // The check: one press gives one classified key event.
    SendKey(x, target, keycode, true);
    WaitForKey(*native, wake, Clock::now());
    SendKey(x, target, keycode, false);
    const NativeInput first = native->TakeInput();
    Require(!first.key_events.empty(), "the key never reached the batch");
    Require(first.key_events[0].kind == KeyKind::LetterOrDigit && first.key_events[0].key == 'A',
            "the key arrived as something other than A");

    double total = 0, worst = 0;
    long n = 0;
    for (auto _ : state) {
        const auto sent = Clock::now();
        SendKey(x, target, keycode, true);
        const double us = WaitForKey(*native, wake, sent);
        state.PauseTiming();
        Require(!native->TakeInput().key_events.empty(), "a key was lost");
        SendKey(x, target, keycode, false);
        glfwWaitEventsTimeout(0.002);
        native->TakeInput();
        state.ResumeTiming();
        total += us;
        worst = std::max(worst, us);
        ++n;
    }
    state.counters["latency_us"] = total / static_cast<double>(n);
    state.counters["worst_us"] = worst;
    native.reset();
    XCloseDisplay(x);
    glfwDestroyWindow(window);
    glfwTerminate();
}
BENCHMARK(BM_SyntheticKeyToInputBatch)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
