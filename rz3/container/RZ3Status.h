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

}  // namespace Vantrel
