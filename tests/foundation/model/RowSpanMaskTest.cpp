/*
 * Tests the run-list pieces of VXIRowSpanMask. VXIRowSpanBuilder collects inclusive column runs
 * and turns them into a heap VXIRowSpanList, and VXIRowSpanMask holds one optional list per row.
 * Helpers convert between plain start/end pairs and lists. Every list a test creates is either
 * freed with VXIRowSpanList::destroy or handed to a mask that takes ownership of it.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/model/VXIRowSpanMask.h"

using namespace Vantrel;

namespace {

using Runs = std::vector<std::pair<int, int>>;

// The caller frees the returned list with VXIRowSpanList::destroy or hands it to a mask.
VXIRowSpanList* makeList(const Runs& runs) {
  VXIRowSpanBuilder b;
  for (auto [s, e] : runs) b.append(s, e);
  return b.toList();
}

Runs runsOf(const VXIRowSpanList* list) {
  Runs out;
  // An empty row is a null list, so null maps to no runs.
  if (list == nullptr) return out;
  for (const VXIRowSpan& r : *list) out.emplace_back(r.start, r.end);
  return out;
}

// Builds both lists, intersects them into a fresh builder, then frees all three lists before
// returning the plain runs.
Runs intersect(const Runs& a, const Runs& b) {
  VXIRowSpanList* la = makeList(a);
  VXIRowSpanList* lb = makeList(b);
  VXIRowSpanBuilder builder;
  builder.appendIntersection(*la, *lb);
  VXIRowSpanList* result = builder.toList();
  Runs out = runsOf(result);
  VXIRowSpanList::destroy(la);
  VXIRowSpanList::destroy(lb);
  VXIRowSpanList::destroy(result);
  return out;
}

}  // namespace

TEST(RowSpan, IntersectionOfRunLists) {
  struct Case {
    Runs a, b, expected;
  } cases[] = {
      {{{0, 9}, {20, 29}}, {{5, 24}}, {{5, 9}, {20, 24}}},
      {{{0, 4}}, {{5, 9}}, {}},
      {{{0, 9}}, {{0, 9}}, {{0, 9}}},
      {{{0, 4}}, {{4, 8}}, {{4, 4}}},
      {{{-5, 2}, {4, 20}}, {{0, 5}}, {{0, 2}, {4, 5}}},
      {{{0, 1}, {3, 4}, {6, 7}}, {{1, 6}}, {{1, 1}, {3, 4}, {6, 6}}},
  };
  // Ends are inclusive, so {0,4} and {4,8} share the single column 4. Each case runs in both
  // orders to check that intersection is symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(intersect(c.a, c.b), c.expected);
    EXPECT_EQ(intersect(c.b, c.a), c.expected);
  }
}

TEST(RowSpan, LowerBound) {
  VXIRowSpanList* list = makeList({{0, 3}, {4, 7}, {10, 12}});
  // lowerBound returns the first run whose end is at or past the column: 5 falls inside {4,7}, 13
  // lies past every run, and -100 lies before all of them.
  const VXIRowSpan* r = list->lowerBound(5);
  ASSERT_NE(r, list->end());
  EXPECT_EQ(r->start, 4);
  EXPECT_EQ(list->lowerBound(13), list->end());
  EXPECT_EQ(list->lowerBound(-100), list->begin());
  VXIRowSpanList::destroy(list);
  VXIRowSpanList* single = makeList({{0, 3}});
  EXPECT_EQ(single->lowerBound(5), single->end());
  VXIRowSpanList::destroy(single);
}

TEST(RowSpan, BuilderGrowsInStepsOf256) {
  VXIRowSpanBuilder b;
  // Capacity starts at 256 runs and grows in whole steps of 256: reserve(513) rounds up to 768,
  // and clear keeps the capacity.
  EXPECT_EQ(b.getCapacity(), 256);
  for (int i = 0; i < 256; ++i) b.append(2 * i, 2 * i);
  EXPECT_EQ(b.getCapacity(), 256);
  b.append(1000, 1000);
  EXPECT_EQ(b.getCapacity(), 512);
  b.clear();
  EXPECT_EQ(b.getCount(), 0);
  EXPECT_EQ(b.getCapacity(), 512);
  // An empty builder yields a null list, not a list of zero runs.
  EXPECT_EQ(b.toList(), nullptr);
  b.reserve(513);
  EXPECT_EQ(b.getCapacity(), 768);
}

TEST(RowSpanMask, RowsAndOwnership) {
  VXIRowSpanMask mask;
  EXPECT_EQ(mask.getNumRows(), 0);
  ASSERT_EQ(mask.init(3), VX_OK);
  mask.setRow(0, makeList({{1, 2}}));
  mask.setRow(1, VXIRowSpanList::create(0));  // zero runs: freed, row stays empty
  EXPECT_EQ(mask.getRow(1), nullptr);
  mask.setRow(0, makeList({{5, 6}}));  // replaces (and frees) the old list
  EXPECT_EQ(runsOf(mask.getRow(0)), (Runs{{5, 6}}));
  EXPECT_EQ(mask.getRow(3), nullptr);
  EXPECT_EQ(mask.getRow(-1), nullptr);
  mask.setRow(7, makeList({{0, 0}}));  // out of range: freed, nothing stored

  VXIRowSpanMask copy;
  // copyFrom makes a deep copy, so the copy's row 0 is a distinct list with equal runs.
  ASSERT_EQ(copy.copyFrom(mask), VX_OK);
  EXPECT_EQ(copy.getNumRows(), 3);
  EXPECT_EQ(runsOf(copy.getRow(0)), (Runs{{5, 6}}));
  EXPECT_NE(copy.getRow(0), mask.getRow(0));
  ASSERT_EQ(mask.init(2), VX_OK);  // discards what it held
  EXPECT_EQ(mask.getRow(0), nullptr);
}

TEST(RowSpanMask, IntersectTakesTheLargerRowCount) {
  VXIRowSpanMask a, b, out;
  ASSERT_EQ(a.init(3), VX_OK);
  ASSERT_EQ(b.init(5), VX_OK);
  for (int r = 0; r < 3; ++r) a.setRow(r, makeList({{0, 9}}));
  for (int r = 0; r < 5; ++r) b.setRow(r, makeList({{5, 20}}));
  b.setRow(1, nullptr);
  // Rows 3 and 4 exist only in b, so they come out empty. Row 1 is null in b, which also empties
  // that output row.
  ASSERT_EQ(out.intersect(a, b), VX_OK);
  EXPECT_EQ(out.getNumRows(), 5);
  EXPECT_EQ(runsOf(out.getRow(0)), (Runs{{5, 9}}));
  EXPECT_EQ(out.getRow(1), nullptr);
  EXPECT_EQ(runsOf(out.getRow(2)), (Runs{{5, 9}}));
  EXPECT_EQ(out.getRow(3), nullptr);
  EXPECT_EQ(out.getRow(4), nullptr);
  // Intersecting into one of the inputs still sees the input intact.
  ASSERT_EQ(a.intersect(a, b), VX_OK);
  EXPECT_EQ(a.getNumRows(), 5);
  EXPECT_EQ(runsOf(a.getRow(2)), (Runs{{5, 9}}));
}
