#pragma once
// Text pieces joined into one string, sized once. The tree's way to build a message or path
// from several pieces where `std::string(a) + b + c` draws GCC 12's false -Warray-bounds,
// -Wstringop-overflow or -Wstringop-overread: the chain moves its short temporaries, and GCC
// cannot tell that a string in its small buffer holds at most 15 characters (GCC bug
// 109299). Concat moves no string, and its body is not inlined where it is called.
#include <initializer_list>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

std::string Concat(std::initializer_list<std::string_view> pieces);

}  // namespace Oskeldar::Quorvane
