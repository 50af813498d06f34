// Outside bytes through the .qvloc reader: a valid image keeps its promises (ascending
// well-formed keys, one text per key, the caps), and reading never leaves the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Assets/QvLoc.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    QvLocImage image;
    std::string error;
    const bool ok = QvLoc::Read(bytes.data(), bytes.size(), image, error);
    if (!ok) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (image.keys.size() != image.texts.size() || image.keys.size() > QvLoc::kMaxEntries) std::abort();
    if (image.locale.empty() || image.locale.size() > QvLoc::kMaxLocaleBytes || image.name.size() > QvLoc::kMaxNameBytes)
        std::abort();
    for (size_t i = 0; i < image.keys.size(); ++i) {
        if (image.keys[i].empty() || image.keys[i].size() > QvLoc::kMaxKeyBytes) std::abort();
        if (image.texts[i].size() > QvLoc::kMaxTextBytes) std::abort();
        if (i > 0 && !(image.keys[i - 1] < image.keys[i])) std::abort();
    }
    if (QvLoc::ColumnHash(image.keys) != image.keyHash || QvLoc::ColumnHash(image.texts) != image.textHash) std::abort();
    return 0;
}
