#include "foundation/base/VXIOStreamUtils.h"

#include <cerrno>
#include <memory>
#include <new>

#include "foundation/base/VXIOSubStream.h"

namespace Vantrel {

namespace {

constexpr uint32_t kDefaultMemoryStreamSize = 4096;
constexpr float kDefaultGrowthFactor = 1.6f;
// The C run time's error numbers for a resource that is temporarily
// unavailable and for an interrupted call: a write is worth repeating.
constexpr int kErrTryAgain = 11;
constexpr int kErrInterrupted = 4;
// Repeats of a write that makes no progress before the copy gives up.
constexpr int kMaxStalledWrites = 1000;

VXStatus sourceFailure(VXIOStreamInf* source) {
  int err = source->lastError();
  return err != 0 ? VXStatus(err) : VX_ERR_FAILURE;
}

}  // namespace

VXIOFileStream* openFileStream(const VXFilePath& path, const char* mode) {
  std::unique_ptr<VXIOFileStream> s(new (std::nothrow) VXIOFileStream);
  if (!s) return nullptr;
  if (s->init(path, mode) != VX_OK) return nullptr;
  if (s->open() != VX_OK) {
    const int error = s->systemError();
    s.reset();
    errno = error;  // the open's, whatever freeing the stream did
    return nullptr;
  }
  return s.release();
}

VXIODynamicMemStream* newMemoryStream() {
  std::unique_ptr<VXIODynamicMemStream> s(new (std::nothrow) VXIODynamicMemStream);
  if (!s) return nullptr;
  if (s->initWithGrowth(kDefaultMemoryStreamSize, kDefaultGrowthFactor) != VX_OK || s->open() != VX_OK)
    return nullptr;
  return s.release();
}

VXIOStreamInf* cloneAtPosition(VXIOStreamInf* stream) {
  if (!stream) return nullptr;
  if (!stream->isOpen()) return stream->clone();
  int64_t pos = stream->tell();
  if (pos < 0) return nullptr;
  std::unique_ptr<VXIOStreamInf> copy(stream->clone());
  if (!copy) return nullptr;
  if (copy->open() != VX_OK || copy->seek(pos, VX_SEEK_BEGIN) != VX_OK) return nullptr;
  return copy.release();
}

namespace {

// The file stream under a chain of windows, or null.
const VXIOFileStream* fileUnder(VXIOStreamInf* stream) {
  // A window's parent may be a window again; the chain ends at a stream
  // that has no parent.
  while (auto* sub = dynamic_cast<VXIOSubStream*>(stream)) stream = sub->parent();
  return dynamic_cast<const VXIOFileStream*>(stream);
}

}  // namespace

VXStatus checkFileUnchanged(VXIOStreamInf* stream) {
  const VXIOFileStream* file = fileUnder(stream);
  return file != nullptr ? file->checkUnchanged() : VX_OK;
}

VXStatus checkFileStillAtPath(VXIOStreamInf* stream) {
  const VXIOFileStream* file = fileUnder(stream);
  return file != nullptr ? file->checkStillAtPath() : VX_OK;
}

VXStatus closeAndDelete(VXIOStreamInf*& stream) {
  if (!stream) return VX_OK;
  VXStatus st = stream->close();
  delete stream;
  stream = nullptr;
  return st;
}

VXStatus copyStream(VXIOStreamInf* target, VXIOStreamInf* source) {
  if (!target || !source) return VX_ERR_NULL_ARG;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[VX_STREAM_COPY_BLOCK]);
  if (!block) return VX_ERR_NO_MEMORY;
  for (;;) {
    uint32_t got = source->read(block.get(), VX_STREAM_COPY_BLOCK);
    if (got > 0 && target->write(block.get(), got) != got) return VX_ERR_FAILURE;
    if (got < VX_STREAM_COPY_BLOCK) {
      // A short read is the end only when the source says so.
      return source->atEnd() ? VX_OK : sourceFailure(source);
    }
  }
}

VXStatus copyStreamBytes(VXIOStreamInf* target, VXIOStreamInf* source, uint64_t count) {
  if (count == 0) return VX_OK;
  if (!target || !source) return VX_ERR_NULL_ARG;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[VX_STREAM_COPY_BLOCK]);
  if (!block) return VX_ERR_NO_MEMORY;
  uint64_t copied = 0;
  while (copied < count) {
    uint64_t remaining = count - copied;
    uint32_t want =
        remaining < VX_STREAM_COPY_BLOCK ? static_cast<uint32_t>(remaining) : VX_STREAM_COPY_BLOCK;
    uint32_t got = source->read(block.get(), want);
    if (got < want && !source->atEnd()) return sourceFailure(source);
    if (got == 0) return VX_ERR_FAILURE;  // the source ended before count bytes
    uint32_t written = 0;
    int stalled = 0;
    while (written < got) {
      uint32_t put = target->write(block.get() + written, got - written);
      written += put;
      if (written == got) break;
      int err = target->lastError();
      if (err != kErrTryAgain && err != kErrInterrupted) return err != 0 ? VXStatus(err) : VX_ERR_FAILURE;
      stalled = put == 0 ? stalled + 1 : 0;
      if (stalled >= kMaxStalledWrites) return err;
    }
    copied += got;
    if (got < want) return VX_ERR_FAILURE;  // short at the source's end
  }
  return VX_OK;
}

int64_t streamSize(VXIOStreamInf* stream) {
  if (!stream) return -1;
  int64_t here = stream->tell();
  if (here < 0) return -1;
  if (stream->seek(0, VX_SEEK_END) != VX_OK) return -1;
  int64_t size = stream->tell();
  if (stream->seek(here, VX_SEEK_BEGIN) != VX_OK) return -1;
  return size;
}

}  // namespace Vantrel
