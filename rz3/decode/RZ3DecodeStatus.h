/*
 * Gives the decoder short aliases for status codes from the library table, each annotated with its
 * number. Codes from 2001 to 2026 use names specific to the format. The others alias general
 * codes, and the last of them is a signal rather than an error.
 */
#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Short names for the library-table codes the decoder returns.
inline constexpr VXStatus RZ3_DEC_ERR_READ = VX_ERR_RZ3_READ;                      // 2001
inline constexpr VXStatus RZ3_DEC_ERR_STREAM = VX_ERR_RZ3_STREAM_POSITION;         // 2004
inline constexpr VXStatus RZ3_DEC_ERR_RANGE = VX_ERR_RZ3_OUT_OF_RANGE;             // 2009
inline constexpr VXStatus RZ3_DEC_ERR_NO_OBJECT = VX_ERR_RZ3_NOT_FOUND;            // 2012
inline constexpr VXStatus RZ3_DEC_ERR_UNSUPPORTED = VX_ERR_RZ3_UNSUPPORTED_TABLE;  // 2015
inline constexpr VXStatus RZ3_DEC_ERR_LEVEL_OVERFLOW = VX_ERR_RZ3_LEVEL_OVERFLOW;  // 2020
inline constexpr VXStatus RZ3_DEC_ERR_BAND_SELECTION = VX_ERR_RZ3_BAND_MISMATCH;   // 2026
inline constexpr VXStatus RZ3_DEC_ERR_DATA_TYPE = VX_ERR_DATA_TYPE;                // 50001
inline constexpr VXStatus RZ3_DEC_ERR_MAGNIFICATION = VX_ERR_MAGNIFICATION;        // 50015
inline constexpr VXStatus RZ3_DEC_ERR_COLOR_CODE = VX_ERR_RZ3_COLOR_SPACE;         // 50019
// The underlying name carries a signal prefix, which marks an interrupted read apart from the
// error codes above.
inline constexpr VXStatus RZ3_DEC_INTERRUPTED = VX_SIG_INTERRUPTED;                // 51501

}  // namespace Vantrel
