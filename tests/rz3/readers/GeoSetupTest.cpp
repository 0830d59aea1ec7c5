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
    Vantrel::setGdalDataOption(data ? data : "/usr/share/gdal");
  }
};

const auto* const kGdalData = ::testing::AddGlobalTestEnvironment(new GdalDataEnvironment);

}  // namespace
