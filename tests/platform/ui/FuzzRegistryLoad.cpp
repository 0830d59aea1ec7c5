// Fuzz target: the registry file loader (a corrupt file must give a clear
// error and empty hives, never a crash or an unbounded allocation).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/VXWinRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (Vantrel::win::VXWinRegistry::load(text, &error)) {
    // What loads dumps to text that loads to the same dump.
    const std::string dump = Vantrel::win::VXWinRegistry::dump();
    if (!Vantrel::win::VXWinRegistry::load(dump, &error) || Vantrel::win::VXWinRegistry::dump() != dump)
      __builtin_trap();
  }
  return 0;
}
