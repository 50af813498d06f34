// Feeds arbitrary bytes to the container decoder, seeded with small real faces written as
// WOFF by tests/Ui/Fonts/make-woff.py. A refusal must give a reason and no view; a decoded
// face must lie inside its own storage, within the budget, and decode the same way twice.
#include "Ui/Fonts/FontLoad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> storage;
    FontLoad::FaceView view;
    std::string error;
    if (!FontLoad::DecodeContainer(bytes.data(), bytes.size(), storage, view, error)) {
        if (error.empty() || view.data != nullptr) std::abort();
        return 0;
    }
    if (view.size > FontLoad::kFaceBudget || view.size < 4) std::abort();
    const int kind = FontLoad::SfntKind(bytes.data(), bytes.size());
    if (kind == 1 || kind == 2) {
        if (view.data != bytes.data() || view.size != bytes.size()) std::abort();
        return 0;
    }
    if (view.data != storage.data() || view.size != storage.size()) std::abort();
    std::vector<uint8_t> again;
    if (!FontLoad::DecodeWoff(bytes.data(), bytes.size(), again, error) || again != storage) std::abort();
    return 0;
}
