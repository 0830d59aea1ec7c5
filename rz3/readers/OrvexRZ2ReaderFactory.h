#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class OrvexSingleImageReaderBase;
class VXIImageStageManager;
class VXIOStreamInf;

// The one place where the wavelet stage managers get their second-generation
// (RZ2) readers. The RZ2 codec sits above this library, so it installs its
// makers here when it starts; until it has, every request answers
// kRZ2ReadersUnavailable and the caller reports that status.
class OrvexRZ2ReaderFactory {
 public:
  static constexpr VXStatus kRZ2ReadersUnavailable = VX_ERR_NOT_IN_MODE;

  // Opens an RZ2 file (whole, or embedded in a container) on stream; with
  // ownsStream the reader deletes the stream when it is destroyed (also when
  // the open fails). On success *reader holds one reference for the caller.
  using FileReaderMaker = VXStatus (*)(VXIImageStageManager* manager, VXIOStreamInf* stream, bool ownsStream,
                                       VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                       int32_t streamUsageHint, OrvexSingleImageReaderBase** reader);
  // Opens an RZ2 stream from the image server's first reply.
  using StreamReaderMaker = VXStatus (*)(VXIImageStageManager* manager, VXIOStreamInf* reply,
                                         VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                         int32_t streamUsageHint, int32_t cacheEntries,
                                         int64_t cacheByteLimit, OrvexSingleImageReaderBase** reader);

  // Installed once at start-up, before any reader is opened; null removes.
  static void setFileReaderMaker(FileReaderMaker maker) noexcept;
  static void setStreamReaderMaker(StreamReaderMaker maker) noexcept;

  // *reader := null, then the installed maker's answer, or
  // kRZ2ReadersUnavailable without one (an owned stream is then deleted).
  static VXStatus createFileReader(VXIImageStageManager* manager, VXIOStreamInf* stream, bool ownsStream,
                                   VXIOStreamInf* worldFile, int32_t memoryUsageHint, int32_t streamUsageHint,
                                   OrvexSingleImageReaderBase** reader);
  static VXStatus createStreamReader(VXIImageStageManager* manager, VXIOStreamInf* reply,
                                     VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                     int32_t streamUsageHint, int32_t cacheEntries, int64_t cacheByteLimit,
                                     OrvexSingleImageReaderBase** reader);
};

}  // namespace Vantrel
