/*
 * Decodes the five named character references and decimal or hexadecimal numeric ones, writing
 * numeric code points as UTF-8; a reference it cannot read is copied through as written.
 */
#include "platform/ui/VXHtmlText.h"

#include <cstdlib>

namespace Vantrel::win {

namespace {

// Picks one to four bytes by range; e.g. 0xE9 is below 0x800, so it becomes 0xC3 then 0xA9.
void appendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string decodeHtmlCharacterReferences(const std::string& s) {
  constexpr size_t kLongestReference = 10;  // "&#x10FFFF;"
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A reference needs a semicolon at most ten characters past the ampersand; any other ampersand
    // is copied as is.
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string::npos;
    if (semi == std::string::npos || semi - i > kLongestReference) {
      out += s[i];
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    const char* named = name == "amp"    ? "&"
                        : name == "lt"   ? "<"
                        : name == "gt"   ? ">"
                        : name == "quot" ? "\""
                        : name == "apos" ? "'"
                                         : nullptr;
    if (named) {
      out += named;
      i = semi;
      continue;
    }
    // A numeric reference must parse to its end, be non-zero, at most 0x10FFFF and outside the
    // surrogate range; e.g. &#x41; gives 65, written as A.
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      char* end = nullptr;
      const char* digits = name.c_str() + (hex ? 2 : 1);
      const unsigned long code = std::strtoul(digits, &end, hex ? 16 : 10);
      const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
      if (end && *end == '\0' && end != digits && code > 0 && code <= 0x10FFFF && !surrogate) {
        appendUtf8(out, code);
        i = semi;
        continue;
      }
    }
    // An unknown or bad reference copies only the ampersand and goes on from the next character,
    // so the rest appears as written.
    out += s[i];
  }
  return out;
}

}  // namespace Vantrel::win
