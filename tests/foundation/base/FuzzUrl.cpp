// Fuzz harness for the URL parser, the path/URL conversions, the path text
// operations and the percent-coding helpers. Besides crashes it checks
// invariants: decoding an encoded text gives the text back, a parsed URL
// converts to a path or says it is not a file URL, and the strict UTF
// conversions give back the converted prefix of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXParsedUrl.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();  // the parser sees the text up to the first NUL

  VXParsedUrl url(c);
  std::string plain = url.composePlain();
  std::string encoded = url.composeEncoded();
  VXParsedUrl again(plain.c_str());
  (void)again.composeEncoded();
  VXFilePath path;
  VXStatus st = url.toFilePath(path, VX_TEXT_UTF8);
  if (st != VX_OK && st != VX_ERR_URL_NOT_FILE) std::abort();
  if (st == VX_OK) {
    VXParsedUrl fromPath(path);
    (void)fromPath.composePlain();
    (void)path.parent();
    (void)path.replaceExtension("tfw");
  }
  (void)url.queryParamValue("img");
  (void)findQueryParam(url.queryParams(), "CAT", false);

  // The same text as a path, and through the strict UTF conversions: a
  // text that converts to UTF-16 completely comes back unchanged.
  VXFilePath asPath(c, VX_TEXT_UTF8);
  (void)asPath.parent();
  (void)asPath.fileName();
  (void)asPath.extension();
  (void)asPath.replaceExtension(nullptr);
  (void)asPath.isAbsolute();
  (void)isValidPath(asPath);
  char16_t* wide = utf8ToUtf16(c);
  char* back = utf16ToUtf8(wide);
  if (!wide || !back) std::abort();
  if (std::strlen(back) > text.size()) std::abort();
  if (std::strncmp(back, c, std::strlen(back)) != 0) std::abort();
  std::free(wide);
  std::free(back);

  std::string decoded = percentDecode(c);
  std::string enc = percentEncode(c);
  if (percentDecode(enc.c_str()) != std::string(c)) std::abort();
  if (percentDecodeAddress(enc.c_str()) != std::string(c)) std::abort();
  (void)decoded;
  return 0;
}
