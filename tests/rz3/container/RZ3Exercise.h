#pragma once

#include <cstddef>
#include <cstdint>

namespace vxtest {

// Opens the bytes as a container and reads everything a viewer would: the
// packet list, every body, every image's sources and every subblock through
// both position tables. Returns the number of subblocks read; any status is
// acceptable, a crash, a hang or a runaway allocation is not.
size_t exerciseRZ3Bytes(const uint8_t* data, size_t size);

}  // namespace vxtest
