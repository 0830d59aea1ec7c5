#include "foundation/base/VXNumericLocaleGuard.h"

#include <langinfo.h>

#include <cstring>

namespace Vantrel {

namespace {

// The numeric part of a locale behaves as "C" when its decimal point is '.'
// and it groups no thousands; that is all that number parsing sees.
bool numericIsC(locale_t loc) {
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  const char* thousands = nl_langinfo_l(THOUSEP, loc);
  return radix && std::strcmp(radix, ".") == 0 && (!thousands || *thousands == '\0');
}

}  // namespace

VXNumericLocaleGuard::VXNumericLocaleGuard() {
  locale_t current = uselocale(static_cast<locale_t>(nullptr));
  locale_t probe = current == LC_GLOBAL_LOCALE ? duplocale(LC_GLOBAL_LOCALE) : current;
  if (!probe) return;
  bool isC = numericIsC(probe);
  if (isC) {
    if (probe != current) freelocale(probe);
    return;
  }
  // The thread's locale with only its numeric category replaced; newlocale
  // consumes the base it is given (a copy when the current one is in use).
  locale_t base = probe != current ? probe : duplocale(current);
  if (!base) return;
  locale_t replaced = newlocale(LC_NUMERIC_MASK, "C", base);
  if (!replaced) {
    freelocale(base);
    return;
  }
  m_previous = current;
  m_installed = replaced;
  uselocale(m_installed);
}

VXNumericLocaleGuard::~VXNumericLocaleGuard() {
  if (!m_installed) return;
  uselocale(m_previous);
  freelocale(m_installed);
}

}  // namespace Vantrel
