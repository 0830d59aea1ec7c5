/*
 * Holds the two RZ2 reader makers that the codec installs and forwards each create request to the
 * installed one. Each request first sets *reader to null, so the caller sees null on every
 * failure. When no maker is set, the request answers kRZ2ReadersUnavailable.
 */
#include "rz3/readers/OrvexRZ2ReaderFactory.h"

#include <atomic>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

namespace {
// Atomic, so a maker stored on one thread and loaded on another is read whole. Each create loads
// it once and calls that value, even if the maker is replaced meanwhile.
std::atomic<OrvexRZ2ReaderFactory::FileReaderMaker> g_fileMaker{nullptr};
std::atomic<OrvexRZ2ReaderFactory::StreamReaderMaker> g_streamMaker{nullptr};
}  // namespace

void OrvexRZ2ReaderFactory::setFileReaderMaker(FileReaderMaker maker) noexcept { g_fileMaker.store(maker); }

void OrvexRZ2ReaderFactory::setStreamReaderMaker(StreamReaderMaker maker) noexcept {
  g_streamMaker.store(maker);
}

VXStatus OrvexRZ2ReaderFactory::createFileReader(VXIImageStageManager* manager, VXIOStreamInf* stream,
                                                 bool ownsStream, VXIOStreamInf* worldFile,
                                                 int32_t memoryUsageHint, int32_t streamUsageHint,
                                                 OrvexSingleImageReaderBase** reader) {
  if (reader == nullptr) return VX_ERR_NULL_ARG;
  *reader = nullptr;
  const FileReaderMaker maker = g_fileMaker.load();
  if (maker == nullptr) {
    // With ownsStream the maker would have taken the stream, so here it is deleted instead. The
    // caller's ownership rule stays the same either way.
    if (ownsStream) delete stream;
    return kRZ2ReadersUnavailable;
  }
  return maker(manager, stream, ownsStream, worldFile, memoryUsageHint, streamUsageHint, reader);
}

VXStatus OrvexRZ2ReaderFactory::createStreamReader(VXIImageStageManager* manager, VXIOStreamInf* reply,
                                                   VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                                   int32_t streamUsageHint, int32_t cacheEntries,
                                                   int64_t cacheByteLimit,
                                                   OrvexSingleImageReaderBase** reader) {
  if (reader == nullptr) return VX_ERR_NULL_ARG;
  *reader = nullptr;
  const StreamReaderMaker maker = g_streamMaker.load();
  // The reply is never owned here, so nothing is deleted when no maker is installed.
  if (maker == nullptr) return kRZ2ReadersUnavailable;
  return maker(manager, reply, worldFile, memoryUsageHint, streamUsageHint, cacheEntries, cacheByteLimit,
               reader);
}

}  // namespace Vantrel
