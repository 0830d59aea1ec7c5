/*
 * Checks how VXIScene turns fractional geometry into whole pixel columns and rows, how it converts
 * to and from the inclusive VXIIntRect, and how scenes and rectangles are clipped and intersected.
 * The integer getters and toIntRect are expected to agree, so each case checks both.
 */
#include <gtest/gtest.h>

#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXIScene.h"

using namespace Vantrel;

TEST(Scene, EmptySceneHasNegativeMagnification) {
  VXIScene s;
  // A default scene has zero geometry and magnification -1. Equality compares magnification as
  // well as position and size.
  EXPECT_EQ(s, VXIScene(0, 0, 0, 0, -1.0));
  EXPECT_NE(s, VXIScene(0, 0, 0, 0, 1.0));
}

TEST(Scene, IntegerGeometryUsesFloorOfValuePlusHalf) {
  struct Case {
    VXIScene scene;
    int firstCol, lastCol, numCols, firstRow, lastRow, numRows;
  } cases[] = {
      {VXIScene(0.4, 0, 10.2, 5, 1), 0, 10, 11, 0, 4, 5},
      {VXIScene(0.5, 0, 1, 1, 1), 1, 1, 1, 0, 0, 1},
      {VXIScene(3, 2, 0, 0, 1), 3, 2, 0, 2, 1, 0},
      {VXIScene(-1.6, -0.5, 2, 1, 1), -2, -1, 2, 0, 0, 1},
  };
  // The expected values follow first = floor(x + 0.5) and last = floor(x + w + 0.5) - 1. For x =
  // -1.6 and w = 2 that gives floor(-1.1) = -2 and floor(0.9) - 1 = -1, so two columns. A zero
  // width gives last = first - 1 and a count of 0.
  for (const Case& c : cases) {
    EXPECT_EQ(c.scene.getFirstCol(), c.firstCol);
    EXPECT_EQ(c.scene.getLastCol(), c.lastCol);
    EXPECT_EQ(c.scene.getNumCols(), c.numCols);
    EXPECT_EQ(c.scene.getFirstRow(), c.firstRow);
    EXPECT_EQ(c.scene.getLastRow(), c.lastRow);
    EXPECT_EQ(c.scene.getNumRows(), c.numRows);
    const VXIIntRect r = c.scene.toIntRect();
    EXPECT_EQ(r, VXIIntRect(c.firstCol, c.firstRow, c.lastCol, c.lastRow));
  }
}

TEST(Scene, AdjacentScenesShareNoColumnAndLeaveNoGap) {
  // Splitting at any fraction covers every column exactly once.
  for (double cut : {3.2, 3.5, 3.7}) {
    // With cut 3.5 the left scene ends at floor(4.0) - 1 = 3 and the right one starts at
    // floor(4.0) = 4. The whole span from 0.3 to 9.9 covers columns 0 to 9, ten in all.
    VXIScene left(0.3, 0, cut - 0.3, 1, 1), right(cut, 0, 9.9 - cut, 1, 1);
    EXPECT_EQ(left.getLastCol() + 1, right.getFirstCol()) << cut;
    EXPECT_EQ(left.getNumCols() + right.getNumCols(), VXIScene(0.3, 0, 9.6, 1, 1).getNumCols()) << cut;
  }
}

TEST(Scene, ExtremeValuesSaturateInsteadOfOverflowing) {
  // 1e30 lies far beyond int range. Only the signs are checked, and the remaining getters only
  // have to run.
  VXIScene huge(1e30, -1e30, 1e30, 1e30, 1);
  EXPECT_GT(huge.getFirstCol(), 0);
  EXPECT_LT(huge.getFirstRow(), 0);
  (void)huge.getNumCols();
  (void)huge.getLastRow();
}

TEST(Scene, FromIntRectAndDerivedValues) {
  // The rectangle's corners are inclusive, so 2..11 by 3..5 becomes width 10 and height 3. That
  // gives right 12, bottom 6 and centre (7, 4.5).
  VXIScene s(VXIIntRect(2, 3, 11, 5), 0.5);
  EXPECT_EQ(s, VXIScene(2, 3, 10, 3, 0.5));
  EXPECT_DOUBLE_EQ(s.getRight(), 12);
  EXPECT_DOUBLE_EQ(s.getBottom(), 6);
  EXPECT_DOUBLE_EQ(s.getCenterX(), 7);
  EXPECT_DOUBLE_EQ(s.getCenterY(), 4.5);
  VXIScene copy;
  copy.assign(s);
  EXPECT_EQ(copy, s);
}

TEST(Scene, ClipToDims) {
  EXPECT_EQ(VXIScene(-5, -2, 20, 10, 0.5).clipToDims(10, 6), VXIScene(0, 0, 10, 6, 0.5));
  EXPECT_EQ(VXIScene(2, 3, 4, 4, 1).clipToDims(10, 10), VXIScene(2, 3, 4, 4, 1));
  // A scene wholly to the right of the bounds keeps its x and gets width 0 rather than being
  // moved.
  EXPECT_EQ(VXIScene(20, 3, 4, 4, 1).clipToDims(10, 10), VXIScene(20, 3, 0, 4, 1));
}

TEST(IntRect, IntersectAndEmptiness) {
  VXIIntRect a(0, 0, 9, 9);
  EXPECT_FALSE(a.isEmpty());
  EXPECT_TRUE(VXIIntRect().isEmpty());
  // The empty rectangle has right below left and bottom below top. A disjoint intersection yields
  // this same form.
  EXPECT_EQ(VXIIntRect(), VXIIntRect(0, 1, -1, 0));
  VXIIntRect none = VXIIntRect::intersection(a, VXIIntRect(20, 20, 24, 24));
  EXPECT_EQ(none, VXIIntRect(0, 1, -1, 0));
  EXPECT_TRUE(none.isEmpty());
  a.intersect(VXIIntRect(5, -3, 30, 6));
  EXPECT_EQ(a, VXIIntRect(5, 0, 9, 6));
  EXPECT_TRUE(a != VXIIntRect(5, 0, 9, 7));
  // Extreme corners do not overflow the width computation.
  EXPECT_FALSE(VXIIntRect(INT32_MIN, 0, INT32_MAX, 0).isEmpty());
}
