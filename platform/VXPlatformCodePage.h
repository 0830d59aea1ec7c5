#pragma once

#include <string>

namespace Vantrel {

// The "system code page" of the Windows build is, here, the character set
// of the user's locale (LC_ALL / LC_CTYPE / LANG). A plain-ASCII locale
// ("C", "POSIX") counts as UTF-8: Linux file names and terminals are UTF-8
// in practice, and ASCII is a subset of it.
// Returns an iconv character-set name ("UTF-8", "ISO-8859-1", ...).
std::string platformAnsiCodePage();

// Overrides the code page for this process (tests, or a host that knows
// better); null or empty returns to the locale's choice.
void platformSetAnsiCodePage(const char* iconvName);

// Converts text between two iconv character sets. Bytes that the source set
// cannot decode and characters that the target set lacks become
// `replacement` (which is given in the target set), and conversion goes on,
// as the Windows conversions do with their default character. False only
// when iconv does not know one of the two sets.
bool platformConvert(const std::string& from, const std::string& to, const std::string& in, std::string& out,
                     const std::string& replacement);

}  // namespace Vantrel
