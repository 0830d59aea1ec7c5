#include "sources/formats/VXIGeoFileImageWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

namespace {

// Distinguishes the temporary files of writers running at once in one
// process; the process id separates processes.
std::atomic<unsigned> g_tempCounter{0};

// What the output path names now, seen before the write starts.
enum class TargetKind {
  kRegularOrNew,  // written under a temporary name and renamed over the path
  kSpecial,       // a device or a pipe: written in place, never renamed over or deleted
  kLink,          // a symbolic link to a regular file or to nothing: refused
};

TargetKind targetKind(const VXFilePath& path) {
  const char* sys = path.systemPath();
  struct stat st {};
  if (sys == nullptr || ::lstat(sys, &st) != 0) return TargetKind::kRegularOrNew;
  if (S_ISLNK(st.st_mode)) {
    // The rename would put a regular file in the link's place, and whoever
    // made the link meant the bytes to go elsewhere. A link to a device
    // (/dev/stdout) only passes the bytes on and stays as it is.
    struct stat target {};
    const bool special = ::stat(sys, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
    return special ? TargetKind::kSpecial : TargetKind::kLink;
  }
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? TargetKind::kRegularOrNew : TargetKind::kSpecial;
}

// Gives the new file the permission bits of the file it replaces, so that a
// saved-over file stays as readable (or as private) as it was. 0 when there
// is no old file or its bits were copied.
int keepPermissions(const VXFilePath& from, const VXFilePath& to) {
  struct stat st {};
  if (::stat(from.systemPath(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return ::chmod(to.systemPath(), st.st_mode & 0777);
}

}  // namespace

VXIGeoFileImageWriter::VXIGeoFileImageWriter(bool supportsStream) : m_supportsStream(supportsStream) {}

VXIGeoFileImageWriter::~VXIGeoFileImageWriter() {
  if (m_ownsStream && m_stream != nullptr) {
    // A write that never reached writeEnd or abort: its file is partial.
    (void)closeAndDelete(m_stream);                               // the file is deleted next either way
    if (m_tempPath && !m_inPlace) (void)deleteFile(*m_tempPath);  // best effort clean-up
  }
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
  if (m_ownsStream && m_stream != nullptr) {
    (void)closeAndDelete(m_stream);                               // an unfinished file of ours; removed below
    if (m_tempPath && !m_inPlace) (void)deleteFile(*m_tempPath);  // best effort clean-up
  }
  m_stream = stream;
  m_ownsStream = false;
  m_fileSpec.reset();
  m_tempPath.reset();
  return VX_OK;
}

VXStatus VXIGeoFileImageWriter::writeBegin(const VXIScene& scene) {
  m_scene = scene;
  m_pendingCommit = false;
  if (m_ownsStream && m_supportsStream) {
    if (!m_fileSpec || m_fileSpec->isEmpty()) return VX_ERR_WRITER_NO_OUTPUT;
    if (m_stream != nullptr) (void)closeAndDelete(m_stream);  // left by an earlier write; its file is gone
    const TargetKind target = targetKind(*m_fileSpec);
    if (target == TargetKind::kLink) return VX_ERR_WRITER_OPEN;
    try {
      m_inPlace = target == TargetKind::kSpecial;
      if (m_inPlace) {
        m_tempPath = std::make_unique<VXFilePath>(*m_fileSpec);
      } else {
        const std::string name = std::string(m_fileSpec->text()) + ".~vx" + std::to_string(::getpid()) + "-" +
                                 std::to_string(g_tempCounter.fetch_add(1));
        m_tempPath = std::make_unique<VXFilePath>(name.c_str(), VX_TEXT_UTF8);
      }
    } catch (...) {
      m_tempPath.reset();
      return VX_ERR_NO_MEMORY;
    }
    // "x": the temporary name must be new, never an existing file or link.
    VXIOStreamInf* file = openOutputStream(*m_tempPath, m_inPlace ? "wb" : "wbx");
    if (file == nullptr) {
      m_tempPath.reset();
      return VX_ERR_WRITER_OPEN;
    }
    m_stream = file;
    m_pendingCommit = true;
  }
  return (m_stream != nullptr || m_fileSpec) ? VX_OK : VX_ERR_WRITER_NO_OUTPUT;
}

VXIOStreamInf* VXIGeoFileImageWriter::openOutputStream(const VXFilePath& path, const char* mode) {
  return openFileStream(path, mode);
}

VXStatus VXIGeoFileImageWriter::closeOwnedStream() {
  if (!m_ownsStream || m_stream == nullptr) return VX_OK;
  // A stream's error state outlives the call that failed: a flush that a
  // seek made on a full disk loses bytes while the seek's caller may go on
  // and every later call succeeds. Such a file is incomplete even when the
  // close succeeds. (A stream that a format library closed already has no
  // state left to ask; the library's client reports for it.)
  const bool lostBytes = m_stream->isOpen() && m_stream->lastError() != 0;
  const VXStatus closed = closeAndDelete(m_stream);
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
  if (m_ownsStream && m_stream != nullptr) (void)closeAndDelete(m_stream);  // the file goes next
  if (m_tempPath && !m_inPlace && m_pendingCommit)
    (void)deleteFile(*m_tempPath);  // a failed deletion is ignored
  m_pendingCommit = false;
  m_tempPath.reset();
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
  if (!m_pendingCommit) return VX_OK;
  m_pendingCommit = false;
  if (m_stream != nullptr && m_ownsStream) {
    const VXStatus closed = closeOwnedStream();
    if (closed != VX_OK) {
      m_pendingCommit = true;
      (void)abort();  // removes the temporary file
      return closed;
    }
  }
  if (!m_inPlace && m_tempPath && m_fileSpec) {
    // The path is looked at again: a link put there since writeBegin would
    // be replaced by the rename.
    if (targetKind(*m_fileSpec) == TargetKind::kLink || keepPermissions(*m_fileSpec, *m_tempPath) != 0 ||
        std::rename(m_tempPath->systemPath(), m_fileSpec->systemPath()) != 0) {
      (void)deleteFile(*m_tempPath);  // the old file stays as it was
      m_tempPath.reset();
      return VX_ERR_WRITER_OPEN;
    }
  }
  m_tempPath.reset();
  if (!m_worldFile || !m_fileSpec) return VX_OK;
  VXIImageStage* source = getImage();
  const VXIGeoCoord* geo = source != nullptr ? source->getGeoCoord() : nullptr;
  if (geo == nullptr) return VX_OK;
  const VXIGeoCoord atScene = geo->getGeoCoordAtScene(m_scene);
  const VXStatus status = atScene.writeWorldFile(*m_fileSpec, true);
  if (status != VX_OK) {
    // A half-written world file would misplace the image; remove it.
    char ext[4] = {};
    if (VXIGeoCoord::getWorldFileExtension(*m_fileSpec, ext) == VX_OK) {
      try {
        (void)deleteFile(m_fileSpec->replaceExtension(ext));  // best effort
      } catch (...) {
      }
    }
  }
  return status;
}

}  // namespace Vantrel
