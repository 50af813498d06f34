#include "Host/Arena.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

TEST(Arena, Placeholder) { EXPECT_EQ(ArenaCategoryName(7), "tls"); }
