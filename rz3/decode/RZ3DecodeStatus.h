#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Codes the decoder returns; the values are the wavelet codec's, shared with
// the container, which owns the full list.
inline constexpr VXStatus RZ3_DEC_ERR_READ = 2001;
inline constexpr VXStatus RZ3_DEC_ERR_STREAM = 2004;
inline constexpr VXStatus RZ3_DEC_ERR_RANGE = 2009;
inline constexpr VXStatus RZ3_DEC_ERR_NO_OBJECT = 2012;
inline constexpr VXStatus RZ3_DEC_ERR_UNSUPPORTED = 2015;
inline constexpr VXStatus RZ3_DEC_ERR_LEVEL_OVERFLOW = 2020;
inline constexpr VXStatus RZ3_DEC_ERR_BAND_SELECTION = 2026;
inline constexpr VXStatus RZ3_DEC_ERR_DATA_TYPE = 50001;
inline constexpr VXStatus RZ3_DEC_ERR_MAGNIFICATION = 50015;
inline constexpr VXStatus RZ3_DEC_ERR_COLOR_CODE = 50019;
inline constexpr VXStatus RZ3_DEC_INTERRUPTED = 51501;
// Catch-all of the decoder entry points for an exception that carries no
// code of its own.
inline constexpr VXStatus RZ3_DEC_ERR_INTERNAL = 2012;

}  // namespace Vantrel
