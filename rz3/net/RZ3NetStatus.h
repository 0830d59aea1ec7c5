#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The Orxlet client's names for its codes beside the container's 2000-range
// codes; the numbers are defined once, in VXStatus.h.
inline constexpr VXStatus RZ3_ERR_UNKNOWN_REQUEST = VX_ERR_UNKNOWN_REQUEST;     // 2
inline constexpr VXStatus RZ3_ERR_FOREIGN_REPLY = VX_ERR_RZ3_UNEXPECTED_REPLY;  // 2017
inline constexpr VXStatus RZ3_ERR_SERVER_ERROR = VX_ERR_RZ3_SERVER_ERROR;       // 2018
inline constexpr VXStatus RZ3_ERR_INFO_MISMATCH = VX_ERR_RZ3_INFO_MISMATCH;     // 2019

}  // namespace Vantrel
