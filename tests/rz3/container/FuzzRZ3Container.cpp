/*
 * A libFuzzer entry point that passes each input to the shared RZ3 exerciser.
 */
#include <cstddef>
#include <cstdint>

#include "tests/rz3/container/RZ3Exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxtest::exerciseRZ3Bytes(data, size);
  return 0;
}
