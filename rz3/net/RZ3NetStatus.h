#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Codes of the Orxlet client beside the container's 2000-range codes.
inline constexpr VXStatus RZ3_ERR_UNKNOWN_REQUEST = 2;   // reply pair with an unknown request type
inline constexpr VXStatus RZ3_ERR_FOREIGN_REPLY = 2017;  // foreign reply of the wrong type, id, or empty
inline constexpr VXStatus RZ3_ERR_SERVER_ERROR = 2018;   // the server answered with an error message
inline constexpr VXStatus RZ3_ERR_INFO_MISMATCH = 2019;  // saved image differs from the stream's image

}  // namespace Vantrel
