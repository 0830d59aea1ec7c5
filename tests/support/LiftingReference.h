#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

// Samples of an image, band after band, each band row-major.
struct ReferenceImage {
  int32_t width = 0, height = 0;
  std::vector<std::vector<int32_t>> bands;
  int32_t at(size_t band, int32_t x, int32_t y) const {
    return bands[band][size_t(y) * size_t(width) + size_t(x)];
  }
};

// The image at several levels as the numpy lifting script
// (tests/support/lifting53.py) computes it, independently of the C++: a
// positive level is the low band after that many forward levels, a negative
// one the inverse transform run with zero detail subbands, clamped to
// [lo, hi]. Empty with a reason in *why when the script cannot run.
std::vector<ReferenceImage> liftingReference(const ReferenceImage& image, int32_t lo, int32_t hi,
                                             const std::vector<int>& levels, std::string* why);

// A Python interpreter that has numpy (empty when none has).
std::string numpyPython();

}  // namespace vxtest
