/*
 * Checks the GeoTIFF layer in both directions. Raw TIFF tags are built in memory with small
 * helpers, or read from files made by the GDAL command-line tools. They are parsed into a key list
 * or a metadata database, then written back so the round trip can be compared value by value.
 * Coordinate systems are compared with gdalsrsinfo's WKT through the shared test helpers, and root
 * EPSG codes are read through the OGR C API. Strings handed out by the WKT functions belong to the
 * caller and are released through Text.
 */
#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/geo/VXGeoKeyList.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "tests/foundation/geo/GeoTestEnv.h"
#include "tests/foundation/geo/GeoTestFiles.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Deleter for the C strings the WKT functions return; they are released with std::free.
struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Each helper builds one tag from a vector and expects the directory to accept it; a failed insert
// marks the test failed but does not stop it.
void putShorts(VXTiffTagDirectory& d, uint16_t tag, const std::vector<uint16_t>& v) {
  EXPECT_EQ(d.insert(new VXTiffTag(tag, VX_TIFF_SHORT, v.size(), v.data())), VX_OK);
}
void putDoubles(VXTiffTagDirectory& d, uint16_t tag, const std::vector<double>& v) {
  EXPECT_EQ(d.insert(new VXTiffTag(tag, VX_TIFF_DOUBLE, v.size(), v.data())), VX_OK);
}
// The count includes the terminating NUL, so "WGS 84|" becomes a tag of 8 characters.
void putAscii(VXTiffTagDirectory& d, uint16_t tag, const std::string& s) {
  EXPECT_EQ(d.insert(new VXTiffTag(tag, VX_TIFF_ASCII, s.size() + 1, s.c_str())), VX_OK);
}

// Empty when the tag is absent, so comparing two results also checks that both directories agree
// on whether the tag is there.
std::vector<double> tagDoubles(const VXTiffTagDirectory& d, uint16_t tag) {
  std::vector<double> v;
  const VXTiffTag* t = d.find(tag);
  for (uint64_t i = 0; t && i < t->getCount(); ++i) v.push_back(t->valueAsDouble(i));
  return v;
}

// Empty when the WKT does not parse or its root node carries no authority code; the null key asks
// for the root node's own code.
std::string rootAuthority(const std::string& wkt) {
  OGRSpatialReferenceH h = OSRNewSpatialReference(wkt.c_str());
  std::string code;
  if (h && OSRGetAuthorityCode(h, nullptr)) code = OSRGetAuthorityCode(h, nullptr);
  if (h) OSRDestroySpatialReference(h);
  return code;
}

// Georeference of a file as gdalinfo reports it: origin (outer corner) and
// pixel sizes.
std::vector<double> gdalinfoGeoTransform(const std::string& path) {
  // gdalinfo's JSON is piped to python3, which prints the six geotransform numbers on one line for
  // the stream below to read in order; with no output the vector keeps its six zeros.
  std::string out;
  vxtest::runCommand("gdalinfo -json '" + path +
                         "' | /usr/bin/python3 -c \"import json,sys; "
                         "print(*json.load(sys.stdin)['geoTransform'])\"",
                     &out);
  std::istringstream in(out);
  std::vector<double> gt(6);
  for (double& v : gt) in >> v;
  return gt;
}

// An empty directory comes back when the file cannot be opened, so callers go on and fail at their
// own checks.
std::unique_ptr<VXTiffTagDirectory> readTags(const std::string& path) {
  auto directory = std::make_unique<VXTiffTagDirectory>();
  auto stream = vxgeotest::fileStream(path);
  EXPECT_TRUE(stream);
  if (stream) {
    EXPECT_EQ(directory->readFromStream(stream.get()), VX_OK);
  }
  return directory;
}

}  // namespace

TEST(GeoKeyList, ReadsOnlyTheEntriesTheTagHolds) {
  VXTiffTagDirectory d;
  // Header promises 10 keys; 3 entries follow.
  putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY,
            {1, 1, 0, 10, 1024, 0, 1, 1, 2049, 34737, 7, 0, 2057, 34736, 1, 0});
  // The single double sits at offset 0, where key 2057 points through location 34736.
  putDoubles(d, VX_TIFFTAG_GEO_DOUBLE_PARAMS, {6378137.0});
  putAscii(d, VX_TIFFTAG_GEO_ASCII_PARAMS, "WGS 84|");
  VXGeoKeyList keys;
  ASSERT_EQ(keys.readFromTags(&d), VX_OK);
  ASSERT_EQ(keys.getCount(), 3);
  // Key 1024 keeps its value inline (location 0). Key 2049 takes 7 characters from offset 0 of the
  // ASCII tag, and the trailing '|' becomes the string's end, so the text reads "WGS 84" while the
  // count stays 7.
  EXPECT_EQ(*static_cast<const uint16_t*>(keys.find(1024)->getValues()), 1);
  EXPECT_STREQ(static_cast<const char*>(keys.find(2049)->getValues()), "WGS 84");
  EXPECT_EQ(keys.find(2049)->getCount(), 7);
  EXPECT_EQ(*static_cast<const double*>(keys.find(2057)->getValues()), 6378137.0);

  // Written back, the three tags read to the same keys.
  VXTiffTagDirectory written;
  ASSERT_EQ(keys.writeToTags(&written), VX_OK);
  EXPECT_STREQ(static_cast<const char*>(written.find(VX_TIFFTAG_GEO_ASCII_PARAMS)->getValues()), "WGS 84|");
  // The header's fourth number is rewritten from 10 to 3, the entries actually read; the entries
  // themselves come out unchanged.
  EXPECT_EQ(tagDoubles(written, VX_TIFFTAG_GEO_KEY_DIRECTORY),
            (std::vector<double>{1, 1, 0, 3, 1024, 0, 1, 1, 2049, 34737, 7, 0, 2057, 34736, 1, 0}));
  VXGeoKeyList again;
  ASSERT_EQ(again.readFromTags(&written), VX_OK);
  EXPECT_EQ(again.getCount(), 3);
  EXPECT_STREQ(static_cast<const char*>(again.find(2049)->getValues()), "WGS 84");
}

// Offsets and counts of keys are checked against the tags they point into.
TEST(GeoKeyList, KeysPointingOutsideTheirTagsAreRefused) {
  // Each entry follows a header announcing one key, against a double tag of one value and an ASCII
  // tag of "WGS 84|" plus its NUL. For example, two doubles from offset 0 need index 1, past the
  // single value. Twenty characters from offset 0 run past the 8 held. Count 1 at offset 7 reads
  // only the NUL and gives an empty string.
  struct Case {
    const char* name;
    std::vector<uint16_t> entry;  // key id, location, count, value/offset
    VXStatus status;
  } cases[] = {
      {"doubles past the end", {2057, 34736, 2, 0}, VX_ERR_FAILURE},
      {"double offset past the end", {2057, 34736, 1, 5}, VX_ERR_FAILURE},
      {"ascii past the end", {2049, 34737, 20, 0}, VX_ERR_FAILURE},
      {"ascii offset past the end", {2049, 34737, 2, 60000}, VX_ERR_FAILURE},
      {"unknown location", {2049, 33550, 1, 0}, VX_ERR_FAILURE},
      {"empty ascii key", {2049, 34737, 0, 7}, VX_OK},
      {"ascii offset at the end", {2049, 34737, 1, 7}, VX_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXTiffTagDirectory d;
    // Header: version, revision, minor revision and the key count of 1.
    std::vector<uint16_t> keys = {1, 1, 0, 1};
    keys.insert(keys.end(), c.entry.begin(), c.entry.end());
    putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY, keys);
    putDoubles(d, VX_TIFFTAG_GEO_DOUBLE_PARAMS, {1.0});
    putAscii(d, VX_TIFFTAG_GEO_ASCII_PARAMS, "WGS 84|");
    VXGeoKeyList list;
    EXPECT_EQ(list.readFromTags(&d), c.status);
    // Accepted keys that hold no text read as an empty string, not as a null value.
    if (c.status == VX_OK) {
      EXPECT_STREQ(static_cast<const char*>(list.find(2049)->getValues()), "");
    }
  }
  // A directory without its referenced tag.
  VXTiffTagDirectory d;
  // Key 2057 points into the double tag, which this directory does not have.
  putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY, {1, 1, 0, 1, 2057, 34736, 1, 0});
  VXGeoKeyList list;
  EXPECT_EQ(list.readFromTags(&d), VX_ERR_FAILURE);
  // A key directory too short for its own header.
  VXTiffTagDirectory shortDir;
  // Two shorts cannot hold the four-short header.
  putShorts(shortDir, VX_TIFFTAG_GEO_KEY_DIRECTORY, {1, 1});
  EXPECT_EQ(list.readFromTags(&shortDir), VX_ERR_FAILURE);
}

// Scale 2 and tiepoint raster (0,0) at model (1000,5000). Pixel-is-area (1) puts the tiepoint at
// the outer corner, so the centre of pixel (0,0) lies one unit east and one south, at (1001,
// 4999). Pixel-is-point (2) already names the centre, (1000, 5000). The y resolution comes back
// negative because rows run south.
TEST(GeoTiffKeys, TiepointsBecomePixelCentres) {
  for (int rasterType : {1, 2}) {
    SCOPED_TRACE(rasterType);
    VXTiffTagDirectory d;
    putDoubles(d, VX_TIFFTAG_MODEL_PIXEL_SCALE, {2, 2, 0});
    putDoubles(d, VX_TIFFTAG_MODEL_TIEPOINT, {0, 0, 0, 1000, 5000, 0});
    putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY,
              {1, 1, 0, 2, 1024, 0, 1, 1, 1025, 0, 1, static_cast<uint16_t>(rasterType)});
    VXIMetadataDatabase db;
    ASSERT_EQ(geoTiffTagsToMetadata(&d, &db), VX_OK);
    VXIGeoCoord geo;
    ASSERT_EQ(VXIMetadataAccessor(&db).getGeoCoord(geo), VX_OK);
    EXPECT_EQ(geo.getX(), rasterType == 1 ? 1001 : 1000);
    EXPECT_EQ(geo.getY(), rasterType == 1 ? 4999 : 5000);
    EXPECT_EQ(geo.getXRes(), 2);
    EXPECT_EQ(geo.getYRes(), -2);
    // The raster type key is stored twice: as a numeric record named with its key id, and as a
    // text record naming the value.
    EXPECT_TRUE(db.hasName("GEOTIFF_NUM::1025::GTRasterTypeGeoKey"));
    const char* value = nullptr;
    // Nothing is stored under the numeric tag 0.
    ASSERT_EQ(VXIMetadataAccessor(&db).getString(0, value), VX_SIG_TAG_NOT_FOUND);
    const VXIMetadataRecord* record = nullptr;
    ASSERT_EQ(db.getByName("GEOTIFF_CHAR::GTRasterTypeGeoKey", record), VX_OK);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()),
                 rasterType == 1 ? "RasterPixelIsArea" : "RasterPixelIsPoint");

    // Back to tags: the same scale and tiepoint.
    VXTiffTagDirectory back;
    // The half-pixel shift is undone on the way back, so the tiepoint written equals the one read.
    ASSERT_EQ(metadataToGeoTiffTags(&db, &back), VX_OK);
    EXPECT_EQ(tagDoubles(back, VX_TIFFTAG_MODEL_PIXEL_SCALE), (std::vector<double>{2, 2, 0}));
    EXPECT_EQ(tagDoubles(back, VX_TIFFTAG_MODEL_TIEPOINT), (std::vector<double>{0, 0, 0, 1000, 5000, 0}));
    EXPECT_EQ(tagDoubles(back, VX_TIFFTAG_GEO_KEY_DIRECTORY), tagDoubles(d, VX_TIFFTAG_GEO_KEY_DIRECTORY));
  }
}

// A y scale of 0 gives no usable resolution, so no origin record is written even though the call
// succeeds.
TEST(GeoTiffKeys, UnusableScaleAndRotatedGeoreferences) {
  VXTiffTagDirectory d;
  putDoubles(d, VX_TIFFTAG_MODEL_PIXEL_SCALE, {2, 0, 0});
  putDoubles(d, VX_TIFFTAG_MODEL_TIEPOINT, {0, 0, 0, 1000, 5000, 0});
  VXIMetadataDatabase db;
  ASSERT_EQ(geoTiffTagsToMetadata(&d, &db), VX_OK);
  EXPECT_FALSE(db.hasTag(VXI_TAG_XY_ORIGIN));

  // A transformation matrix with rotation; pixel-is-point so nothing shifts.
  const std::vector<double> m = {2, 0.5, 0, 1000, 0.25, -2, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 1};
  putDoubles(d, VX_TIFFTAG_MODEL_TRANSFORMATION, m);
  putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY, {1, 1, 0, 1, 1025, 0, 1, 2});
  // The same directory, now with the matrix and a raster type of 2, is converted into the same
  // database.
  ASSERT_EQ(geoTiffTagsToMetadata(&d, &db), VX_OK);
  VXIGeoCoord geo;
  ASSERT_EQ(VXIMetadataAccessor(&db).getGeoCoord(geo), VX_OK);
  EXPECT_EQ(geo.getXRot(), 0.5);
  EXPECT_EQ(geo.getYRot(), 0.25);
  VXTiffTagDirectory back;
  ASSERT_EQ(metadataToGeoTiffTags(&db, &back), VX_OK);
  EXPECT_EQ(tagDoubles(back, VX_TIFFTAG_MODEL_TRANSFORMATION), m);
  // A rotated georeference is written only as a matrix; the scale and tiepoint tags are left out.
  EXPECT_EQ(back.find(VX_TIFFTAG_MODEL_PIXEL_SCALE), nullptr);
  EXPECT_EQ(back.find(VX_TIFFTAG_MODEL_TIEPOINT), nullptr);
}

// GeoTIFFs written by GDAL: the georeference agrees with gdalinfo's and the
// coordinate system with gdalsrsinfo's, for both raster types, with rows
// that run south to north and with rotation terms; written back as tags,
// GDAL's own tags again.
TEST(GeoTiffKeys, GdalGeoTiffsReadLikeGdalinfo) {
  // Skipped rather than failed when the GDAL programs are missing.
  if (!vxtest::haveProgram("gdal_create") || !vxtest::haveProgram("gdal_edit.py")) GTEST_SKIP();
  const std::string dir = vxtest::scratchDir();
  // 40 x 20 pixels over 80 by 40 units gives 2-unit pixels, with rows running south.
  const char* const northUp = " -a_ullr 500000 4200000 500080 4199960";
  struct Case {
    const char* name;
    const char* srs;
    const char* options;
    const char* place;  // gdal_edit.py's corners
  } cases[] = {
      {"area", "EPSG:32610", "", northUp},
      {"point", "EPSG:32610", "-mo AREA_OR_POINT=Point", northUp},
      {"geographic", "EPSG:4326", "", " -a_ullr 10 50 10.4 49.8"},
      {"lambert", "EPSG:2154", "", northUp},
      {"south-up", "EPSG:32610", "", " -a_ullr 500000 4199960 500080 4200000"},
      {"south-up-point", "EPSG:32610", "-mo AREA_OR_POINT=Point", " -a_ullr 500000 4199960 500080 4200000"},
      // Geotransform (100, 17.32, 5, 200, 10, -8.66) of 40 x 20 pixels.
      {"rotated", "EPSG:32610", "", " -a_ulurll 100 200 792.8 600 200 26.8"},
      {"rotated-point", "EPSG:32610", "-mo AREA_OR_POINT=Point", " -a_ulurll 100 200 792.8 600 200 26.8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/keys-" + c.name + ".tif";
    // The system and the corners in one edit: an edit of the corners alone
    // drops the system of a pixel-is-point file.
    vxgeotest::mustRun(std::string("gdal_create -of GTiff -outsize 40 20 -bands 1 ") + c.options + " " +
                       path);
    vxgeotest::mustRun(std::string("gdal_edit.py -a_srs ") + c.srs + c.place + " " + path);
    auto tags = readTags(path);
    VXIMetadataDatabase db;
    ASSERT_EQ(geoTiffTagsToMetadata(tags.get(), &db), VX_OK);
    VXIGeoCoord geo;
    ASSERT_EQ(VXIMetadataAccessor(&db).getGeoCoord(geo), VX_OK);
    const std::vector<double> gt = gdalinfoGeoTransform(path);
    // gdalinfo gives the outer corner of pixel-is-area and pixel-is-point
    // rasters alike; the centre of pixel (0, 0) is half a column and half a
    // row further.
    EXPECT_NEAR(geo.getX(), gt[0] + gt[1] * 0.5 + gt[2] * 0.5, 1e-9);
    EXPECT_NEAR(geo.getY(), gt[3] + gt[4] * 0.5 + gt[5] * 0.5, 1e-9);
    EXPECT_NEAR(geo.getXRes(), gt[1], 1e-12);
    EXPECT_NEAR(geo.getYRes(), gt[5], 1e-12);
    EXPECT_NEAR(geo.getXRot(), gt[2], 1e-12);
    EXPECT_NEAR(geo.getYRot(), gt[4], 1e-12);
    VXTiffTagDirectory back;
    ASSERT_EQ(metadataToGeoTiffTags(&db, &back), VX_OK);
    // Absent tags give empty lists, so the size check also catches a tag written on only one side.
    for (uint16_t tag :
         {VX_TIFFTAG_MODEL_PIXEL_SCALE, VX_TIFFTAG_MODEL_TIEPOINT, VX_TIFFTAG_MODEL_TRANSFORMATION}) {
      const std::vector<double> want = tagDoubles(*tags, tag), got = tagDoubles(back, tag);
      ASSERT_EQ(got.size(), want.size()) << tag;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << tag << " " << i;
    }
    ASSERT_NE(geo.getWKT(), nullptr);
    EXPECT_TRUE(vxgeotest::sameSystem(geo.getWKT(), vxgeotest::gdalsrsinfoWkt(c.srs))) << geo.getWKT();
    // substr(5) drops the "EPSG:" prefix. What is left, such as "32610", must be the root
    // authority code of the WKT.
    EXPECT_EQ(rootAuthority(geo.getWKT()), std::string(c.srs).substr(5));

    // Metadata to keys and back to WKT: the same system again.
    char* wkt = nullptr;
    // This time the WKT is built from the metadata records rather than from the tags.
    ASSERT_EQ(wktFromGeoTiffMetadata(&db, &wkt), VX_OK);
    Text owned(wkt);
    EXPECT_TRUE(vxgeotest::sameSystem(wkt, vxgeotest::gdalsrsinfoWkt(c.srs)));
  }
}

// A code reached through keys carries its EPSG authority. Once projection keys of the file's own
// are added, the definition no longer matches the code, so the code is dropped.
TEST(GeoTiffKeys, OverriddenEpsgDefinitionsLoseTheirCode) {
  const std::string utm = vxgeotest::gdalsrsinfoWkt("EPSG:26910");
  VXTiffTagDirectory d;
  ASSERT_EQ(wktToGeoTiffTags(utm.c_str(), &d), VX_OK);
  char* wkt = nullptr;
  ASSERT_EQ(wktFromGeoTiffTags(&d, &wkt), VX_OK);
  Text unchanged(wkt);
  EXPECT_EQ(rootAuthority(wkt), "26910");

  // The same keys plus a false easting of their own.
  VXGeoKeyList keys;
  ASSERT_EQ(keys.readFromTags(&d), VX_OK);
  // Key 3072 holds the code, so the new keys sit beside it rather than replacing it.
  ASSERT_NE(keys.find(3072), nullptr);
  const double falseEasting = 400000;
  const uint16_t transverseMercator = 1;
  keys.insert(new VXGeoKeyEntry(3075, VX_TIFF_SHORT, 1, &transverseMercator));  // ProjCoordTransGeoKey
  keys.insert(new VXGeoKeyEntry(3082, VX_TIFF_DOUBLE, 1, &falseEasting));       // ProjFalseEastingGeoKey
  VXTiffTagDirectory overridden;
  ASSERT_EQ(keys.writeToTags(&overridden), VX_OK);
  wkt = nullptr;
  ASSERT_EQ(wktFromGeoTiffTags(&overridden, &wkt), VX_OK);
  Text changed(wkt);
  EXPECT_EQ(rootAuthority(wkt), "") << wkt;
  EXPECT_FALSE(vxgeotest::sameSystem(wkt, utm));
  OGRSpatialReferenceH h = OSRNewSpatialReference(wkt);
  ASSERT_NE(h, nullptr);
  // The false easting read back is the key's 400000, not the code's own value.
  EXPECT_EQ(OSRGetProjParm(h, SRS_PP_FALSE_EASTING, 0, nullptr), 400000);
  OSRDestroySpatialReference(h);
}

// A raster type key alone describes no system, so the call succeeds with no WKT. The empty
// directory below fails instead.
TEST(GeoTiffKeys, KeysWithoutASystemGiveNoWkt) {
  VXTiffTagDirectory d;
  putShorts(d, VX_TIFFTAG_GEO_KEY_DIRECTORY, {1, 1, 0, 1, 1025, 0, 1, 1});
  char* wkt = nullptr;
  EXPECT_EQ(wktFromGeoTiffTags(&d, &wkt), VX_OK);
  EXPECT_EQ(wkt, nullptr);
  // No keys at all: libgeotiff has no definition to give.
  VXTiffTagDirectory empty;
  EXPECT_EQ(wktFromGeoTiffTags(&empty, &wkt), VX_ERR_FAILURE);
  EXPECT_EQ(wkt, nullptr);
}

// The key records and the WKT record disagree: the keys name 32610 and the WKT names 4326. The
// result is 32610.
TEST(GeoTiffKeys, KeyRecordsWinOverTheWktRecord) {
  VXIMetadataDatabase db;
  VXIMetadataWriter writer(&db);
  const uint16_t code = 32610;
  ASSERT_EQ(writer.putUint16VectorByName("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", &code, 1), VX_OK);
  const uint16_t model = 1;
  ASSERT_EQ(writer.putUint16VectorByName("GEO::ModelTypeGeoKey", &model, 1), VX_OK);
  const std::string wgs84 = vxgeotest::gdalsrsinfoWkt("EPSG:4326");
  ASSERT_EQ(writer.putString(VXI_TAG_WKT, wgs84.c_str()), VX_OK);
  EXPECT_TRUE(hasGeoTiffKeyRecords(&db));
  char* wkt = nullptr;
  ASSERT_EQ(wktFromGeoTiffMetadata(&db, &wkt), VX_OK);
  Text owned(wkt);
  EXPECT_TRUE(vxgeotest::sameSystem(wkt, vxgeotest::gdalsrsinfoWkt("EPSG:32610")));

  // Only the WKT record: the keys come from it.
  VXIMetadataDatabase wktOnly;
  ASSERT_EQ(VXIMetadataWriter(&wktOnly).putString(VXI_TAG_WKT, wgs84.c_str()), VX_OK);
  // A WKT record alone does not count as key records.
  EXPECT_FALSE(hasGeoTiffKeyRecords(&wktOnly));
  wkt = nullptr;
  ASSERT_EQ(wktFromGeoTiffMetadata(&wktOnly, &wkt), VX_OK);
  Text owned2(wkt);
  EXPECT_TRUE(vxgeotest::sameSystem(wkt, wgs84));

  // A key record of an unsupported type ends the conversion.
  VXIMetadataDatabase bad;
  const uint32_t wide = 5;
  // A 32-bit record for the key is refused and ends the whole conversion with failure.
  EXPECT_EQ(bad.add(VXIMetadataRecord("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", VXI_MD_UINT32, &wide)),
            VX_OK);
  VXTiffTagDirectory d;
  EXPECT_EQ(metadataToGeoTiffTags(&bad, &d), VX_ERR_FAILURE);
}

// Each key yields a numeric record named with its id, read here as 32610, and a text record naming
// that value.
TEST(GeoTiffKeys, WktToKeyRecordsNamesKeysAndValues) {
  VXIMetadataDatabase db;
  ASSERT_EQ(wktToGeoTiffMetadata(vxgeotest::gdalsrsinfoWkt("EPSG:32610").c_str(), &db), VX_OK);
  int32_t code = 0;
  ASSERT_EQ(VXIMetadataAccessor(&db).getIntByName("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", code), VX_OK);
  EXPECT_EQ(code, 32610);
  const VXIMetadataRecord* record = nullptr;
  ASSERT_EQ(db.getByName("GEOTIFF_CHAR::ProjectedCSTypeGeoKey", record), VX_OK);
  EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "PCS_WGS84_UTM_zone_10N");
  EXPECT_TRUE(hasGeoTiffKeyRecords(&db));
}

// The code and datum records (203, 201) alone count as classic keys being present, but building
// the WKT also needs the units record 131.
TEST(GeoTiffKeys, ClassicRecordsAndPresenceTests) {
  VXIMetadataDatabase db;
  char* wkt = nullptr;
  EXPECT_FALSE(hasClassicGeoKeys(&db));
  const uint16_t code = 32610, datum = 6326, units = 9001;
  EXPECT_EQ(db.add(VXIMetadataRecord(203, VXI_MD_UINT16, &code)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(201, VXI_MD_UINT16, &datum)), VX_OK);
  EXPECT_TRUE(hasClassicGeoKeys(&db));
  // The status is not checked; the output pointer alone shows whether a WKT was made.
  wktFromClassicGeoKeys(&db, &wkt);
  EXPECT_EQ(wkt, nullptr);  // the unit record is missing
  EXPECT_EQ(db.add(VXIMetadataRecord(131, VXI_MD_UINT16, &units)), VX_OK);
  wktFromClassicGeoKeys(&db, &wkt);
  ASSERT_NE(wkt, nullptr);
  Text owned(wkt);
  EXPECT_TRUE(vxgeotest::sameSystem(wkt, vxgeotest::gdalsrsinfoWkt("EPSG:32610")));

  VXTiffTagDirectory d;
  EXPECT_FALSE(hasGeoTiffTags(&d));
  putDoubles(d, VX_TIFFTAG_INTERGRAPH_MATRIX, {1});
  // The Intergraph matrix tag on its own is enough for hasGeoTiffTags.
  EXPECT_TRUE(hasGeoTiffTags(&d));
}

// With GDAL_DATA unset, both directions report the data error rather than the VX_ERR_FAILURE an
// empty directory gives otherwise.
TEST(GeoTiffKeys, NeedGdalData) {
  const std::string saved = CPLGetConfigOption("GDAL_DATA", "");
  EXPECT_EQ(setGdalDataOption(nullptr), VX_OK);
  VXTiffTagDirectory d;
  char* wkt = nullptr;
  EXPECT_EQ(wktFromGeoTiffTags(&d, &wkt), VX_ERR_SRS_GDAL_DATA);
  EXPECT_EQ(wktToGeoTiffTags("GEOGCS[]", &d), VX_ERR_SRS_GDAL_DATA);
  // Puts back the option read at the start, so later tests find the data again.
  EXPECT_EQ(setGdalDataOption(saved.c_str()), VX_OK);
}
