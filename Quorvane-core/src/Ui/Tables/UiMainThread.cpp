#include "Ui/Tables/UiMainThread.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Oskeldar::Quorvane::Ui {

void UiCheckMainThread(const char* who) {
    static const std::thread::id owner = std::this_thread::get_id();
    if (owner == std::this_thread::get_id()) return;
    std::fprintf(stderr, "[Ui] %s called off the UI thread\n", who);
    std::abort();
}

}  // namespace Oskeldar::Quorvane::Ui
#endif
