#include "sources/formats/JpegDamage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which messages exist (the
// arithmetic decoder's among them).
#include <jerror.h>

namespace Vantrel {

namespace {

// After these libjpeg fills in what it could not decode.
constexpr int kDamageCodes[] = {JWRN_JPEG_EOF, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE,
                                JWRN_MUST_RESYNC};

bool followsScanData(int marker) {
  return (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7) || marker == JPEG_EOI;
}

// libjpeg's own text for a message, as its standard error manager has it.
std::string messageText(int code) {
  jpeg_error_mgr mgr{};
  jpeg_std_error(&mgr);
  const char* text = code >= 0 && code <= mgr.last_jpeg_message ? mgr.jpeg_message_table[code] : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

// The damage codes' texts up to their first conversion, so that they match
// whatever libjpeg formats.
const std::vector<std::string>& damageTextPrefixes() {
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> out;
    for (int code : kDamageCodes) {
      const std::string text = messageText(code);
      const size_t conversion = text.find('%');
      if (!text.empty()) out.push_back(conversion != std::string::npos ? text.substr(0, conversion) : text);
    }
    return out;
  }();
  return prefixes;
}

// The extraneous-bytes warning read back with libjpeg's text as the
// pattern: the marker it names, or -1 when text is not that warning.
int extraneousMarker(const char* text) {
  static const std::string pattern = messageText(JWRN_EXTRANEOUS_DATA);
  const size_t literal = pattern.find('%');
  if (pattern.empty() || literal == std::string::npos || literal == 0) return -1;
  const char* at = std::strstr(text, pattern.substr(0, literal).c_str());
  unsigned bytes = 0, marker = 0;
  // The pattern's conversions are an unsigned count and a hexadecimal marker.
  if (at == nullptr || std::sscanf(at, pattern.c_str(), &bytes, &marker) != 2 || marker > 0xFF) return -1;
  return int(marker);
}

}  // namespace

bool isJpegDamageWarning(int msgCode, int marker, bool afterScan) {
  if (msgCode == JWRN_EXTRANEOUS_DATA) return afterScan || followsScanData(marker);
  for (int code : kDamageCodes)
    if (msgCode == code) return true;
  return false;
}

bool isJpegDamageText(const char* text, bool countExtraneous) {
  if (text == nullptr) return false;
  for (const std::string& damage : damageTextPrefixes())
    if (std::strstr(text, damage.c_str()) != nullptr) return true;
  if (!countExtraneous) return false;
  const int marker = extraneousMarker(text);
  return marker >= 0 && isJpegDamageWarning(JWRN_EXTRANEOUS_DATA, marker, false);
}

}  // namespace Vantrel
