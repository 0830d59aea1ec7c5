#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantrel {

// Maps between the codes stored in a container and the image model's codes.
// All maps are total: a code without an entry gives 0, which callers turn
// into their own failure status.
namespace RZ3CodeMaps {

uint32_t sampleTypeFromBits(uint32_t bitsCode);
uint32_t bitsFromSampleType(uint32_t sampleType);
uint32_t bitsPerSample(uint32_t sampleType);
uint32_t bytesPerSample(uint32_t sampleType);
bool isSignedSampleType(uint32_t sampleType);
// Returns the image model's data type code (1 uint8 ... 7 float32).
uint32_t dataTypeFromSampleType(uint32_t sampleType);
// Returns the image model's colour-space code (band layout in the low 16
// bits, alpha flags 0x10000 / 0x30000 above).
uint32_t colorSpaceFromCode(uint32_t colorCode);

}  // namespace RZ3CodeMaps
}  // namespace Vantrel
