/*
 * Checks a picture pixel by pixel against a PNG kept under the source tree and reports the count
 * and the first difference in words. When VX_UPDATE_GOLDEN is exactly "1" it rewrites the PNG
 * instead and reports only a write failure.
 */
#include "tests/support/platform/GoldenImage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/TestPaths.h"

namespace vxtest {

using Vantrel::win::VXWinImage;

std::string compareWithGolden(const VXWinImage& image, const std::string& folder, const std::string& name) {
  const std::string path = sourceDir() + "/" + folder + "/" + name + ".png";
  const char* update = std::getenv("VX_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    return Vantrel::win::writePng(image, path) ? "" : "cannot write " + path;
  }
  VXWinImage golden;
  if (!Vantrel::win::readPng(path, &golden)) return "cannot read " + path;
  if (golden.width != image.width || golden.height != image.height) {
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", golden " +
           std::to_string(golden.width) + "x" + std::to_string(golden.height);
  }
  size_t differing = 0;
  std::string first;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == golden.at(x, y)) continue;
      // The post-increment counts every mismatch but formats only the first one met in row-major
      // order.
      if (!differing++) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "first at (%d,%d): %06x, golden %06x", x, y, image.at(x, y),
                      golden.at(x, y));
        first = buf;
      }
    }
  }
  if (!differing) return "";
  (void)Vantrel::win::writePng(image, scratchDir() + "/" + name + ".actual.png");
  return std::to_string(differing) + " pixels differ; " + first;
}

}  // namespace vxtest
