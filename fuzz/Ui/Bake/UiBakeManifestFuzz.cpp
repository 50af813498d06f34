// Outside bytes through the bake manifest's parser: a failure names a line of the text and
// says why; a success writes back to a text that parses to the same rows and writes the
// same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/Bake/UiBake.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees a read one byte past the view.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    int32_t lines = 1;
    for (char c : text) lines += c == '\n';

    std::vector<UiBakeEntry> entries;
    const UiBakeParseResult r = UiBakeManifest::Parse(text, entries);
    if (!r.ok) {
        if (r.message.empty() || r.line < 1 || r.line > lines) std::abort();
        return 0;
    }
    if (!r.message.empty() || r.line != 0) std::abort();
    for (const UiBakeEntry& e : entries)
        if (e.uuid.empty() || e.uuid.size() > 64) std::abort();

    const std::string written = UiBakeManifest::Write(entries);
    std::vector<UiBakeEntry> again;
    const UiBakeParseResult back = UiBakeManifest::Parse(written, again);
    if (!back.ok || again.size() != entries.size()) std::abort();
    for (size_t i = 0; i < entries.size(); ++i) {
        const UiBakeEntry &a = entries[i], &b = again[i];
        if (a.eid != b.eid || a.canvas != b.canvas || a.uuid != b.uuid || a.x != b.x || a.y != b.y || a.w != b.w ||
            a.h != b.h || a.qp != b.qp || a.z != b.z || a.ss != b.ss || a.token != b.token || a.stale != b.stale ||
            a.block.paged != b.block.paged || a.block.pg != b.block.pg || a.block.ax != b.block.ax ||
            a.block.ay != b.block.ay || a.block.aw != b.block.aw || a.block.ah != b.block.ah ||
            a.block.apw != b.block.apw || a.block.aph != b.block.aph)
            std::abort();
    }
    if (UiBakeManifest::Write(again) != written) std::abort();
    return 0;
}
