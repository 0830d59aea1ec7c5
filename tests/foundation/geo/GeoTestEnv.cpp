/*
 * Finds the installed GDAL data, PROJ data and PROJ library through gdal-config and pkg-config,
 * falling back to fixed paths. Each answer is cached in a function-local static, so each tool runs
 * at most once per process. A global test environment, registered during static initialisation,
 * calls configureGeo before any test to point the geo layer at those paths. gdalsrsinfoWkt and
 * sameSystem give tests an independent WKT source and comparison.
 */
#include "tests/foundation/geo/GeoTestEnv.h"

#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <filesystem>

#include "foundation/geo/VXSpatialReference.h"
#include "tests/support/TestPaths.h"

namespace vxgeotest {

namespace {
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Returns the first candidate that is non-empty and exists on disk, or an empty string.
std::string firstExisting(std::initializer_list<std::string> candidates) {
  for (const auto& c : candidates)
    if (!c.empty() && std::filesystem::exists(c)) return c;
  return {};
}
}  // namespace

const std::string& gdalDataDir() {
  static const std::string dir = [] {
    std::string out;
    vxtest::runCommand("gdal-config --datadir 2>/dev/null", &out);
    return firstExisting({trimmed(out), "/usr/share/gdal"});
  }();
  return dir;
}

const std::string& projDataDir() {
  static const std::string dir = [] {
    std::string out;
    vxtest::runCommand("pkg-config --variable=datadir proj 2>/dev/null", &out);
    const std::string base = trimmed(out);
    // PROJ's data folder is the one holding proj.db, tried in the reported folder and then its
    // proj subfolder. If none is found, the fixed path is returned unchecked.
    for (const std::string& dir : {base, base + "/proj", std::string("/usr/share/proj")})
      if (!dir.empty() && std::filesystem::exists(dir + "/proj.db")) return dir;
    return std::string("/usr/share/proj");
  }();
  return dir;
}

const std::string& projLibraryFile() {
  static const std::string file = [] {
    std::string out;
    vxtest::runCommand("pkg-config --variable=libdir proj 2>/dev/null", &out);
    return firstExisting({trimmed(out) + "/libproj.so", "/usr/lib/x86_64-linux-gnu/libproj.so"});
  }();
  return file;
}

void configureGeo() {
  (void)Vantrel::setGdalDataOption(gdalDataDir().c_str());    // checked by the tests that need them
  (void)Vantrel::setProjSoOption(projLibraryFile().c_str());  // checked by the tests that need them
  (void)Vantrel::setProjLibEnv(projDataDir().c_str());        // checked by the tests that need them
}

std::string gdalsrsinfoWkt(const std::string& definition) {
  std::string out;
  // The definition is single-quoted for the shell. The result is one line of WKT1, or empty when
  // gdalsrsinfo prints nothing.
  vxtest::runCommand("gdalsrsinfo -o wkt1 --single-line '" + definition + "' 2>/dev/null", &out);
  return trimmed(out);
}

namespace {
class GeoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { configureGeo(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GeoEnvironment);
}  // namespace

bool sameSystem(const std::string& a, const std::string& b) {
  OGRSpatialReferenceH ha = OSRNewSpatialReference(a.c_str());
  OGRSpatialReferenceH hb = OSRNewSpatialReference(b.c_str());
  // Both handles are released whichever one failed to parse.
  const bool same = ha && hb && OSRIsSame(ha, hb);
  if (ha) OSRDestroySpatialReference(ha);
  if (hb) OSRDestroySpatialReference(hb);
  return same;
}

}  // namespace vxgeotest
