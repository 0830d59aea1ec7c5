#include "sources/formats/TiffStreamClient.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"

namespace Vantrel {

namespace {

TiffStreamClient& self(void* p) { return *static_cast<TiffStreamClient*>(p); }

// Transfers go through 32-bit stream calls; larger requests are split.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

// libtiff's JPEG codecs pass libjpeg's warnings on formatted, under these
// module names (the new codec's, the old-style one's).
constexpr const char* kJpegModules[] = {"JPEGLib", "LibJpeg"};

// The texts of libjpeg's warnings after which it fills in what it could not
// decode (zero coefficients, the rows after a cut): the same warnings that
// fail a JPEG file's reads. Taken from the library's own message table, up
// to the first conversion, so that they match whatever libjpeg formats.
const std::array<std::string, 5>& jpegDamageTexts() {
  static const std::array<std::string, 5> texts = [] {
    jpeg_error_mgr mgr{};
    jpeg_std_error(&mgr);
    const int codes[] = {JWRN_JPEG_EOF, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE,
                         JWRN_MUST_RESYNC};
    std::array<std::string, 5> out;
    for (size_t i = 0; i < out.size(); ++i) {
      const char* text = codes[i] <= mgr.last_jpeg_message ? mgr.jpeg_message_table[codes[i]] : nullptr;
      if (text == nullptr) continue;
      const char* conversion = std::strchr(text, '%');
      out[i] = conversion != nullptr ? std::string(text, conversion) : std::string(text);
    }
    return out;
  }();
  return texts;
}

// libjpeg's "extraneous bytes before marker" warning, read back with the
// library's own text as the pattern, naming the end-of-image marker.
bool isExtraneousBeforeEnd(const char* text) {
  static const std::string pattern = [] {
    jpeg_error_mgr mgr{};
    jpeg_std_error(&mgr);
    return JWRN_EXTRANEOUS_DATA <= mgr.last_jpeg_message
               ? std::string(mgr.jpeg_message_table[JWRN_EXTRANEOUS_DATA])
               : std::string();
  }();
  if (pattern.empty()) return false;
  unsigned bytes = 0, marker = 0;
  // The pattern's conversions are an unsigned count and a hexadecimal marker.
  return std::sscanf(text, pattern.c_str(), &bytes, &marker) == 2 && marker == JPEG_EOI;
}

bool isDamageWarning(const char* module, const char* fmt, va_list ap) {
  if (module == nullptr || fmt == nullptr) return false;
  // PackBits' only warning: a run longer than what is left of the row,
  // whose bytes it drops (the rest of the strip is then out of step).
  if (std::strcmp(module, "PackBitsDecode") == 0) return std::strncmp(fmt, "Discarding", 10) == 0;
  if (std::none_of(std::begin(kJpegModules), std::end(kJpegModules),
                   [module](const char* m) { return std::strcmp(module, m) == 0; }))
    return false;
  char text[JMSG_LENGTH_MAX];
  std::vsnprintf(text, sizeof text, fmt, ap);
  for (const std::string& damage : jpegDamageTexts())
    if (!damage.empty() && std::strncmp(text, damage.c_str(), damage.size()) == 0) return true;
  // A block holds one scan for its rows and nothing after it: bytes left
  // between the last row's data and the end-of-image marker mean the codes
  // before them were not the ones written (zeroed bytes read as valid
  // codes, say). Extraneous bytes before any other marker change no sample.
  return std::strcmp(module, kJpegModules[0]) == 0 && isExtraneousBeforeEnd(text);
}

}  // namespace

int TiffStreamClient::onError(TIFF*, void* p, const char*, const char*, va_list) {
  self(p).m_pending = self(p).m_errorStatus;
  return 1;  // handled: libtiff's process-wide handler is not called
}

int TiffStreamClient::onWarning(TIFF*, void* p, const char* module, const char* fmt, va_list ap) {
  if (isDamageWarning(module, fmt, ap)) self(p).m_damageWarned = true;
  return 1;  // handled: nothing is printed
}

tmsize_t TiffStreamClient::readProc(thandle_t p, void* buffer, tmsize_t size) {
  VXIOStreamInf* s = self(p).m_stream;
  if (s == nullptr || size < 0) return -1;
  int64_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < size) {
    const uint32_t want = uint32_t(std::min(size - done, kMaxTransfer));
    const uint32_t got = s->read(out + done, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

tmsize_t TiffStreamClient::writeProc(thandle_t p, void* buffer, tmsize_t size) {
  TiffStreamClient& c = self(p);
  if (c.m_readOnly || c.m_stream == nullptr || size < 0) return 0;
  int64_t done = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (done < size) {
    const uint32_t want = uint32_t(std::min(size - done, kMaxTransfer));
    const uint32_t put = c.m_stream->write(in + done, want);
    done += put;
    if (put < want) {
      c.m_ioFailed = true;
      break;
    }
  }
  return done;
}

toff_t TiffStreamClient::seekProc(thandle_t p, toff_t offset, int whence) {
  TiffStreamClient& c = self(p);
  VXIOStreamInf* s = c.m_stream;
  if (s == nullptr) return uint64_t(-1);
  const int origin = whence == SEEK_SET ? VX_SEEK_BEGIN : whence == SEEK_CUR ? VX_SEEK_CURRENT : VX_SEEK_END;
  // libtiff does not always look at a failed seek's result: on a full disk
  // it has gone on to write the directory at offset 0, over the header. The
  // failure is kept so that the handle's owner sees it.
  const int64_t at = s->seek(int64_t(offset), origin) == VX_OK ? s->tell() : -1;
  if (at < 0) {
    c.m_ioFailed = true;
    return uint64_t(-1);
  }
  return uint64_t(at);
}

int TiffStreamClient::closeProc(thandle_t p) {
  TiffStreamClient& c = self(p);
  if (!c.m_closesStream || c.m_stream == nullptr || !c.m_stream->isOpen()) return 0;
  // A write stream whose error state is set lost bytes at some earlier call
  // (a flush inside a seek, say) even if every call since succeeded; after
  // the close nobody can ask any more.
  if (!c.m_readOnly && c.m_stream->lastError() != 0) c.m_ioFailed = true;
  const VXStatus st = c.m_stream->close();
  if (st != VX_OK && c.m_closeStatus == VX_OK) c.m_closeStatus = st;
  return st == VX_OK ? 0 : -1;
}

toff_t TiffStreamClient::sizeProc(thandle_t p) {
  VXIOStreamInf* s = self(p).m_stream;
  const int64_t size = s != nullptr ? streamSize(s) : -1;
  return size < 0 ? uint64_t(-1) : uint64_t(size);
}

int TiffStreamClient::mapProc(thandle_t, void**, toff_t*) { return 0; }

void TiffStreamClient::unmapProc(thandle_t, void*, toff_t) {}

TIFF* TiffStreamClient::open(const char* name, const char* mode, uint64_t maxSingleAlloc) {
  static std::once_flag registered;
  std::call_once(registered, [] { XTIFFInitialize(); });
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffStreamClient::onError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffStreamClient::onWarning, this);
  if (maxSingleAlloc > 0)
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<uint64_t>(maxSingleAlloc, INT64_MAX)));
  TIFF* tif = TIFFClientOpenExt(name != nullptr ? name : "stream", mode, this, &TiffStreamClient::readProc,
                                &TiffStreamClient::writeProc, &TiffStreamClient::seekProc,
                                &TiffStreamClient::closeProc, &TiffStreamClient::sizeProc,
                                &TiffStreamClient::mapProc, &TiffStreamClient::unmapProc, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

}  // namespace Vantrel
