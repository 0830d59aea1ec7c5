// Fuzz harness for the URL parser, the path/URL conversions and the
// percent-coding helpers. Besides crashes it checks two invariants: decoding
// an encoded text gives the text back, and every parsed URL composes and
// converts without failing in unexpected ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/base/VXFilePath.h"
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

  std::string decoded = percentDecode(c);
  std::string enc = percentEncode(c);
  if (percentDecode(enc.c_str()) != std::string(c)) std::abort();
  (void)decoded;
  return 0;
}
