/*
 * Tests VXISceneBuffer apart from merging. It covers constructors that own memory or view caller
 * memory and parent buffers, band fill by band index, planar import and interleaved export, band
 * copy under a row-span mask, and VXIImageUtils::roundUpToMultiple. The at helper indexes any band
 * through getTotalNumCols, the row stride shared by a buffer and every view cut from it. This lets
 * tests check that writes stay inside each window.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/model/VXIRowSpanMask.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

namespace {

template <typename T>
T& at(const VXISceneBuffer& b, int band, int row, int col) {
  return static_cast<T*>(b.getBandData(band))[size_t(row) * size_t(b.getTotalNumCols()) + size_t(col)];
}

VXIPixel gray(VXIDataType t) { return VXIPixel(VXI_CS_GRAY, 1, t, nullptr); }
VXIPixel rgb(VXIDataType t) { return VXIPixel(VXI_CS_RGB, 3, t, nullptr); }

}  // namespace

TEST(SceneBuffer, ConstructionForms) {
  VXIPixel px = gray(VXI_DT_UINT16);
  // Owned memory starts zeroed, and with no stride given the stride equals the width.
  VXISceneBuffer owned(px, 5, 4);
  EXPECT_TRUE(owned.ownsMemory());
  EXPECT_EQ(owned.getTotalNumCols(), 5);
  EXPECT_EQ(owned.getNumPixels(), 20);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(at<uint16_t>(owned, 0, r, c), 0);

  std::vector<uint16_t> mem(10 * 6);
  void* bands[1] = {mem.data()};
  // Caller memory with stride 10, which the buffer does not take ownership of.
  VXISceneBuffer given(px, 4, 3, bands, 10);
  EXPECT_FALSE(given.ownsMemory());
  EXPECT_EQ(given.getBandData(0), mem.data());

  // Window at (2, 1) of caller memory of 10 x 6.
  VXISceneBuffer window(px, 10, 6, 2, 1, 3, 3, bands);
  // Offset 12 is row 1 times stride 10 plus column 2. After the total size, the arguments are
  // column offset, row offset, width, height.
  EXPECT_EQ(window.getBandData(0), mem.data() + 12);
  // Without memory the offsets are ignored and the allocation is the total.
  VXISceneBuffer wide(px, 10, 6, 2, 1, 3, 3, nullptr);
  EXPECT_TRUE(wide.ownsMemory());
  EXPECT_EQ(wide.getTotalNumCols(), 10);
  at<uint16_t>(wide, 0, 5, 9) = 1;  // last sample of the 10 x 6 block is ours

  // A window of 2^32 pixels over caller memory is not taken for empty.
  VXISceneBuffer huge(px, 65536, 65536, bands);
  EXPECT_EQ(huge.getNumPixels(), INT32_MAX);
  VXISceneBuffer none(px, 0, 65536, bands);
  EXPECT_EQ(none.getNumPixels(), 0);
}

TEST(SceneBuffer, NestedViewsUseTheRootStride) {
  VXIPixel px = gray(VXI_DT_UINT8);
  VXISceneBuffer root(px, 20, 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 20; ++c) at<uint8_t>(root, 0, r, c) = uint8_t(r * 20 + c);
  {
    VXISceneBuffer v1(root, 1, 1, 10, 8);
    // v2's origin is column 1 + 3 = 4 and row 1 + 2 = 3 of the root, and it keeps the root's
    // stride 20. It therefore covers rows 3 to 6 and columns 4 to 7.
    VXISceneBuffer v2(v1, 3, 2, 4, 4);
    EXPECT_EQ(v2.getTotalNumCols(), 20);
    EXPECT_FALSE(v2.ownsMemory());
    EXPECT_EQ(at<uint8_t>(v2, 0, 0, 0), 3 * 20 + 4);
    v2.zeroFill();
  }
  // The view's zero fill touched only its 4 x 4 window; destroying it left
  // the root alone.
  EXPECT_EQ(at<uint8_t>(root, 0, 3, 3), 3 * 20 + 3);
  EXPECT_EQ(at<uint8_t>(root, 0, 3, 4), 0);
  EXPECT_EQ(at<uint8_t>(root, 0, 6, 7), 0);
  EXPECT_EQ(at<uint8_t>(root, 0, 6, 8), 6 * 20 + 8);
  EXPECT_EQ(at<uint8_t>(root, 0, 7, 4), 7 * 20 + 4);
}

TEST(SceneBuffer, FillByBandIndexAndFitChecks) {
  VXIPixel image = rgb(VXI_DT_UINT16);
  image.getSample(0)->setValueUint16(100);
  image.getSample(1)->setValueUint16(200);
  image.getSample(2)->setValueUint16(300);
  uint16_t sel[2] = {2, 0};
  // Selects bands 2 and 0, so buffer band 0 holds band index 2 and buffer band 1 holds band index
  // 0.
  VXIPixel picked(image, sel, 2);
  std::vector<uint16_t> mem(2 * 8 * 3, 7);
  // Two planes of 8·3 samples with rows 8 wide, prefilled with 7 so untouched memory shows.
  void* bands[2] = {mem.data(), mem.data() + 24};
  VXISceneBuffer buf(picked, 3, 2, bands, 8);
  // fill matches samples by band index, not by position, so band 0 gets 300 and band 1 gets 100.
  ASSERT_EQ(buf.fill(image), VX_OK);
  EXPECT_EQ(at<uint16_t>(buf, 0, 1, 2), 300);
  EXPECT_EQ(at<uint16_t>(buf, 1, 0, 0), 100);
  EXPECT_EQ(mem[3], 7);  // outside the window

  // A pixel that lacks band index 2 fits nothing and writes nothing.
  VXIPixel small = gray(VXI_DT_UINT16);
  small.getSample(0)->setValueUint16(9);
  EXPECT_EQ(buf.fill(small), VX_ERR_PIXEL_BANDS);
  EXPECT_EQ(at<uint16_t>(buf, 1, 0, 0), 100);
  // A uint8 pixel has the right bands but the wrong type, and buffer band 0 keeps 300.
  EXPECT_EQ(buf.fill(rgb(VXI_DT_UINT8)), VX_ERR_PIXEL_DATA_TYPE);
  EXPECT_EQ(at<uint16_t>(buf, 0, 0, 0), 300);

  // Negative band index (a default sample) is refused as well.
  VXISample odd[1] = {VXISample(-1, VXI_SC_GRAY, VXI_DT_UINT8)};
  VXIPixel bad(VXI_CS_GRAY, 1, VXI_DT_UINT8, odd);
  VXISceneBuffer b2(bad, 2, 2);
  EXPECT_EQ(b2.fill(gray(VXI_DT_UINT8)), VX_ERR_PIXEL_BANDS);
}

TEST(SceneBuffer, FillWordSizes) {
  for (VXIDataType t : {VXI_DT_UINT8, VXI_DT_SINT16, VXI_DT_UINT32, VXI_DT_FLOAT64}) {
    VXIPixel px = gray(t);
    px.getSample(0)->setValueFromDouble(t == VXI_DT_FLOAT64 ? 0.25 : 77);
    // Stride 4 for a 3-wide window, so column 3 of each row is padding that fill must leave at
    // zero.
    VXISceneBuffer buf(px, 3, 3, nullptr, 4);
    ASSERT_EQ(buf.fill(px), VX_OK);
    // Types of 1, 2, 4 and 8 bytes; each in-window sample must match the pixel's bytes exactly.
    size_t bytes = px.getSample(0)->getBytesPerSample();
    const unsigned char* base = static_cast<const unsigned char*>(buf.getBandData(0));
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        bool inside = c < 3;
        bool same = std::memcmp(base + (r * 4 + c) * bytes, px.getSample(0)->getValueAddr(), bytes) == 0;
        EXPECT_EQ(same, inside) << t << " " << r << "," << c;
      }
  }
}

TEST(SceneBuffer, ImportAndExportInterleaved) {
  VXIPixel px(VXI_CS_MULTISPECTRAL, 2, VXI_DT_UINT16, nullptr);
  VXISceneBuffer buf(px, 3, 2, nullptr, 5);
  uint16_t b0[6] = {1, 2, 3, 4, 5, 6};
  uint16_t b1[6] = {11, 12, 13, 14, 15, 16};
  const void* arrays[2] = {b0, b1};
  // importData reads packed arrays of width 3, so b1[3] = 14 lands at row 1, column 0 despite the
  // stride of 5.
  ASSERT_EQ(buf.importData(arrays), VX_OK);
  EXPECT_EQ(at<uint16_t>(buf, 1, 1, 0), 14);
  void* out = nullptr;
  // With a null pointer, exportInterleaved allocates the block, which the caller frees with
  // std::free. Bands alternate within each pixel.
  ASSERT_EQ(buf.exportInterleaved(out), VX_OK);
  const uint16_t* v = static_cast<const uint16_t*>(out);
  std::vector<uint16_t> got(v, v + 12);
  EXPECT_EQ(got, (std::vector<uint16_t>{1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16}));
  std::free(out);

  // Into the caller's block.
  std::vector<uint16_t> mine(12);
  void* p = mine.data();
  // A non-null pointer is taken as a caller block large enough for the result.
  ASSERT_EQ(buf.exportInterleaved(p), VX_OK);
  EXPECT_EQ(mine, got);

  VXISceneBuffer f64(gray(VXI_DT_FLOAT64), 2, 2);
  out = nullptr;
  EXPECT_EQ(f64.exportInterleaved(out), VX_ERR_DATA_TYPE);
  std::free(out);
}

TEST(SceneBuffer, ExportInterleavedWithMixedSampleSizesStaysInItsBlock) {
  // Band 0 uint16, band 1 uint8: three bytes per pixel, each sample in its
  // own size. AddressSanitizer catches any write past the block.
  VXISample s[2] = {VXISample(0, VXI_SC_OTHER, VXI_DT_UINT16), VXISample(1, VXI_SC_OTHER, VXI_DT_UINT8)};
  VXIPixel px(VXI_CS_MULTISPECTRAL, 2, VXI_DT_INVALID, s);
  VXISceneBuffer buf(px, 2, 1);
  at<uint16_t>(buf, 0, 0, 0) = 0x0201;
  at<uint16_t>(buf, 0, 0, 1) = 0x0403;
  at<uint8_t>(buf, 1, 0, 0) = 0xA;
  at<uint8_t>(buf, 1, 0, 1) = 0xB;
  void* out = nullptr;
  ASSERT_EQ(buf.exportInterleaved(out), VX_OK);
  const uint8_t* bytes = static_cast<const uint8_t*>(out);
  std::vector<uint8_t> got(bytes, bytes + 6);
  // Each pixel is the two bytes of its uint16, low byte first on a little-endian host, followed by
  // its uint8.
  EXPECT_EQ(got, (std::vector<uint8_t>{0x01, 0x02, 0xA, 0x03, 0x04, 0xB}));
  std::free(out);
}

TEST(SceneBuffer, CopyBandOverTheCommonWindowAndMask) {
  VXIPixel px = gray(VXI_DT_UINT8);
  VXISceneBuffer src(px, 10, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 10; ++c) at<uint8_t>(src, 0, r, c) = uint8_t(1 + r * 10 + c);
  VXISceneBuffer dst(px, 6, 8);
  // The source is 10·4 and the destination 6·8, so only the shared 6·4 window is copied. That is
  // 24 samples, all nonzero because source values start at 1.
  ASSERT_EQ(dst.copyBand(0, src, 0), VX_OK);
  int copied = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) copied += at<uint8_t>(dst, 0, r, c) != 0;
  EXPECT_EQ(copied, 24);

  VXISceneBuffer masked(px, 6, 8);
  VXIRowSpanMask mask;
  ASSERT_EQ(mask.init(2), VX_OK);
  VXIRowSpanBuilder b;
  // Runs reach past both edges and are clipped to the 6 columns, so row 1 gets every column except
  // 3. Row 0 has no list and rows 2 onward lie beyond the mask, so they get nothing.
  b.append(-5, 2);
  b.append(4, 20);
  mask.setRow(1, b.toList());
  ASSERT_EQ(masked.copyBand(0, src, 0, &mask), VX_OK);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) {
      bool want = r == 1 && c != 3;
      EXPECT_EQ(at<uint8_t>(masked, 0, r, c), want ? at<uint8_t>(src, 0, r, c) : 0) << r << "," << c;
    }

  // Bands of different sample sizes are refused rather than over-read.
  VXISceneBuffer wide(gray(VXI_DT_UINT16), 6, 4);
  EXPECT_EQ(wide.copyBand(0, src, 0), VX_ERR_PIXEL_DATA_TYPE);
}

TEST(SceneBuffer, RoundUpToMultiple) {
  // Multiples 1 and 0 leave the value unchanged, and zero stays zero.
  EXPECT_EQ(VXIImageUtils::roundUpToMultiple(13, 4), 16u);
  EXPECT_EQ(VXIImageUtils::roundUpToMultiple(16, 4), 16u);
  EXPECT_EQ(VXIImageUtils::roundUpToMultiple(13, 1), 13u);
  EXPECT_EQ(VXIImageUtils::roundUpToMultiple(13, 0), 13u);
  EXPECT_EQ(VXIImageUtils::roundUpToMultiple(0, 8), 0u);
}
