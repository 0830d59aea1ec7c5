#pragma once

#include <string>

namespace Vantrel {

// Encoding flags of text given to paths and URLs.
inline constexpr int VX_TEXT_ANSI = 0;  // the system code page (any value but 1)
inline constexpr int VX_TEXT_UTF8 = 1;

// Conversions between the system code page, UTF-8 and UTF-16. Each returns
// a newly allocated, NUL-terminated text from the C heap that the caller
// releases with free(), or null for a null input or when memory runs out.

// System code page -> UTF-8. Bytes the code page cannot decode become
// U+FFFD.
char* ansiToUtf8(const char* text);
// UTF-8 -> system code page; characters the code page lacks become '?'.
char* utf8ToAnsi(const char* text);
// Strict conversions: at an ill-formed sequence (a lone surrogate; an
// overlong, surrogate or out-of-range UTF-8 form; a cut-off sequence) the
// conversion stops, and the result is the text converted up to there.
char* utf16ToUtf8(const char16_t* text);
char16_t* utf8ToUtf16(const char* text);

// Case-insensitive comparison of ASCII letters (negative, 0, positive).
int compareNoCase(const std::string& a, const std::string& b);
int compareNoCase(const char* a, const char* b);
// Every byte lower-cased as the C locale does it; empty for null. Throws
// VXUtilException (8) when memory runs out.
std::string toLowerString(const char* text);
// Empty for null.
std::string makeString(const char* text);
std::string intToString(int value);

}  // namespace Vantrel
