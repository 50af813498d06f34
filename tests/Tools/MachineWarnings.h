#pragma once
// WARN lines any boot of the engine program on this machine gives, whatever the scene: the
// build ships no HRTF data set, lavapipe has no descriptor arrays, a first boot in a folder
// cooks every asset it reads into the folder's library. A sample scene's run may give these
// and no other.
#include <string>

namespace QvTest {

inline bool IsMachineWarning(const std::string& message) {
    for (const char* known : {"[Audio] no HRTF dataset at ", "  Bindless PSOs skipped: device lacks runtime descriptor arrays",
                              "Recreating asset from source, no library copy was loaded: "})
        if (message.rfind(known, 0) == 0) return true;
    return false;
}

}  // namespace QvTest
