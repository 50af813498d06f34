#include <gtest/gtest.h>

#include "TestSupport.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace Testing;

TEST(TreeBuilder, Smoke) {
    EXPECT_EQ(Tree("<!DOCTYPE html><p>x"), "html\n  head\n  body\n    p\n      \"x\"\n");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
