// vx-encode and vx-scene end to end on a real photograph: Debian's
// xplanet-images earth map, coded with a small step and decoded at full
// resolution, against the source as Pillow reads it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TestPaths.h"

namespace {

std::string tool(const char* name) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/" + name + "/" + name;
}

TEST(RZ2Tools, EarthMapKeepsFortyDecibels) {
  const std::string source = "/usr/share/xplanet/images/earth.jpg";
  if (!std::ifstream(source).good()) GTEST_SKIP() << "xplanet-images is not installed";
  const std::string dir = vxtest::scratchDir();
  const std::string rz2 = dir + "/earth.rz2", ppm = dir + "/earth.ppm";
  ASSERT_EQ(vxtest::runCommand(tool("vx-encode") + " " + source + " " + rz2 + " --step 1 --levels 5"), 0);
  ASSERT_EQ(vxtest::runCommand(tool("vx-scene") + " " + rz2 + " --mag 1 -o " + ppm), 0);
  std::string psnr;
  const std::string script =
      "from PIL import Image; import numpy as np; "
      "a = np.asarray(Image.open('" +
      source +
      "').convert('RGB')).astype(float); "
      "b = np.asarray(Image.open('" +
      ppm +
      "').convert('RGB')).astype(float); "
      "assert a.shape == b.shape; "
      "print(10 * np.log10(255.0 ** 2 / ((a - b) ** 2).mean()))";
  ASSERT_EQ(vxtest::runCommand("/usr/bin/python3 -c \"" + script + "\"", &psnr), 0);
  EXPECT_GE(std::stod(psnr), 40.0) << psnr;
}

}  // namespace
