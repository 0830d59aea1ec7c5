/*
 * Writes a file whole or not at all. VXFileTarget holds a VXPlatformReplacement and a VXFilePath
 * that names where the bytes go, built from the platform's UTF-8 write path. replaceFileWith runs
 * these steps in order: begin the target, make and open a stream on its write path, hand the
 * stream to the caller's writer, close the stream, then commit. Each failure ends the target by
 * forget or by destruction.
 */
#include "foundation/base/VXFileTarget.h"

#include <cerrno>
#include <new>

#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXTextConvert.h"

namespace Vantrel {

int VXFileTarget::refusal(const VXFilePath& path) {
  const char* sys = path.systemPath();
  // A path with no system form gives 0 here, meaning "not refused", even though begin would fail
  // on it with EINVAL or ENOMEM.
  return sys != nullptr ? VXPlatformReplacement::refusal(sys) : 0;
}

bool VXFileTarget::begin(const VXFilePath& path) {
  // Discarding first removes the temporary file of any earlier target that was never committed.
  discard();
  const char* sys = path.systemPath();
  m_error = sys == nullptr ? (path.text() == nullptr ? EINVAL : ENOMEM) : m_file.begin(sys);
  if (m_error != 0) return false;
  m_writePath.reset(new (std::nothrow) VXFilePath(m_file.writePath().c_str(), VX_TEXT_UTF8));
  if (!m_writePath || m_writePath->text() == nullptr) {
    // The platform target has already begun; forget leaves it inactive without touching any file.
    m_file.forget();
    m_writePath.reset();
    m_error = ENOMEM;
    return false;
  }
  return true;
}

bool VXFileTarget::commit() {
  if (!active()) return false;
  m_error = m_file.commit();
  // The write path is dropped whether the commit succeeded or not, since the target is inactive
  // either way.
  m_writePath.reset();
  return m_error == 0;
}

void VXFileTarget::discard() {
  m_file.discard();
  m_writePath.reset();
}

void VXFileTarget::forget() {
  m_file.forget();
  m_writePath.reset();
}

VXStatus replaceFileWith(const VXFilePath& path, const std::function<VXStatus(VXIOStreamInf&)>& write,
                         int* systemError) {
  if (systemError != nullptr) *systemError = 0;
  VXFileTarget target;
  if (!target.begin(path)) {
    if (systemError != nullptr) *systemError = target.error();
    return VX_ERR_FAILURE;
  }
  VXIOFileStream file;
  // "x": the temporary name must be new, never an existing file or link.
  if (const VXStatus made = file.init(target.writePath(), target.inPlace() ? "wb" : "wbx"); made != VX_OK) {
    // The stream could not be set up, so there is no file of ours to remove; the stream's status
    // is passed on unchanged.
    target.forget();  // nothing was made
    return made;
  }
  if (file.open() != VX_OK) {
    target.forget();  // what stands at the name is not ours
    if (systemError != nullptr) *systemError = file.systemError();
    return VX_ERR_FAILURE;
  }
  VXStatus status = write(file);
  // Close runs even after a failed write, so the file is released before the target is ended.
  const VXStatus closed = file.close();
  // The writer's failure wins; a close failure is reported only when the write succeeded.
  if (status == VX_OK) status = closed;
  if (status == VX_OK && !target.commit()) {
    if (systemError != nullptr) *systemError = target.error();
    return VX_ERR_FAILURE;
  }
  // For a write or close failure, the error code is the stream's own errno, not the target's.
  if (status != VX_OK && systemError != nullptr) *systemError = file.systemError();
  return status;  // a failed target removes its temporary file
}

}  // namespace Vantrel
