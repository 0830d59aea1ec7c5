/*
 * Creates a folder with mode 0700, then checks it with lstat, so a link fails the directory test.
 * The folder must also belong to the effective user. Any group or other access is then taken away.
 */
#include "foundation/base/VXPrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Vantrel {
namespace {

constexpr mode_t kFolderMode = 0700;

}  // namespace

bool makePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), kFolderMode) != 0) return false;
  return true;
}

}  // namespace Vantrel
