#pragma once

#include <locale.h>

namespace vxtest {

// A locale with a decimal comma: an installed one, else one compiled with
// localedef from the distribution's locale sources into the scratch folder,
// so that tests of locale independence run on machines that install only
// the C locale. Null when neither is possible. The caller frees it.
locale_t commaLocale();

}  // namespace vxtest
