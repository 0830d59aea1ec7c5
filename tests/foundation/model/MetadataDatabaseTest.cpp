/*
 * Exercises metadata records and the database that holds them. A record is built from a tag name,
 * a type code, a data pointer and either a count or a dimension list, and that shape decides
 * whether it reads as a scalar, a vector or an array, and how many bytes it holds. The database
 * tests add, look up, remove and merge records, checking each status code and that insertion order
 * survives removal and merging. The static tag table maps numbers to names, returning null for
 * numbers it lacks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"

using namespace Vantrel;

namespace {

// Walks indexes 0 to getCount() - 1 and collects each record's name, so order checks can compare
// whole vectors.
std::vector<std::string> names(const VXIMetadataDatabase& db) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < db.getCount(); ++i) {
    const VXIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.getByIndex(i, r), VX_OK);
    out.push_back(r->getTagName());
  }
  return out;
}

// v is a parameter that dies on return, so the returned record must not still point at it.
VXIMetadataRecord u32(const char* name, uint32_t v) { return VXIMetadataRecord(name, VXI_MD_UINT32, &v); }

}  // namespace

TEST(MetadataRecord, ShapesAndSizes) {
  uint32_t v = 7;
  // Count 0 with no dimensions gives a scalar, which also answers as a vector; its size is one
  // uint32, 4 bytes.
  VXIMetadataRecord scalar(VXI_TAG_WIDTH, VXI_MD_UINT32, &v, 0, nullptr);
  EXPECT_STREQ(scalar.getTagName(), "IMAGE::WIDTH");
  EXPECT_TRUE(scalar.isScalar());
  EXPECT_TRUE(scalar.isVector());
  EXPECT_EQ(scalar.getDataSize(), 4u);
  ASSERT_NE(scalar.getScalarData(), nullptr);
  EXPECT_EQ(*static_cast<const uint32_t*>(scalar.getScalarData()), 7u);

  double xy[2] = {1.5, -2.5};
  VXIMetadataRecord vec("IMAGE::XY_ORIGIN", VXI_MD_FLOAT64, xy, 2);
  EXPECT_FALSE(vec.isScalar());
  EXPECT_EQ(vec.getScalarData(), nullptr);
  uint32_t count = 0;
  const double* got = static_cast<const double*>(vec.getVectorData(count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(got[1], -2.5);
  // The record holds its own doubles, not the caller's array.
  EXPECT_NE(got, xy);

  uint8_t lut[6] = {1, 2, 3, 4, 5, 6};
  uint32_t dims[2] = {3, 2};
  // Dimensions 3 x 2 make an array of 6 uint8 elements, so the size is 6 and data[5] is the last
  // value, 6. An array is neither scalar nor vector, so getVectorData returns null.
  VXIMetadataRecord arr("IMAGE::INPUT_LUT", VXI_MD_UINT8, lut, 2, dims);
  EXPECT_FALSE(arr.isVector());
  EXPECT_EQ(arr.getVectorData(count), nullptr);
  uint32_t nd = 0;
  const uint32_t* d = nullptr;
  const uint8_t* data = static_cast<const uint8_t*>(arr.getArrayData(nd, d));
  EXPECT_EQ(nd, 2u);
  EXPECT_EQ(d[0], 3u);
  EXPECT_EQ(d[1], 2u);
  EXPECT_EQ(data[5], 6);
  EXPECT_EQ(arr.getDataSize(), 6u);

  // Types without elements have size 0.
  VXIMetadataRecord none("X", 7, nullptr, 4);
  EXPECT_EQ(none.getDataSize(), 0u);
  // Type codes 7 and 42, each with a null pointer and count 4, both give size 0 without throwing.
  VXIMetadataRecord bad("Y", 42, nullptr, 4);
  EXPECT_EQ(bad.getDataSize(), 0u);
}

TEST(MetadataRecord, TextRecordOwnsEachTextSeparately) {
  std::string a = "alpha", b = "", c = "gamma";
  const char* texts[3] = {a.c_str(), b.c_str(), c.c_str()};
  // Allocated on the heap so the source record can be destroyed before the copy is read.
  auto* rec = new VXIMetadataRecord("USER::KEYWORDS", VXI_MD_ASCII, texts, 3);
  // Changing the caller's string after construction must not show in the record; got[0] is still
  // expected to read alpha.
  a[0] = 'X';
  VXIMetadataRecord copy(*rec);
  delete rec;  // LeakSanitizer checks that all three texts went with it.
  uint32_t count = 0;
  auto* got = static_cast<const char* const*>(copy.getVectorData(count));
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(got[0], "alpha");
  EXPECT_STREQ(got[1], "");
  EXPECT_STREQ(got[2], "gamma");
  EXPECT_NE(got[0], texts[0]);
}

TEST(MetadataRecord, HugeDimensionProductThrowsInsteadOfWrapping) {
  // 65536 x 65536 x 2 is 2^33 elements, which a 32-bit product would wrap to 0; the constructor
  // throws VXUtilException instead.
  uint32_t dims[3] = {65536, 65536, 2};
  EXPECT_THROW(VXIMetadataRecord("X", VXI_MD_UINT8, nullptr, 3, dims), VXUtilException);
}

TEST(MetadataDatabase, AddRefusesDuplicateNames) {
  VXIMetadataDatabase db;
  EXPECT_EQ(db.add(u32("IMAGE::WIDTH", 1)), VX_OK);
  // The second record with the same name is refused, and the first record's value 1 is kept.
  EXPECT_EQ(db.add(u32("IMAGE::WIDTH", 2)), VX_ERR_TAG_PRESENT);
  EXPECT_EQ(db.getCount(), 1u);
  const VXIMetadataRecord* r = nullptr;
  ASSERT_EQ(db.getByTag(VXI_TAG_WIDTH, r), VX_OK);
  EXPECT_EQ(*static_cast<const uint32_t*>(r->getScalarData()), 1u);
  // Names are compared exactly.
  EXPECT_EQ(db.add(u32("image::width", 3)), VX_OK);
  // A null record is reported as VX_ERR_METADATA_MERGE, not as a missing tag.
  EXPECT_EQ(db.add(nullptr), VX_ERR_METADATA_MERGE);
}

TEST(MetadataDatabase, LookupsAndMissingTags) {
  VXIMetadataDatabase db;
  ASSERT_EQ(db.add(u32("A", 1)), VX_OK);
  // r starts non-null so the test proves that a failed lookup writes nullptr into it.
  const VXIMetadataRecord* r = reinterpret_cast<const VXIMetadataRecord*>(1);
  EXPECT_EQ(db.getByName("B", r), VX_SIG_TAG_NOT_FOUND);
  EXPECT_EQ(r, nullptr);
  r = reinterpret_cast<const VXIMetadataRecord*>(1);
  EXPECT_EQ(db.getByIndex(1, r), VX_SIG_TAG_NOT_FOUND);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(db.getByTag(136, r), VX_SIG_TAG_NOT_FOUND);
  EXPECT_TRUE(db.hasName("A"));
  EXPECT_FALSE(db.hasName(nullptr));
  EXPECT_FALSE(db.hasTag(99999));
  EXPECT_EQ(db.removeByName("B"), VX_SIG_TAG_NOT_FOUND);
  EXPECT_EQ(db.removeByTag(VXI_TAG_HEIGHT), VX_SIG_TAG_NOT_FOUND);
}

TEST(MetadataDatabase, MergeIsAllOrNothing) {
  VXIMetadataDatabase a, b;
  ASSERT_EQ(a.add(u32("A", 1)), VX_OK);
  ASSERT_EQ(a.add(u32("B", 2)), VX_OK);
  ASSERT_EQ(b.add(u32("C", 3)), VX_OK);
  ASSERT_EQ(b.add(u32("B", 4)), VX_OK);
  // b's B clashes with a's B, so the merge fails. a still holds only A and B, so C, which comes
  // before B in b, was not added either.
  EXPECT_EQ(a.merge(b), VX_ERR_TAG_PRESENT);
  EXPECT_EQ(names(a), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(b.removeByName("B"), VX_OK);
  ASSERT_EQ(b.add(u32("D", 5)), VX_OK);
  // Without the clash, b's records are appended after a's in b's order.
  EXPECT_EQ(a.merge(b), VX_OK);
  EXPECT_EQ(names(a), (std::vector<std::string>{"A", "B", "C", "D"}));
  // Self-merge of a non-empty database is refused, not a loop.
  EXPECT_EQ(a.merge(a), VX_ERR_TAG_PRESENT);
  VXIMetadataDatabase copy(a);
  EXPECT_EQ(names(copy), names(a));
}

TEST(MetadataDatabase, RemoveKeepsOrder) {
  VXIMetadataDatabase db;
  for (const char* n : {"first", "second", "third"}) ASSERT_EQ(db.add(u32(n, 0)), VX_OK);
  EXPECT_EQ(db.removeByName("second"), VX_OK);
  EXPECT_EQ(names(db), (std::vector<std::string>{"first", "third"}));
  ASSERT_EQ(db.add(u32("IMAGE::HEIGHT", 0)), VX_OK);
  // The tag finds the record that was added under the name IMAGE::HEIGHT.
  EXPECT_EQ(db.removeByTag(VXI_TAG_HEIGHT), VX_OK);
  EXPECT_EQ(db.removeAll(), VX_OK);
  EXPECT_EQ(db.getCount(), 0u);
}

TEST(MetadataDatabase, TagTable) {
  // Numbers without an entry give null, 1 and 10000 give empty text, and the rest give their
  // names. The loop lists further numbers that have no entry.
  EXPECT_EQ(VXIMetadataDatabase::getTagName(136), nullptr);
  ASSERT_NE(VXIMetadataDatabase::getTagName(1), nullptr);
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(1), "");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(10000), "");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(0), "(invalid)");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(10), "IMAGE::SOM");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(137), "IMAGE::WKT");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(301), "USGS::QUADRECT:");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(417), "IMG::PROJECTION:ZONE");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(501), "PShop::ImageResources");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(611), "USER::GEOGRAPHIC_LOCATION");
  EXPECT_STREQ(VXIMetadataDatabase::getTagName(903), "IMAGE::STATISTICS:STANDARD_DEVIATION");
  for (int t : {121, 122, 123, 143, 205, 302, 418, 502, 612})
    EXPECT_EQ(VXIMetadataDatabase::getTagName(t), nullptr) << t;
}
