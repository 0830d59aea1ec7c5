/*
 * Converts text between the system's ANSI code page, UTF-8 and UTF-16, and offers small string
 * helpers. The converters return a malloc or calloc buffer that the caller releases with free, or
 * null for null input or a failed allocation. The code-page routes hand the work to
 * platformConvert. The UTF-8/UTF-16 pair decode by hand and stop at the first malformed sequence,
 * returning the text converted so far.
 */
#include "foundation/base/VXTextConvert.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "platform/VXPlatformCodePage.h"

namespace Vantrel {

namespace {

// Copies the converted bytes into a malloc buffer with a NUL after them; returns null when malloc
// fails.
char* dupBytes(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

char* ansiToUtf8(const char* text) {
  if (!text) return nullptr;
  std::string out;
  // A conversion failure or a bad_alloc yields null instead of throwing; input that cannot be
  // converted is replaced by the bytes given as the last argument.
  try {
    if (!platformConvert(platformAnsiCodePage(), "UTF-8", text, out, "\xEF\xBF\xBD")) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return dupBytes(out);
}

char* utf8ToAnsi(const char* text) {
  if (!text) return nullptr;
  std::string out;
  try {
    if (!platformConvert("UTF-8", platformAnsiCodePage(), text, out, "?")) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return dupBytes(out);
}

char16_t* utf8ToUtf16(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  // One unit per input byte plus the NUL always suffices: a 4-byte form is
  // the only one that takes two units.
  char16_t* out = static_cast<char16_t*>(std::calloc(n + 1, sizeof(char16_t)));
  if (!out) return nullptr;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0, o = 0;
  // Decoding stops at the first bad sequence. Because calloc zeroed the buffer, what was written
  // so far stays NUL-terminated.
  while (i < n) {
    unsigned char b = s[i];
    size_t len;
    char32_t cp;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      break;
    }
    // The terminating NUL is not a continuation byte, so a sequence cut
    // off by the end of the text stops here without reading past it.
    bool legal = true;
    for (size_t k = 1; k < len; ++k) {
      if (!isContinuation(s[i + k])) {
        legal = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!legal) break;
    // Rejects overlong 3-byte forms and encoded surrogates; the next line rejects overlong 4-byte
    // forms and values above 0x10FFFF.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) break;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) break;
    // U+1F600 becomes 0xF600, giving the high unit 0xD83D and the low unit 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

char* utf16ToUtf8(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  // Three bytes per unit is enough: a surrogate pair takes two units and only four bytes.
  char* out = static_cast<char*>(std::calloc(3 * n + 1, 1));
  if (!out) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xDC00 && cp <= 0xDFFF) break;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // At the end of the text this reads the terminating 0, which fails the check, so a trailing
      // high surrogate ends the output.
      char16_t low = text[i + 1];
      if (!(low >= 0xDC00 && low <= 0xDFFF)) break;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int compareNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

// A null argument is compared as "", so two nulls compare equal.
int compareNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }

// Only ASCII A–Z are lowered, and an allocation failure is rethrown as
// VXUtilException(VX_ERR_NO_MEMORY).
std::string toLowerString(const char* text) {
  if (!text) return std::string();
  try {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
}

std::string makeString(const char* text) { return text ? std::string(text) : std::string(); }

std::string intToString(int value) { return std::to_string(value); }

}  // namespace Vantrel
