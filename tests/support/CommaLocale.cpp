#include "tests/support/CommaLocale.h"

#include <cstdlib>
#include <string>

#include "tests/support/TestPaths.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vxtest {

locale_t commaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (l) return l;
  }
  if (!haveProgram("localedef")) return static_cast<locale_t>(nullptr);
  std::string dir = scratchDir() + "/locales";
  runCommand("mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1");
  // glibc keeps a copy of LOCPATH for the life of the process; that is not
  // a leak of ours.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  setenv("LOCPATH", dir.c_str(), 1);
  locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  unsetenv("LOCPATH");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  return l;
}

}  // namespace vxtest
