#pragma once

#include <cstdint>
#include <functional>

#include "rz3/decode/RZ3LosslessEncoder.h"

namespace vxtest {

// An encoder input of width x height pixels with the given bands (colour
// code from the band count) whose band b holds sample(b, x, y). Samples are
// asked for band by band, row by row, so a pattern that draws from a random
// generator gets the same numbers on every run.
Vantrel::RZ3LosslessEncoder::Image losslessTestImage(
    int32_t width, int32_t height, uint16_t bands, uint32_t sampleType,
    const std::function<int32_t(uint16_t, int32_t, int32_t)>& sample);

}  // namespace vxtest
