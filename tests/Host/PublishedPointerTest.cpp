// The pointer and viewport the host publishes each frame, as a reader without its own
// pointer query sees them: nothing before the first publication, the viewport's right and
// bottom edges outside, its origin inside, and a window without area places nothing.
#include "Host/PublishedPointer.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

namespace {

struct PointerCase {
    float width, height, x, y;
    bool inside;
    float wantX, wantY;
};

TEST(PublishedPointer, PlacesThePointerOnlyInsideAValidViewport) {
    // The record is process-wide: the first case runs before anything was published
    // unless another test of this program published first, so check it before any write.
    float x = 1, y = 1;
    if (!PublishedPointer::Instance().set) {
        EXPECT_FALSE(PublishedPointerInViewport(x, y));
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
    }
    const PointerCase cases[] = {
        {800, 600, 0, 0, true, 0, 0},
        {800, 600, 799.5f, 599.5f, true, 799.5f, 599.5f},
        {800, 600, 800, 10, false, 0, 0},
        {800, 600, 10, 600, false, 0, 0},
        {800, 600, -0.5f, 10, false, 0, 0},
        {0, 600, 0, 0, false, 0, 0},
        {800, 0, 0, 0, false, 0, 0},
    };
    for (const PointerCase& c : cases) {
        PublishViewportAndPointer({c.width, c.height, c.x, c.y, 1, 1});
        EXPECT_EQ(PublishedPointer::Instance().set, 1);
        EXPECT_EQ(PublishedPointer::Instance().x, c.x);
        EXPECT_EQ(CurrentFrameViewport().valid, c.width > 0 && c.height > 0);
        x = y = -1;
        EXPECT_EQ(PublishedPointerInViewport(x, y), c.inside) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
    }
    // A frame without a pointer keeps the last position; one without a viewport keeps it too.
    PublishViewportAndPointer({800, 600, 5, 5, 1, 1});
    PublishViewportAndPointer({0, 0, 100, 100, 0, 0});
    ASSERT_TRUE(PublishedPointerInViewport(x, y));
    EXPECT_EQ(x, 5.0f);
}

}  // namespace
