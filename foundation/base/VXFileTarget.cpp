#include "foundation/base/VXFileTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXTextConvert.h"

namespace Vantrel {

namespace {

// Distinguishes the temporary files of targets written at once in one
// process; the process id separates processes.
std::atomic<unsigned> g_tempCounter{0};

// What the path names now.
enum class TargetKind {
  kRegularOrNew,  // written under a temporary name and renamed over the path
  kSpecial,       // a device or a pipe: written in place
  kRefused,       // a symbolic link to a regular file or to nothing, or a folder
};

TargetKind targetKind(const VXFilePath& path) {
  const char* sys = path.systemPath();
  struct stat st {};
  if (sys == nullptr || ::lstat(sys, &st) != 0) return TargetKind::kRegularOrNew;
  if (S_ISLNK(st.st_mode)) {
    // A link to a device (/dev/stdout) only passes the bytes on and stays
    // as it is.
    struct stat target {};
    const bool special = ::stat(sys, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
    return special ? TargetKind::kSpecial : TargetKind::kRefused;
  }
  if (S_ISDIR(st.st_mode)) return TargetKind::kRefused;
  return S_ISREG(st.st_mode) ? TargetKind::kRegularOrNew : TargetKind::kSpecial;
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

VXFileTarget::~VXFileTarget() { discard(); }

bool VXFileTarget::refuses(const VXFilePath& path) { return targetKind(path) == TargetKind::kRefused; }

bool VXFileTarget::begin(const VXFilePath& path) {
  discard();
  const TargetKind kind = targetKind(path);
  if (kind == TargetKind::kRefused || path.text() == nullptr) return false;
  try {
    m_inPlace = kind == TargetKind::kSpecial;
    m_path = std::make_unique<VXFilePath>(path);
    if (m_inPlace) {
      m_writePath = std::make_unique<VXFilePath>(path);
    } else {
      const std::string name = std::string(path.text()) + ".~vx" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_tempCounter.fetch_add(1));
      m_writePath = std::make_unique<VXFilePath>(name.c_str(), VX_TEXT_UTF8);
    }
  } catch (...) {
    m_path.reset();
    m_writePath.reset();
    return false;
  }
  return true;
}

bool VXFileTarget::commit() {
  if (!active()) return false;
  bool ok = true;
  if (!m_inPlace) {
    // The path is looked at again: a link put there since begin would be
    // replaced by the rename.
    ok = targetKind(*m_path) != TargetKind::kRefused && keepPermissions(*m_path, *m_writePath) == 0 &&
         std::rename(m_writePath->systemPath(), m_path->systemPath()) == 0;
    if (!ok) (void)deleteFile(*m_writePath);  // the old file stays as it was
  }
  m_path.reset();
  m_writePath.reset();
  return ok;
}

void VXFileTarget::discard() {
  if (active() && !m_inPlace) (void)deleteFile(*m_writePath);  // a failed deletion is ignored
  forget();
}

void VXFileTarget::forget() {
  m_path.reset();
  m_writePath.reset();
}

}  // namespace Vantrel
