#pragma once

#include <string>

namespace Vantrel::win {

// Attribute text of an HTML page as a browser reads it: the character
// references &amp; &lt; &gt; &quot; &apos; and &#N; / &#xN; decoded (to
// UTF-8); anything else stays as written.
std::string decodeHtmlCharacterReferences(const std::string& text);

}  // namespace Vantrel::win
