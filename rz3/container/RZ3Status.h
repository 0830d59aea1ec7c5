#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Short names for the container's codes of the library table, as the
// container, its readers and its writers use them.
inline constexpr VXStatus RZ3_ERR_READ = VX_ERR_RZ3_READ;                     // 2001
inline constexpr VXStatus RZ3_ERR_WRITE = VX_ERR_RZ3_WRITE;                   // 2002
inline constexpr VXStatus RZ3_ERR_SEEK = VX_ERR_RZ3_STREAM_POSITION;          // 2004
inline constexpr VXStatus RZ3_ERR_MALFORMED = VX_ERR_RZ3_MALFORMED;           // 2005
inline constexpr VXStatus RZ3_ERR_FORMAT = VX_ERR_RZ3_NOT_CONTAINER;          // 2006
inline constexpr VXStatus RZ3_ERR_RANGE = VX_ERR_RZ3_OUT_OF_RANGE;            // 2009
inline constexpr VXStatus RZ3_ERR_MISSING = VX_ERR_RZ3_MISSING_PART;          // 2010
inline constexpr VXStatus RZ3_ERR_CREATE = VX_ERR_RZ3_NOT_FOUND;              // 2012
inline constexpr VXStatus RZ3_ERR_UNSUPPORTED = VX_ERR_RZ3_UNSUPPORTED;       // 2014
inline constexpr VXStatus RZ3_ERR_TABLE_KIND = VX_ERR_RZ3_UNSUPPORTED_TABLE;  // 2015
inline constexpr VXStatus RZ3_ERR_OVERFLOW = VX_ERR_RZ3_LEVEL_OVERFLOW;       // 2020
inline constexpr VXStatus RZ3_ERR_INVALID = VX_ERR_RZ3_INVALID_VALUE;         // 2024
inline constexpr VXStatus RZ3_SIG_DEFERRED = VX_SIG_DEFER_WRITE;              // 2025
inline constexpr VXStatus RZ3_ERR_LEVELS = VX_ERR_RZ3_TOO_MANY_LEVELS;        // 2027
inline constexpr VXStatus RZ3_ERR_ZERO_COUNT = VX_ERR_RZ3_ZERO_COUNT;         // 2028

// Whether a failed read of a file's structure (a packet body, the walk of a
// planeset) tells damage in the bytes, which every later read of the same
// bytes meets again, rather than a passing want: memory (8, 2012), a stream
// that cannot be opened or cloned now (2004 and the stream's own codes), an
// interrupt. Readers remember the first kind and stop reading those bytes.
constexpr bool isRZ3DamageStatus(VXStatus status) {
  switch (status) {
    case RZ3_ERR_READ:
    case RZ3_ERR_MALFORMED:
    case RZ3_ERR_FORMAT:
    case RZ3_ERR_RANGE:
    case RZ3_ERR_MISSING:
    case RZ3_ERR_UNSUPPORTED:
    case RZ3_ERR_OVERFLOW:
    case RZ3_ERR_INVALID:
    case RZ3_ERR_LEVELS:
    case RZ3_ERR_ZERO_COUNT:
      return true;
    default:
      return false;
  }
}

}  // namespace Vantrel
