// Outside bytes through the ".qvtex" reader: an accepted image has a valid chain whose
// level views lie inside the bytes with the sizes the chain gives them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/Cooked/QvTex.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    QvTex tex;
    std::string error;
    if (!QvTex::Read(bytes.data(), bytes.size(), tex, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!QvTex::ValidateMipChain(tex.width, tex.height, uint32_t(tex.mips.size()))) std::abort();
    const uint8_t* end = bytes.data() + bytes.size();
    for (uint32_t m = 0; m < tex.mips.size(); ++m) {
        const QvTexMip& mip = tex.mips[m];
        if (mip.byteCount != QvTex::MipBytes(tex.width, tex.height, m)) std::abort();
        if (mip.data < bytes.data() || mip.data + mip.byteCount > end) std::abort();
        if (m > 0 && mip.data != tex.mips[m - 1].data + tex.mips[m - 1].byteCount) std::abort();
    }
    if (QvTex::Serialize(tex).empty()) std::abort();
    return 0;
}
