#pragma once
// A named function slot: the seam through which a lower layer calls what an upper layer
// installs. An empty slot is the absent subsystem; its first use since the last reset is
// logged once by name (EngineServices.cpp). Main thread only.
#include <functional>
#include <utility>

namespace Oskeldar::Quorvane {

// A function slot with the name its absence is reported under. Assigning a function
// installs it (nullptr empties it); the name stays what the declaration gave.
template <typename Signature> class Slot;
template <typename R, typename... A> class Slot<R(A...)> {
public:
    explicit Slot(const char* what) : what_(what) {}
    Slot(const Slot& other) : fn_(other.fn_), what_(other.what_) {}
    Slot& operator=(const Slot& other) {
        fn_ = other.fn_;
        return *this;
    }
    template <typename F> Slot& operator=(F&& f) {
        fn_ = std::forward<F>(f);
        return *this;
    }
    explicit operator bool() const { return bool(fn_); }
    R operator()(A... args) const { return fn_(std::forward<A>(args)...); }
    const char* What() const { return what_; }

private:
    std::function<R(A...)> fn_;
    const char* what_;
};

// Logs "[Host] no <what> installed: skipped" the first time since the last reset.
void NoteEmptySlot(const char* what);
// Forgets which empty slots were reported; the host calls it at each boot.
void ResetEmptySlotNotes();

}  // namespace Oskeldar::Quorvane
