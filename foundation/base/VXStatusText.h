#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// What a status code means, as one line of English for command-line tools
// and logs ("success" for 0, "unknown status" for a code outside the
// table). The text never replaces the number: callers print both.
const char* statusText(VXStatus status);

}  // namespace Vantrel
