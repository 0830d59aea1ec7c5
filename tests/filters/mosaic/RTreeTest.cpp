/*
 * Tests for VXIRTree, a spatial index of boxes with int32 ids. It is exercised through insert,
 * getBounds, and search, whose callback gets each hit's stored box and that box clipped to the
 * query. Collect gathers hits and can stop a search with a chosen status. overlaps is the
 * brute-force closed-interval test the tree is checked against, and checkNode walks the nodes
 * checking fill, levels and covering boxes. Further tests cover refusal of non-finite boxes,
 * splits under overflowing size measures, and sceneToGeoBox.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/mosaic/VXIRTree.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {
namespace {

using Box = VXIRTree::Box;

// box is the stored entry and clipped is its intersection with the query.
struct Hit {
  int32_t id;
  Box box;
  Box clipped;
};

class Collect : public VXIRTree::SearchBBoxCallback {
 public:
  // Once stopAfter hits are in, each call returns stopStatus; with stopAfter 0 every call returns
  // VX_OK.
  VXStatus call(int32_t id, const Box& box, const Box& clipped) override {
    hits.push_back({id, box, clipped});
    return stopAfter > 0 && static_cast<int>(hits.size()) >= stopAfter ? stopStatus : VX_OK;
  }
  // Sorted so comparisons do not depend on the order in which search visits entries.
  std::vector<int32_t> ids() const {
    std::vector<int32_t> v;
    for (const Hit& h : hits) v.push_back(h.id);
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<Hit> hits;
  int stopAfter = 0;
  VXStatus stopStatus = VX_OK;
};

// Intervals are closed, so boxes that only share an edge count as overlapping, as
// EdgeContactIsAHitWithDegenerateClip expects of the tree.
bool overlaps(const Box& a, const Box& q) {
  return !(a.xmin > q.xmax || q.xmin > a.xmax || a.ymin > q.ymax || q.ymin > a.ymax);
}

// Every node but the root holds 4..10 entries, every entry's box covers its
// child, and leaves all sit at level 0.
void checkNode(const VXIRTree::Node& n, bool isRoot, int& items) {
  // Only the root may hold fewer than 4 entries.
  if (!isRoot) {
    EXPECT_GE(n.count, 4);
  }
  EXPECT_LE(n.count, VXIRTree::kNodeCapacity);
  for (int i = 0; i < n.count; ++i) {
    const auto& e = n.entries[i];
    // Level-0 entries hold an id in their slot; higher levels hold an owned child node one level
    // down.
    if (n.level == 0) {
      ASSERT_TRUE(std::holds_alternative<int32_t>(e.slot));
      ++items;
    } else {
      const auto* child = std::get_if<std::unique_ptr<VXIRTree::Node>>(&e.slot);
      ASSERT_TRUE(child != nullptr && *child);
      EXPECT_EQ((*child)->level, n.level - 1);
      for (int j = 0; j < (*child)->count; ++j) {
        const Box& c = (*child)->entries[j].box;
        EXPECT_LE(e.box.xmin, c.xmin);
        EXPECT_LE(e.box.ymin, c.ymin);
        EXPECT_GE(e.box.xmax, c.xmax);
        EXPECT_GE(e.box.ymax, c.ymax);
      }
      // Recursion adds each leaf entry to items, so the caller can compare the total with the
      // number inserted.
      checkNode(**child, false, items);
    }
  }
}

TEST(RTree, EmptyTreeFindsNothingAndHasZeroBounds) {
  VXIRTree tree;
  Collect c;
  // Even an enormous query finds nothing in an empty tree.
  EXPECT_EQ(tree.search(Box{-1e9, -1e9, 1e9, 1e9}, c), VX_OK);
  EXPECT_TRUE(c.hits.empty());
  const Box b = tree.getBounds();
  // An empty tree reports all-zero bounds.
  EXPECT_EQ(b.xmin, 0.0);
  EXPECT_EQ(b.ymin, 0.0);
  EXPECT_EQ(b.xmax, 0.0);
  EXPECT_EQ(b.ymax, 0.0);
}

TEST(RTree, BoundsCoverAllEntries) {
  VXIRTree tree;
  ASSERT_EQ(tree.insert(Box{0, 0, 1, 1}, 0), VX_OK);
  ASSERT_EQ(tree.insert(Box{2, -1, 3, 0}, 1), VX_OK);
  const Box b = tree.getBounds();
  EXPECT_EQ(b.xmin, 0.0);
  EXPECT_EQ(b.ymin, -1.0);
  EXPECT_EQ(b.xmax, 3.0);
  EXPECT_EQ(b.ymax, 1.0);
  EXPECT_EQ(tree.getNumItems(), 2);
}

TEST(RTree, EdgeContactIsAHitWithDegenerateClip) {
  VXIRTree tree;
  ASSERT_EQ(tree.insert(Box{0, 0, 10, 10}, 7), VX_OK);
  Collect c;
  // The query touches the stored box only along x = 10, so the clip is zero wide.
  ASSERT_EQ(tree.search(Box{10, 2, 20, 5}, c), VX_OK);
  ASSERT_EQ(c.hits.size(), 1u);
  EXPECT_EQ(c.hits[0].id, 7);
  EXPECT_EQ(c.hits[0].clipped.xmin, 10.0);
  EXPECT_EQ(c.hits[0].clipped.xmax, 10.0);
  EXPECT_EQ(c.hits[0].clipped.ymin, 2.0);
  EXPECT_EQ(c.hits[0].clipped.ymax, 5.0);
}

TEST(RTree, IdenticalBoxesAreAllReported) {
  VXIRTree tree;
  ASSERT_EQ(tree.insert(Box{1, 1, 2, 2}, 1), VX_OK);
  ASSERT_EQ(tree.insert(Box{1, 1, 2, 2}, 2), VX_OK);
  Collect c;
  ASSERT_EQ(tree.search(Box{0, 0, 3, 3}, c), VX_OK);
  // Duplicate boxes under different ids are both kept and both found.
  EXPECT_EQ(c.ids(), (std::vector<int32_t>{1, 2}));
}

TEST(RTree, EleventhItemSplitsRootIntoTwoLeaves) {
  VXIRTree tree;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(tree.insert(Box{i * 10.0, 0, i * 10.0 + 5, 5}, i), VX_OK);
    // Ten items fit in the root leaf, the node capacity; the eleventh makes the tree one level
    // taller.
    EXPECT_EQ(tree.getHeight(), i < 10 ? 0 : 1);
  }
  const auto& root = tree.getRoot();
  ASSERT_EQ(root.count, 2);
  for (int i = 0; i < 2; ++i) {
    const auto& leaf = *std::get<std::unique_ptr<VXIRTree::Node>>(root.entries[i].slot);
    // Eleven entries split with at least 4 per node leave each leaf between 4 and 7.
    EXPECT_GE(leaf.count, 4);
    EXPECT_LE(leaf.count, 7);
  }
  Collect c;
  const Box all = tree.getBounds();
  ASSERT_EQ(tree.search(all, c), VX_OK);
  EXPECT_EQ(c.ids().size(), 11u);
}

TEST(RTree, CallbackStatusStopsSearch) {
  VXIRTree tree;
  // Thirty identical boxes force splits, so the stop must also end the walk across several nodes.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(tree.insert(Box{0, 0, 1, 1}, i), VX_OK);
  Collect c;
  c.stopAfter = 1;
  c.stopStatus = 51501;
  // The callback's status is returned as the search result after one hit.
  EXPECT_EQ(tree.search(Box{0, 0, 1, 1}, c), 51501);
  EXPECT_EQ(c.hits.size(), 1u);
}

TEST(RTree, NonFiniteBoxesAreRefused) {
  VXIRTree tree;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Box bad[] = {{nan, 0, 1, 1}, {0, nan, 1, 1}, {0, 0, inf, 1}, {-inf, 0, 1, 1}, {0, 0, 1, nan}};
  for (const Box& b : bad) {
    // Each bad box is refused both as an entry and as a query.
    EXPECT_EQ(tree.insert(b, 1), VX_ERR_BAD_PARAM);
    Collect c;
    EXPECT_EQ(tree.search(b, c), VX_ERR_BAD_PARAM);
  }
  // None of the refused inserts stored anything.
  EXPECT_EQ(tree.getNumItems(), 0);
  ASSERT_EQ(tree.insert(Box{0, 0, 1, 1}, 1), VX_OK);
  // A NaN query would otherwise compare false everywhere and hit everything.
  Collect c;
  EXPECT_EQ(tree.search(Box{nan, nan, nan, nan}, c), VX_ERR_BAD_PARAM);
  EXPECT_TRUE(c.hits.empty());
}

// Huge but finite boxes overflow the size measure to infinity and NaN; the
// split must still end and keep every item.
TEST(RTree, OverflowingMeasuresStillSplit) {
  VXIRTree tree;
  for (int i = 0; i < 40; ++i) {
    const double s = (i % 2 ? 1e300 : 1.0) * (i + 1);
    ASSERT_EQ(tree.insert(Box{-s, -s, s, s}, i), VX_OK);
  }
  Collect c;
  // Every box contains the small query around the origin, so all 40 must be found.
  ASSERT_EQ(tree.search(Box{-1, -1, 1, 1}, c), VX_OK);
  EXPECT_EQ(c.ids().size(), 40u);
}

TEST(RTree, AgreesWithBruteForceOnRandomBoxes) {
  // A fixed seed keeps the boxes and queries the same on every run.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> pos(-1000.0, 1000.0);
  std::uniform_real_distribution<double> size(0.0, 80.0);
  for (int round = 0; round < 4; ++round) {
    // Rounds of 50, 450, 850 and 1250 items force trees several levels deep.
    const int n = 50 + round * 400;
    VXIRTree tree;
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i) {
      const double x = pos(rng);
      const double y = pos(rng);
      Box b{x, y, x + size(rng), y + size(rng)};
      boxes.push_back(b);
      ASSERT_EQ(tree.insert(b, i), VX_OK);
    }
    EXPECT_EQ(tree.getNumItems(), n);
    int items = 0;
    checkNode(tree.getRoot(), true, items);
    EXPECT_EQ(items, n);
    for (int q = 0; q < 200; ++q) {
      const double x = pos(rng);
      const double y = pos(rng);
      // Query sides reach 240, three times the largest box side.
      const Box query{x, y, x + size(rng) * 3, y + size(rng) * 3};
      Collect c;
      ASSERT_EQ(tree.search(query, c), VX_OK);
      std::vector<int32_t> expected;
      for (int i = 0; i < n; ++i) {
        if (overlaps(boxes[static_cast<size_t>(i)], query)) expected.push_back(i);
      }
      ASSERT_EQ(c.ids(), expected) << "round " << round << " query " << q;
      for (const Hit& h : c.hits) {
        // Two of the four clip edges are spot-checked against the intersection rule.
        EXPECT_EQ(h.clipped.xmin, std::max(h.box.xmin, query.xmin));
        EXPECT_EQ(h.clipped.ymax, std::min(h.box.ymax, query.ymax));
      }
    }
  }
}

TEST(RTree, SceneToGeoBoxCoversCorners) {
  // North-up: columns 10..19, rows 0..4 at magnification 0.5 of a 2 m grid.
  const VXIGeoCoord geo(1000.0, 5000.0, 2.0, -2.0, 0.0, 0.0, nullptr);
  // Columns 10..19 at 0.5 are full-resolution columns 20..40, so x runs 1000 + 2 * 20 = 1040 to
  // 1080. Rows 0..4 are 0..10, so y runs from 5000 down to 4980.
  const Box b = sceneToGeoBox(VXIScene(10, 0, 10, 5, 0.5), geo);
  EXPECT_DOUBLE_EQ(b.xmin, 1040.0);
  EXPECT_DOUBLE_EQ(b.xmax, 1080.0);
  EXPECT_DOUBLE_EQ(b.ymin, 4980.0);
  EXPECT_DOUBLE_EQ(b.ymax, 5000.0);
  // Rotated: the box of the rotated quadrilateral.
  const VXIGeoCoord rot(0.0, 0.0, 1.0, -1.0, 1.0, 1.0, nullptr);
  // Corners (0,0), (2,0), (0,2) and (2,2) map to (0,0), (2,2), (2,-2) and (4,0), whose box is x
  // 0..4, y -2..2.
  const Box r = sceneToGeoBox(VXIScene(0, 0, 2, 2, 1.0), rot);
  EXPECT_DOUBLE_EQ(r.xmin, 0.0);
  EXPECT_DOUBLE_EQ(r.xmax, 4.0);
  EXPECT_DOUBLE_EQ(r.ymin, -2.0);
  EXPECT_DOUBLE_EQ(r.ymax, 2.0);
}

}  // namespace
}  // namespace Vantrel
