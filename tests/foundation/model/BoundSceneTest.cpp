/*
 * Tests VXIBoundScene, a scene tied to an image reader, against a synthetic 100 x 60 image whose
 * magnifications run from 0.25 to 2.0. As the cases show, validity needs a magnification within
 * that range and a scene inside the image scaled by it. intersect, clipToImage, set and move
 * change the scene, and the mode passed to set decides whether a bad scene is stored, refused or
 * clipped.
 */
#include <gtest/gtest.h>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIBoundScene.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::SyntheticImageReader;

namespace {

VXICountedRef<SyntheticImageReader> image() {
  SyntheticImageReader::Config c;
  c.width = 100;
  c.height = 60;
  c.minMagnification = 0.25;
  c.maxMagnification = 2.0;
  return SyntheticImageReader::createRef(c);
}

}  // namespace

TEST(BoundScene, WholeImageAndValidity) {
  auto img = image();
  VXIBoundScene whole(*img);
  EXPECT_EQ(whole.getScene(), VXIScene(0, 0, 100, 60, 1.0));
  EXPECT_TRUE(whole.isValid());
  // At 0.5 the image is 50 x 30, so width 51 fails. At 2.0 it is 200 x 120, so x 150 plus width 50
  // ends exactly at the edge and passes.
  struct Case {
    VXIScene scene;
    bool valid;
  } cases[] = {
      {VXIScene(0, 0, 50, 30, 0.5), true},  {VXIScene(0, 0, 51, 30, 0.5), false},
      {VXIScene(-1, 0, 5, 5, 1), false},    {VXIScene(0, -1, 5, 5, 1), false},
      {VXIScene(0, 0, 5, 5, -1), false},    {VXIScene(0, 0, 5, 5, 4.0), false},
      {VXIScene(0, 0, 5, 5, 0.125), false}, {VXIScene(150, 0, 50, 60, 2.0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(VXIBoundScene(*img, c.scene).isValid(), c.valid) << c.scene.getX();
}

TEST(BoundScene, IntersectNeedsAnAreaAndClipUsesTheMagnification) {
  auto img = image();
  VXIBoundScene b(*img, VXIScene(0, 0, 10, 10, 1.0));
  EXPECT_FALSE(b.intersect(VXIScene(10, 0, 5, 10, 1.0)));  // shares an edge only
  EXPECT_EQ(b.getScene(), VXIScene(0, 0, 10, 10, 1.0));
  // (0, 0, 10, 10) and (5, -5, 20, 8) overlap in x 5..10 and y 0..3, which gives (5, 0, 5, 3).
  EXPECT_TRUE(b.intersect(VXIScene(5, -5, 20, 8, 3.0)));
  EXPECT_EQ(b.getScene(), VXIScene(5, 0, 5, 3, 1.0));  // keeps its own magnification

  VXIBoundScene c(*img, VXIScene(-10, 20, 100, 100, 0.5));
  // At 0.5 the image is 50 x 30, so x -10..90 clips to 0..50 and y 20..120 clips to 20..30.
  EXPECT_TRUE(c.clipToImage());
  EXPECT_EQ(c.getScene(), VXIScene(0, 20, 50, 10, 0.5));
  VXIBoundScene bad(*img, VXIScene(0, 0, 5, 5, 8.0));
  // Magnification 8 lies outside 0.25..2.0, and clipping reports failure.
  EXPECT_FALSE(bad.clipToImage());
}

TEST(BoundScene, SetAndMoveByCheckMode) {
  auto img = image();
  VXIBoundScene b(*img);
  const VXIScene outside(500, 500, 10, 10, 1.0);
  EXPECT_EQ(b.set(outside, VXIBoundScene::kNoCheck), VX_OK);
  EXPECT_EQ(b.getScene(), outside);
  // A refused set leaves the previous scene in place.
  EXPECT_EQ(b.set(outside, VXIBoundScene::kMustBeValid), VX_ERR_SCENE_INVALID);
  EXPECT_EQ(b.getScene(), outside);
  EXPECT_EQ(b.set(outside, VXIBoundScene::kClipToImage), VX_ERR_SCENE_INVALID);
  EXPECT_EQ(b.getScene(), outside);
  EXPECT_EQ(b.set(VXIScene(90, 50, 20, 20, 1.0), 4), 2);
  EXPECT_EQ(b.getScene(), VXIScene(90, 50, 20, 20, 1.0));
  EXPECT_EQ(b.set(VXIScene(90, 50, 20, 20, 1.0), VXIBoundScene::kClipToImage), VX_OK);
  // Clipped to the 100 x 60 image, x 90..110 becomes 90..100 and y 50..70 becomes 50..60.
  EXPECT_EQ(b.getScene(), VXIScene(90, 50, 10, 10, 1.0));
  EXPECT_EQ(b.move(-5, -5, VXIBoundScene::kMustBeValid), VX_OK);
  EXPECT_EQ(b.getScene(), VXIScene(85, 45, 10, 10, 1.0));
  // Moving right by 10 would span 95..105, past the width of 100.
  EXPECT_EQ(b.move(10, 0, VXIBoundScene::kMustBeValid), VX_ERR_SCENE_INVALID);
}
