#include "Host/Concat.h"

namespace Oskeldar::Quorvane {

std::string Concat(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : pieces) out.append(p);
    return out;
}

}  // namespace Oskeldar::Quorvane
