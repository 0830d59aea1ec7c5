#include "sources/formats/TiffStreamClient.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "sources/formats/JpegDamage.h"

namespace Vantrel {

namespace {

TiffStreamClient& self(void* p) { return *static_cast<TiffStreamClient*>(p); }

// Transfers go through 32-bit stream calls; larger requests are split.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

// libtiff's JPEG codecs pass libjpeg's warnings on formatted, under these
// module names (the new codec's, the old-style one's).
constexpr const char* kJpegModules[] = {"JPEGLib", "LibJpeg"};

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
  // A block holds one scan for its rows: bytes left before a restart marker
  // or its end-of-image marker mean the codes before them were not the ones
  // written. The old-style codec puts libjpeg's stream together itself from
  // the file's pieces and ends it with a marker of its own after whatever
  // the file left there: only its other warnings count.
  return isJpegDamageText(text, std::strcmp(module, kJpegModules[0]) == 0);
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
