/*
 * Checks that VXIBufferRowTable's per-band row pointers follow a buffer's real memory layout. For
 * a sub-view the rows start at the view's offset inside the parent and step by the parent's width.
 * A one-row buffer gets one pointer per band. An allocation made to fail during a build leaves the
 * table unbuilt, and the same table can still be built afterwards.
 */
#include <gtest/gtest.h>

#include "filters/VXIBufferRowTable.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {
namespace {

TEST(BufferRowTable, ViewRowsStepByParentStride) {
  const VXIPixel rgb16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  VXISceneBuffer parent(rgb16, 20, 10);
  // The assertions below treat this as a window that starts at column 3, row 2 of the 20x10 parent
  // and has at least 4 rows.
  VXISceneBuffer view(parent, 3, 2, 5, 4);
  VXIBufferRowTable table(view);
  ASSERT_EQ(table.buildRows16(), VX_OK);
  for (int b = 0; b < 3; ++b) {
    // Row 0 of each band starts 2*20+3 = 43 elements into that band of the parent.
    EXPECT_EQ(table.row<uint16_t>(b, 0), static_cast<uint16_t*>(parent.getBandData(b)) + 2 * 20 + 3);
    for (int r = 1; r < 4; ++r) {
      EXPECT_EQ(table.row<uint16_t>(b, r) - table.row<uint16_t>(b, r - 1), 20);
    }
  }
  // Writing through the table lands in the parent at the view's offset.
  table.row<uint16_t>(1, 3)[4] = 4242;
  // Row 3, column 4 of the view is parent row 2+3 = 5 and column 3+4 = 7, which is element 5*20+7
  // = 107 of band 1.
  EXPECT_EQ(static_cast<uint16_t*>(parent.getBandData(1))[(2 + 3) * 20 + 3 + 4], 4242);
}

TEST(BufferRowTable, OneRowBufferHasOneEntryPerBand) {
  const VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXISceneBuffer buf(gray, 7, 1);
  VXIBufferRowTable table(buf);
  ASSERT_EQ(table.buildRows8(), VX_OK);
  EXPECT_EQ(table.rows(0)[0], buf.getBandData(0));
}

TEST(BufferRowTable, FailureWhileBuildingLeavesNothingAndDestructsCleanly) {
  const VXIPixel rgb(VXI_CS_RGB, 3, VXI_DT_FLOAT32, nullptr);
  VXISceneBuffer buf(rgb, 4, 4);
  // Each pass makes a different allocation fail, numbered 1 to 4, so state left behind after a
  // failure at any of those points is covered.
  for (int failAt = 1; failAt <= 4; ++failAt) {
    VXIBufferRowTable table(buf);
    VXIBufferRowTable::failAllocationForTesting(failAt);
    EXPECT_EQ(table.buildRows32(), VX_ERR_ROW_TABLE) << failAt;
    EXPECT_FALSE(table.isBuilt());
    // The failure is injected through a static call and so outlives this table; passing 0 switches
    // it off before the retry.
    VXIBufferRowTable::failAllocationForTesting(0);
    // A later build succeeds; the destructor frees it once.
    EXPECT_EQ(table.buildRows32(), VX_OK);
    EXPECT_TRUE(table.isBuilt());
  }
}

}  // namespace
}  // namespace Vantrel
