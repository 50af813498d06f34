// Concat: the pieces joined in order, byte for byte.
#include "Host/Concat.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using Oskeldar::Quorvane::Concat;

TEST(Concat, JoinsEveryPieceInOrderWhateverItsLength) {
    using namespace std::string_view_literals;
    const std::string heap(40, 'h');  // longer than a string's small buffer
    EXPECT_EQ(Concat({}), "");
    EXPECT_EQ(Concat({"", ""}), "");
    EXPECT_EQ(Concat({"a"}), "a");
    EXPECT_EQ(Concat({"Assets/Textures", "/", "", "crate.png"}), "Assets/Textures/crate.png");
    EXPECT_EQ(Concat({heap, "|", heap}), heap + "|" + heap);
    EXPECT_EQ(Concat({"a\0b"sv, "c"}), "a\0bc"sv);  // a piece's bytes, not up to its first NUL
}
