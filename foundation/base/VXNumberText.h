#pragma once

#include <charconv>
#include <string>

namespace Vantrel {

// A number as it reads back, whatever the locale: the fewest characters
// that give the same double ("300", "-9999", "1e-300", "nan"), for texts
// other programs parse and words that name a value exactly.
inline std::string numberText(double v) {
  char text[64];
  const auto done = std::to_chars(text, text + sizeof text, v);
  return std::string(text, done.ptr);
}

}  // namespace Vantrel
