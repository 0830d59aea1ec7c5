/*
 * Tests the full stack of override mix-ins over an image stage: the properties it stores, their
 * defaults, and how its setters copy, replace or clear them. BareStage gives fixed answers for the
 * remaining virtual slots so the stack can be built, and bare() wraps a new one in a counted
 * reference. The tests cover pixel properties and the dynamic range they reset, precision
 * clamping, setters handed the stage's own current value, metadata replacement, the implicit
 * default geo coordinate, and derived size and background values. The last test uses a synthetic
 * reader to check magnification limits and modification flags.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIOverrideFullStack.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::SyntheticImageReader;

namespace {

// The full stack over a bare stage, with trivial answers for the slots no
// mix-in covers.
class BareStage : public VXIOverrideFullStack<VXIImageStage> {
 public:
  // Returns VX_OK without writing the outputs; no test here calls it on BareStage.
  VXStatus getDimsAtMag(double, uint32_t&, uint32_t&) const override { return VX_OK; }
  uint32_t getModifications(const VXIScene&) const override { return 0; }
  int64_t getEncodingCost(const VXIScene&) const override { return 0; }
  bool getReaderScene(const VXIScene&, VXIScene&) const override { return false; }
  VXIMaskSource* getMaskSource() const override { return nullptr; }
  bool supportsMagnificationMode(int) const override { return false; }

 protected:
  // The decode hooks do nothing and report success.
  VXStatus decodeBegin(const VXIPixel&, const VXIScene&) override { return VX_OK; }
  VXStatus decodeStrip(VXISceneBuffer&, const VXIScene&) override { return VX_OK; }
  VXStatus decodeEnd() override { return VX_OK; }
};

// Each test builds its own stage, so state set in one test never reaches another.
VXICountedRef<BareStage> bare() { return VXICountedRef<BareStage>::adopting(new BareStage); }

}  // namespace

// Before any setter runs, sizes are 0, optional objects are null, magnification is 1 at both ends,
// strip height is 16 and the stage is selective.
TEST(OverrideMixins, FreshStackReportsTheDocumentedDefaults) {
  auto s = bare();
  EXPECT_EQ(s->getWidth(), 0u);
  EXPECT_EQ(s->getHeight(), 0u);
  EXPECT_EQ(s->getPixelProps(), nullptr);
  EXPECT_EQ(s->getMinDynamicRange(), nullptr);
  EXPECT_EQ(s->getBackgroundPixel(), nullptr);
  EXPECT_EQ(s->getNoDataPixel(), nullptr);
  EXPECT_EQ(s->getPixelLookupTable(), nullptr);
  EXPECT_EQ(s->getGeoCoord(), nullptr);
  EXPECT_FALSE(s->isGeoCoordImplicit());
  EXPECT_EQ(s->getMetadata(), nullptr);
  EXPECT_EQ(s->getMinMagnification(), 1.0);
  EXPECT_EQ(s->getMaxMagnification(), 1.0);
  EXPECT_EQ(s->getStripHeight(), 16);
  EXPECT_TRUE(s->isSelective());
  EXPECT_EQ(s->getProgressDelegate(), nullptr);
  EXPECT_EQ(s->getInterruptDelegate(), nullptr);
}

TEST(OverrideMixins, PixelPropsResetTheDynamicRangeAndPrecisionIsClamped) {
  auto s = bare();
  // 16-bit RGB props at default precision reset the range to the whole type, 0 to 65535 in every
  // band.
  ASSERT_EQ(s->setPixelProps(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr)), VX_OK);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(s->getMinDynamicRange()->getSample(b)->getValueAsDouble(), 0);
    EXPECT_EQ(s->getMaxDynamicRange()->getSample(b)->getValueAsDouble(), 65535);
  }
  EXPECT_TRUE(s->hasDefaultDynamicRange());
  VXIPixel lo(*s->getPixelProps()), hi(*s->getPixelProps());
  lo.setSampleValuesFromDouble(10);
  hi.setSampleValuesFromDouble(4000);
  // An explicit range of 10 to 4000 replaces it, so the range no longer counts as the default.
  ASSERT_EQ(s->setDynamicRange(lo, hi), VX_OK);
  EXPECT_EQ(s->getMaxDynamicRange()->getSample(2)->getValueAsDouble(), 4000);
  EXPECT_FALSE(s->hasDefaultDynamicRange());

  EXPECT_EQ(s->setPrecision(12), VX_OK);
  EXPECT_EQ(s->getPixelProps()->getSample(0)->getPrecision(), 12);
  // A precision above the type's 16 bits clamps to 16. Zero also leaves it at 16 here, where a
  // lone sample's setPrecision(0) gives 1.
  EXPECT_EQ(s->setPrecision(20), VX_OK);
  EXPECT_EQ(s->getPixelProps()->getSample(0)->getPrecision(), 16);
  EXPECT_EQ(s->setPrecision(0), VX_OK);
  EXPECT_EQ(s->getPixelProps()->getSample(0)->getPrecision(), 16);
  EXPECT_EQ(s->getMaxDynamicRange()->getSample(0)->getPrecision(), 16);  // range pixels untouched
}

// Without a declared range an image's range is what its samples' precision
// holds, so that 12-bit samples in 16-bit words are shown and exported over
// 0 .. 4095, not stretched from 0 .. 65535.
TEST(OverrideMixins, PixelPropsResetTheDynamicRangeToThePrecision) {
  // Each case gives the range expected for a type and a precision p. Unsigned types run from 0 to
  // 2^p - 1, so 12 bits give 4095. Signed types run from -2^(p-1) to 2^(p-1) - 1, so 12 bits give
  // -2048 to 2047. The float case gives 0 to 1.
  const struct {
    VXIDataType type;
    int precision;
    double min, max;
  } cases[] = {
      {VXI_DT_UINT16, 12, 0, 4095},
      {VXI_DT_UINT16, 16, 0, 65535},
      {VXI_DT_UINT16, 9, 0, 511},
      {VXI_DT_UINT16, 1, 0, 1},
      {VXI_DT_SINT16, 12, -2048, 2047},
      {VXI_DT_SINT16, 16, -32768, 32767},
      {VXI_DT_UINT8, 4, 0, 15},
      {VXI_DT_UINT8, 8, 0, 255},
      {VXI_DT_SINT8, 1, -1, 0},
      {VXI_DT_SINT8, 7, -64, 63},
      {VXI_DT_UINT32, 20, 0, 1048575},
      {VXI_DT_UINT32, 32, 0, 4294967295.0},
      {VXI_DT_SINT32, 31, -1073741824, 1073741823},
      {VXI_DT_FLOAT32, 32, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.precision << " bits");
    auto s = bare();
    VXIPixel props(VXI_CS_RGB, 3, c.type, nullptr);
    // Precision goes on every band before the props are handed over, because setPixelProps derives
    // the range from it.
    for (uint16_t b = 0; b < 3; ++b) props.getSample(b)->setPrecision(c.precision);
    ASSERT_EQ(s->setPixelProps(props), VX_OK);
    for (uint16_t b = 0; b < 3; ++b) {
      EXPECT_EQ(s->getMinDynamicRange()->getSample(b)->getValueAsDouble(), c.min);
      EXPECT_EQ(s->getMaxDynamicRange()->getSample(b)->getValueAsDouble(), c.max);
    }
    // The range counts as the default only when the precision fills the type, for example 16 of 16
    // bits but not 12; 32 bits fill the 4-byte FLOAT32.
    const bool full = c.precision == 8 * VXIImageUtils::getDataTypeSize(c.type);
    EXPECT_EQ(s->hasDefaultDynamicRange(), full);
  }
  // Bands of different precision each keep their own.
  auto s = bare();
  VXIPixel props(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  // Only band 1 gets 10 bits, so its maximum is 1023 while band 0 keeps 65535.
  props.getSample(1)->setPrecision(10);
  ASSERT_EQ(s->setPixelProps(props), VX_OK);
  EXPECT_EQ(s->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 65535);
  EXPECT_EQ(s->getMaxDynamicRange()->getSample(1)->getValueAsDouble(), 1023);
}

TEST(OverrideMixins, SettersStoreCopiesTheCallerMayDestroy) {
  auto s = bare();
  {
    // The background pixel and the table live only inside this block; the checks after it pass
    // only if the stage kept copies.
    auto bg = std::make_unique<VXIPixel>(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
    bg->setSampleValuesFromDouble(42);
    ASSERT_EQ(s->setBackgroundPixel(bg.get()), VX_OK);
    // Two entries of one 8-bit gray sample each, holding 7 and 9.
    auto table = std::make_unique<VXIPixelLookupTable>(*bg, 2);
    const uint8_t entries[] = {7, 9};
    table->setTable(entries);
    ASSERT_EQ(s->setPixelLookupTable(table.get()), VX_OK);
  }
  EXPECT_EQ(s->getBackgroundPixel()->getSample(0)->getValueAsDouble(), 42);
  EXPECT_EQ(static_cast<const uint8_t*>(s->getPixelLookupTable()->getTable())[1], 9);
  // Null clears the stored value rather than being refused.
  EXPECT_EQ(s->setBackgroundPixel(nullptr), VX_OK);
  EXPECT_EQ(s->getBackgroundPixel(), nullptr);
  EXPECT_EQ(s->setPixelLookupTable(nullptr), VX_OK);
  EXPECT_EQ(s->getPixelLookupTable(), nullptr);
}

TEST(OverrideMixins, SettersTakeTheStagesOwnCurrentValue) {
  auto s = bare();
  ASSERT_EQ(s->setPixelProps(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr)), VX_OK);
  // value is built from the stage's own props, so its bands and type match.
  VXIPixel value(*s->getPixelProps());
  value.setSampleValuesFromDouble(5);
  ASSERT_EQ(s->setBackgroundPixel(&value), VX_OK);
  ASSERT_EQ(s->setNoDataPixel(&value), VX_OK);
  ASSERT_EQ(s->setGeoCoord(VXIGeoCoord(100, 200, 2, -2, 0.5, 0.25, "LOCAL_CS[\"x\"]")), VX_OK);
  VXIPixelLookupTable table(value, 3);
  ASSERT_EQ(s->setPixelLookupTable(&table), VX_OK);
  VXIMetadataDatabase db;
  const uint32_t width = 77;
  ASSERT_EQ(db.add(VXIMetadataRecord("IMAGE::WIDTH", 5, &width)), VX_OK);
  ASSERT_EQ(s->setMetadata(&db), VX_OK);

  // Each setter below is given a reference or pointer into the stage's stored value. The value
  // read back must survive being replaced by itself.
  ASSERT_EQ(s->setGeoCoord(*s->getGeoCoord()), VX_OK);
  EXPECT_EQ(s->getGeoCoord()->getX(), 100);
  EXPECT_EQ(s->getGeoCoord()->getYRot(), 0.25);
  EXPECT_STREQ(s->getGeoCoord()->getWKT(), "LOCAL_CS[\"x\"]");
  ASSERT_EQ(s->setBackgroundPixel(s->getBackgroundPixel()), VX_OK);
  EXPECT_EQ(s->getBackgroundPixel()->getSample(2)->getValueAsDouble(), 5);
  ASSERT_EQ(s->setNoDataPixel(s->getNoDataPixel()), VX_OK);
  EXPECT_EQ(s->getNoDataPixel()->getSample(0)->getValueAsDouble(), 5);
  ASSERT_EQ(s->setPixelLookupTable(s->getPixelLookupTable()), VX_OK);
  EXPECT_EQ(s->getPixelLookupTable()->getNumEntries(), 3);
  ASSERT_EQ(s->setMetadata(s->getMetadata()), VX_OK);
  EXPECT_EQ(s->getMetadata()->getCount(), 1u);
  // The same holds for the pixel props.
  ASSERT_EQ(s->setPixelProps(*s->getPixelProps()), VX_OK);
  EXPECT_EQ(s->getPixelProps()->getColorSpace(), VXI_CS_RGB);

  // The range pixels passed back, even swapped, survive.
  VXIPixel lo(value), hi(value);
  lo.setSampleValuesFromDouble(1);
  hi.setSampleValuesFromDouble(200);
  ASSERT_EQ(s->setDynamicRange(lo, hi), VX_OK);
  // Both arguments alias the stage's own range pixels and are passed swapped. The result is min
  // 200 and max 1: no reordering happens.
  ASSERT_EQ(s->setDynamicRange(*s->getMaxDynamicRange(), *s->getMinDynamicRange()), VX_OK);
  EXPECT_EQ(s->getMinDynamicRange()->getSample(0)->getValueAsDouble(), 200);
  EXPECT_EQ(s->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 1);
}

TEST(OverrideMixins, MetadataSetterReplacesOrEmpties) {
  auto s = bare();
  VXIMetadataDatabase a, b;
  const uint32_t v = 1;
  ASSERT_EQ(a.add(VXIMetadataRecord("IMAGE::WIDTH", 5, &v)), VX_OK);
  ASSERT_EQ(b.add(VXIMetadataRecord("IMAGE::HEIGHT", 5, &v)), VX_OK);
  ASSERT_EQ(b.add(VXIMetadataRecord("IMAGE::WIDTH", 5, &v)), VX_OK);
  ASSERT_EQ(s->setMetadata(&a), VX_OK);
  // The stage keeps its own database, not the caller's pointer.
  EXPECT_NE(s->getMetadata(), &a);
  // b replaces a's contents instead of being added to them, so the count is b's 2.
  ASSERT_EQ(s->setMetadata(&b), VX_OK);
  EXPECT_EQ(s->getMetadata()->getCount(), 2u);
  // Null empties the metadata but leaves a database in place.
  ASSERT_EQ(s->setMetadata(nullptr), VX_OK);
  ASSERT_NE(s->getMetadata(), nullptr);
  EXPECT_EQ(s->getMetadata()->getCount(), 0u);
}

TEST(OverrideMixins, DefaultGeoCoordIsImplicitUntilARealOneIsSet) {
  auto s = bare();
  // For a 300 x 500 image the default coordinate puts the origin at x 0, y 499 (the height minus
  // one), with resolutions 1 and -1 and no WKT, and marks it implicit.
  EXPECT_EQ(s->setDimensions(300, 500), VX_OK);
  ASSERT_EQ(s->setDefaultGeoCoord(*s), VX_OK);
  EXPECT_TRUE(s->isGeoCoordImplicit());
  EXPECT_EQ(s->getGeoCoord()->getY(), 499);
  EXPECT_EQ(s->getGeoCoord()->getX(), 0);
  EXPECT_EQ(s->getGeoCoord()->getXRes(), 1);
  EXPECT_EQ(s->getGeoCoord()->getYRes(), -1);
  EXPECT_EQ(s->getGeoCoord()->getWKT(), nullptr);
  // Any explicit coordinate, even a default-built one, clears the implicit flag.
  ASSERT_EQ(s->setGeoCoord(VXIGeoCoord()), VX_OK);
  EXPECT_FALSE(s->isGeoCoordImplicit());
}

TEST(OverrideMixins, StoredScalarsAndDelegates) {
  auto s = bare();
  // Magnification bounds, selectivity, strip height and the interrupt delegate are stored as given
  // and read back.
  EXPECT_EQ(s->setMagnification(0.125, 4.0), VX_OK);
  EXPECT_EQ(s->getMinMagnification(), 0.125);
  EXPECT_EQ(s->getMaxMagnification(), 4.0);
  s->setIsSelective(false);
  EXPECT_FALSE(s->isSelective());
  EXPECT_EQ(s->setStripHeight(64), VX_OK);
  EXPECT_EQ(s->getStripHeight(), 64);
  // The delegate never asks for an interrupt; only its address is checked.
  struct Never : VXIInterruptDelegate {
    int getInterruptStatus() override { return 0; }
  } never;
  s->setInterruptDelegate(&never);
  EXPECT_EQ(s->getInterruptDelegate(), &never);
  s->setInterruptDelegate(nullptr);
  EXPECT_EQ(s->getInterruptDelegate(), nullptr);
}

TEST(Image, DerivedPropertiesAndDefaultBackground) {
  auto s = bare();
  EXPECT_EQ(s->setDimensions(1000, 1000), VX_OK);
  // Colour space 0x10301 with 4 bands. The expected 3,000,000 bytes for 1000 x 1000 counts 3 bytes
  // per pixel, not 4.
  ASSERT_EQ(s->setPixelProps(VXIPixel(0x10301, 4, VXI_DT_UINT8, nullptr)), VX_OK);
  EXPECT_EQ(s->getRawImageSize(), 3000000u);
  EXPECT_EQ(s->getNumBands(), 4);
  EXPECT_EQ(s->getColorSpace(), 0x10301);
  EXPECT_EQ(s->getDataType(), VXI_DT_UINT8);
  EXPECT_EQ(s->setDimensions(100000, 100000), VX_OK);
  // 100000 x 100000 x 3 is 3e10, beyond 32 bits, and the full value is expected.
  EXPECT_EQ(s->getRawImageSize(), 30000000000ull);  // no 32-bit wrap

  ASSERT_EQ(s->setPixelProps(VXIPixel(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr)), VX_OK);
  // With no background set, CMYK defaults to 255 in every band.
  auto cmyk = s->createBackgroundPixelOrDefault();
  ASSERT_NE(cmyk, nullptr);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(cmyk->getSample(b)->getValueAsDouble(), 255);

  ASSERT_EQ(s->setPixelProps(VXIPixel(0x10301, 4, VXI_DT_UINT16, nullptr)), VX_OK);
  // For 0x10301 at 16 bits, the colour bands default to 0 and band 3 to 65535, the type's maximum.
  auto rgba = s->createBackgroundPixelOrDefault();
  EXPECT_EQ(rgba->getSample(0)->getValueAsDouble(), 0);
  EXPECT_EQ(rgba->getSample(2)->getValueAsDouble(), 0);
  EXPECT_EQ(rgba->getSample(3)->getValueAsDouble(), 65535);

  VXIPixel bg(*s->getPixelProps());
  bg.setSampleValuesFromDouble(9);
  ASSERT_EQ(s->setBackgroundPixel(&bg), VX_OK);
  // Once a background is set, it is returned instead of the default.
  EXPECT_EQ(s->createBackgroundPixelOrDefault()->getSample(3)->getValueAsDouble(), 9);
}

TEST(Image, DimsAtMagOfAReaderAndItsModifications) {
  // A synthetic 1000 x 1001 reader whose minimum magnification is 0.125.
  SyntheticImageReader::Config c;
  c.width = 1000;
  c.height = 1001;
  c.minMagnification = 0.125;
  auto r = SyntheticImageReader::createRef(c);
  uint32_t w = 1, h = 1;
  // At 0.125, 1000 gives exactly 125 and 1001 gives 125.125, which rounds up to 126.
  ASSERT_EQ(r->getDimsAtMag(0.125, w, h), VX_OK);
  EXPECT_EQ(w, 125u);
  EXPECT_EQ(h, 126u);
  w = h = 1;
  // Below the minimum, or just above 1.0, the call fails with VX_ERR_MAGNIFICATION and leaves w
  // and h unchanged.
  EXPECT_EQ(r->getDimsAtMag(0.0625, w, h), VX_ERR_MAGNIFICATION);
  EXPECT_EQ(r->getDimsAtMag(std::nextafter(1.0, 2.0), w, h), VX_ERR_MAGNIFICATION);
  EXPECT_EQ(w, 1u);

  EXPECT_EQ(r->getModifications(VXIScene(0, 0, 1000, 1001, 1.0)), 0u);
  // At 0.5 the whole image is 500 x 501. A scene 250 wide is therefore both cropped and scaled,
  // while 500 x 501 is only scaled.
  EXPECT_EQ(r->getModifications(VXIScene(0, 0, 250, 501, 0.5)), VXI_MOD_SCALED | VXI_MOD_CROPPED);
  EXPECT_EQ(r->getModifications(VXIScene(0, 0, 500, 501, 0.5)), VXI_MOD_SCALED);
  EXPECT_EQ(r->getModifications(VXIScene(0, 0, 10, 10, 1.0)), VXI_MOD_CROPPED);
  // Outside the range: neither flag can be computed.
  EXPECT_EQ(r->getModifications(VXIScene(0, 0, 10, 10, 2.0)), 0u);
}
