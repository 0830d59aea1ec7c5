#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/geo/VXSpatialReference.h"

namespace {

// The spatial-reference layer needs GDAL's support files, which the
// application points it at when it starts; the tests do the same.
class GdalDataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* data = std::getenv("GDAL_DATA");
    (void)Vantrel::setGdalDataOption(
        data ? data : "/usr/share/gdal");  // always 0; a wrong folder shows in the geo tests
  }
};

const auto* const kGdalData = ::testing::AddGlobalTestEnvironment(new GdalDataEnvironment);

}  // namespace
