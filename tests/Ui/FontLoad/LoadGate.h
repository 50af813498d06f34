#pragma once
// Holds font loads on their workers until released. A fixture member, released in TearDown
// before the loads are waited for: a test body that ends early never leaves a worker waiting
// on a gate that is gone, nor a teardown waiting on a load that is never let go.
#include "Ui/FontLoad/RuntimeFonts.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace FontLoadTest {

class LoadGate {
public:
    // Loads whose path `hold` accepts (every load without it) wait until Release.
    void Install(std::function<bool(const std::string&)> hold = {}) {
        Oskeldar::Quorvane::Ui::FontLoad::SetLoadStartHookForTesting([this, hold](const std::string& path) {
            if (hold && !hold(path)) return;
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return released_; });
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

}  // namespace FontLoadTest
