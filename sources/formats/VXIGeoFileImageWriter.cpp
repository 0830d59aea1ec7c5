#include "sources/formats/VXIGeoFileImageWriter.h"

#include <cerrno>
#include <new>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

VXIGeoFileImageWriter::VXIGeoFileImageWriter(bool supportsStream) : m_supportsStream(supportsStream) {}

VXIGeoFileImageWriter::~VXIGeoFileImageWriter() {
  // A write that never reached writeEnd or abort: its file is partial, and
  // the target's destructor deletes it.
  if (m_ownsStream && m_stream != nullptr) (void)closeAndDelete(m_stream);  // the file goes next either way
}

VXStatus VXIGeoFileImageWriter::setOutputFileSpec(const char* pathText) {
  VXFilePath path(pathText, VX_TEXT_ANSI);
  if (pathText != nullptr && path.text() == nullptr) return VX_ERR_NO_MEMORY;
  return setOutputFileSpec(path);
}

VXStatus VXIGeoFileImageWriter::setOutputFileSpec(const VXFilePath& path) {
  if (!m_ownsStream) m_stream = nullptr;  // borrowed: forgotten, not closed
  m_ownsStream = true;
  try {
    m_fileSpec = std::make_unique<VXFilePath>(path);
  } catch (const std::bad_alloc&) {
    m_fileSpec.reset();
    return VX_ERR_NO_MEMORY;
  } catch (const VXUtilException& e) {
    m_fileSpec.reset();
    return e.getCode();
  }
  return VX_OK;
}

VXStatus VXIGeoFileImageWriter::setOutputStream(VXIOStreamInf* stream) {
  if (!m_supportsStream) return VX_ERR_WRITER_NO_STREAM;
  if (m_ownsStream && m_stream != nullptr) (void)closeAndDelete(m_stream);  // an unfinished file of ours
  m_target.discard();
  m_stream = stream;
  m_ownsStream = false;
  m_fileSpec.reset();
  return VX_OK;
}

VXStatus VXIGeoFileImageWriter::writeBegin(const VXIScene& scene) {
  m_scene = scene;
  m_target.discard();
  m_failure = VXWriteFailure{};
  if (m_ownsStream && m_supportsStream) {
    if (!m_fileSpec || m_fileSpec->isEmpty()) return VX_ERR_WRITER_NO_OUTPUT;
    if (m_stream != nullptr) (void)closeAndDelete(m_stream);  // left by an earlier write; its file is gone
    // Known now rather than after the whole image was encoded.
    if (const VXIGeoCoord* geo = worldFileGeo()) {
      // A number past the largest double has no text that reads back.
      if (!geo->getGeoCoordAtScene(scene).isFinite()) return VX_ERR_GEOREFERENCE_VALUE;
      const VXStatus named = statusOfCall([&] {
        VXFilePath world;
        const VXStatus status = VXIGeoCoord::worldFilePath(*m_fileSpec, true, world);
        const int refused = status == VX_OK ? VXFileTarget::refusal(world) : 0;
        if (refused == 0) return status;
        noteFailure(refused, &world);
        return VX_ERR_WORLD_FILE_WRITE;
      });
      if (named != VX_OK) return named;
    }
    if (!m_target.begin(*m_fileSpec)) {
      noteFailure(m_target.error());
      return VX_ERR_WRITER_OPEN;
    }
    // "x": the temporary name must be new, never an existing file or link.
    errno = 0;
    VXIOStreamInf* file = openOutputStream(m_target.writePath(), m_target.inPlace() ? "wb" : "wbx");
    if (file == nullptr) {
      noteFailure(errno);
      m_target.forget();
      return VX_ERR_WRITER_OPEN;
    }
    m_stream = file;
  }
  return (m_stream != nullptr || m_fileSpec) ? VX_OK : VX_ERR_WRITER_NO_OUTPUT;
}

const VXIGeoCoord* VXIGeoFileImageWriter::worldFileGeo() {
  if (!m_worldFile || !m_fileSpec || !m_ownsStream) return nullptr;
  VXIImageStage* source = getImage();
  return source != nullptr ? source->getGeoCoord() : nullptr;
}

VXIOStreamInf* VXIGeoFileImageWriter::openOutputStream(const VXFilePath& path, const char* mode) {
  return openFileStream(path, mode);
}

void VXIGeoFileImageWriter::noteFailure(int error, const VXFilePath* file) {
  if (error == 0 || m_failure.error != 0) return;
  if (file == nullptr) file = m_fileSpec.get();
  try {
    m_failure.path = file != nullptr && file->text() != nullptr ? file->text() : "";
  } catch (const std::bad_alloc&) {
    m_failure.path.clear();  // the cause alone is still worth telling
  }
  m_failure.error = error;
}

void VXIGeoFileImageWriter::noteWorldFailure(int error) {
  if (error == 0 || !m_fileSpec) return;
  (void)statusOfCall([&] {  // without its name the cause is kept under the output's
    VXFilePath world;
    const bool named = VXIGeoCoord::worldFilePath(*m_fileSpec, true, world) == VX_OK;
    noteFailure(error, named ? &world : nullptr);
    return VX_OK;
  });
}

int VXIGeoFileImageWriter::streamError() const {
  // Only the file streams opened here have a system error to tell (a test
  // may wrap them in a stream of its own).
  const auto* file = dynamic_cast<const VXIOFileStream*>(m_stream);
  return m_ownsStream && file != nullptr ? file->systemError() : 0;
}

VXWriteFailure VXIGeoFileImageWriter::writeFailure() const {
  VXWriteFailure failure;
  try {
    failure = m_failure;
    if (failure.path.empty() && m_fileSpec && m_fileSpec->text() != nullptr)
      failure.path = m_fileSpec->text();
  } catch (const std::bad_alloc&) {
    failure.path.clear();
  }
  return failure;
}

VXStatus VXIGeoFileImageWriter::closeOwnedStream() {
  if (!m_ownsStream || m_stream == nullptr) return VX_OK;
  // A stream's error state outlives the call that failed: a flush that a
  // seek made on a full disk loses bytes while the seek's caller may go on
  // and every later call succeeds. Such a file is incomplete even when the
  // close succeeds. (A stream that a format library closed already has no
  // state left to ask; the library's client reports for it.)
  const bool lostBytes = m_stream->isOpen() && m_stream->lastError() != 0;
  const VXStatus closed = m_stream->close();
  // Also when a format library closed the stream over a failed write: the
  // stream keeps the system's reason.
  noteFailure(streamError());
  delete m_stream;
  m_stream = nullptr;
  if (closed != VX_OK) return writeFailureStatus(closed);
  return lostBytes ? writeFailureStatus(VX_ERR_FAILURE) : VX_OK;
}

VXStatus VXIGeoFileImageWriter::writeEnd() {
  if (m_ownsStream && m_stream != nullptr) {
    const VXStatus closed = closeOwnedStream();
    if (closed != VX_OK) {
      (void)abort();  // removes the partial file; its own result is always 0
      return closed;
    }
  }
  if (!m_inWrite) return commitOutput();
  return VX_OK;
}

VXStatus VXIGeoFileImageWriter::abort() {
  if (m_ownsStream && m_stream != nullptr) {
    // A format that met a failed write (or a library that closed the
    // stream over one) left the system's reason in the stream.
    noteFailure(streamError());
    (void)closeAndDelete(m_stream);  // the file goes next
  }
  m_target.discard();
  return VX_OK;
}

VXStatus VXIGeoFileImageWriter::write(const VXIScene& scene) {
  m_inWrite = true;
  VXStatus status = VX_OK;
  try {
    status = VXIImageWriter::write(scene);
  } catch (const VXUtilException& e) {
    status = e.getCode();
  } catch (const std::bad_alloc&) {
    status = VX_ERR_NO_MEMORY;
  } catch (...) {
    status = VX_ERR_FAILURE;
  }
  m_inWrite = false;
  if (status != VX_OK) {
    // Whatever path failed, nothing of this write may stay behind.
    (void)abort();  // always 0
    return status;
  }
  return commitOutput();
}

VXStatus VXIGeoFileImageWriter::finishOwnWrite(VXStatus status) {
  m_inWrite = false;
  if (status != VX_OK) {
    (void)abort();  // always 0
    return status;
  }
  return commitOutput();
}

VXStatus VXIGeoFileImageWriter::commitOutput() {
  if (!m_target.active()) return VX_OK;
  if (m_stream != nullptr && m_ownsStream) {
    const VXStatus closed = closeOwnedStream();
    if (closed != VX_OK) {
      (void)abort();  // removes the temporary file
      return closed;
    }
  }
  // The world file first, under its temporary name: when it cannot be
  // written, the old image keeps its old world file.
  VXFileTarget world;
  if (const VXIGeoCoord* geo = worldFileGeo()) {
    const VXStatus staged = statusOfCall(
        [&] { return geo->getGeoCoordAtScene(m_scene).stageWorldFile(*m_fileSpec, true, world); });
    if (staged != VX_OK) {
      noteWorldFailure(world.error());
      (void)abort();  // always 0
      return staged;
    }
  }
  if (!m_target.commit()) {
    noteFailure(m_target.error());
    return VX_ERR_WRITER_OPEN;  // the world file's temporary goes with `world`
  }
  if (world.active() && !world.commit()) {
    noteWorldFailure(world.error());
    // Rare (the name changed since it was looked at): the new image would
    // stand beside the old world file, which places it where the old image
    // was. A stale world file goes; a link is left alone.
    (void)statusOfCall([&] {  // best effort; the failure is reported either way
      VXFilePath name;
      if (VXIGeoCoord::worldFilePath(*m_fileSpec, true, name) == VX_OK && !VXFileTarget::refuses(name))
        (void)deleteFile(name);  // a failed deletion changes nothing of what is reported
      return VX_OK;
    });
    return VX_ERR_WORLD_FILE_WRITE;
  }
  return VX_OK;
}

}  // namespace Vantrel
