#pragma once

#include <locale.h>

namespace Vantrel {

// Makes the calling thread's numeric locale "C" for the guard's life, so
// that libraries which parse and print numbers (the spatial-reference layer)
// see '.' as the decimal point. The switch is per thread (uselocale): other
// threads keep their locale, and several threads may hold guards at once.
// Nothing is switched when the thread's numeric locale is already "C".
class VXNumericLocaleGuard {
 public:
  VXNumericLocaleGuard();
  ~VXNumericLocaleGuard();
  VXNumericLocaleGuard(const VXNumericLocaleGuard&) = delete;
  VXNumericLocaleGuard& operator=(const VXNumericLocaleGuard&) = delete;

  // Whether the guard switched the locale (and will restore it).
  bool switched() const { return m_installed != nullptr; }

 private:
  locale_t m_previous = nullptr;
  locale_t m_installed = nullptr;
};

}  // namespace Vantrel
