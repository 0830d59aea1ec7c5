#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Codes of the image model's core (images, stages, pixels, scenes). Values are
// fixed by stored callers and peers; the names are the model's own.
inline constexpr VXStatus VXI_ERR_UNSUPPORTED_DATA_TYPE = 50001;
inline constexpr VXStatus VXI_ERR_EMPTY_STRIP_VIEW = 50012;
inline constexpr VXStatus VXI_ERR_SCENE_NOT_VALID = 50013;
inline constexpr VXStatus VXI_ERR_SCENE_OUTSIDE_IMAGE = 50014;
inline constexpr VXStatus VXI_ERR_MAG_NOT_ALLOWED = 50015;
inline constexpr VXStatus VXI_ERR_DATA_TYPE_MISMATCH = 50016;
inline constexpr VXStatus VXI_ERR_COLOR_SPACE_MISMATCH = 50017;
inline constexpr VXStatus VXI_ERR_BAND_MISMATCH = 50018;
inline constexpr VXStatus VXI_ERR_BUFFER_TOO_SMALL = 50027;
inline constexpr VXStatus VXI_ERR_DIMS_OVERFLOW = 50115;

}  // namespace Vantrel
