#pragma once

#include <cstdint>

namespace Vantrel {

// Result of nearly every operation: 0 is success, anything else a code from
// the table below. Codes have no message text; callers pass a code they
// cannot handle up unchanged.
using VXStatus = int32_t;

inline constexpr VXStatus VX_OK = 0;

// General codes.
inline constexpr VXStatus VX_ERR_FAILURE = 1;
inline constexpr VXStatus VX_ERR_UNKNOWN_REQUEST = 2;
inline constexpr VXStatus VX_ERR_BAD_PARAM = 3;
inline constexpr VXStatus VX_ERR_NOT_INITIALIZED = 4;
inline constexpr VXStatus VX_ERR_SYSTEM = 5;
inline constexpr VXStatus VX_ERR_NULL_ARG = 7;
inline constexpr VXStatus VX_ERR_NO_MEMORY = 8;
inline constexpr VXStatus VX_ERR_NOT_IN_MODE = 9;

// Signals: codes that callers test for and that are not failures where they
// are tested.
inline constexpr VXStatus VX_SIG_DEFER_WRITE = 2025;
inline constexpr VXStatus VX_SIG_NOTHING_TO_REQUEST = 32006;
inline constexpr VXStatus VX_SIG_TAG_NOT_FOUND = 50503;
inline constexpr VXStatus VX_SIG_BOX_ABSENT = 50911;
inline constexpr VXStatus VX_SIG_INTERRUPTED = 51501;

}  // namespace Vantrel
