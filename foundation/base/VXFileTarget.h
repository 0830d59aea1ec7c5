#pragma once

#include <functional>
#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXStatus.h"
#include "platform/VXPlatformReplacement.h"

namespace Vantrel {

// A file that is replaced whole or not at all, for a VXFilePath: the bytes
// go to a new file under a temporary name beside the path, which commit
// renames over the path; until then a file that was there stays as it was,
// and discard (or the destructor) removes the temporary file. The new file
// takes the old one's permission bits. A device or pipe is written in
// place; a symbolic link (other than to a device) or a folder at the path is
// refused. The rules are VXPlatformReplacement's.
class VXIOStreamInf;

class VXFileTarget {
 public:
  VXFileTarget() = default;
  ~VXFileTarget() = default;
  VXFileTarget(const VXFileTarget&) = delete;
  VXFileTarget& operator=(const VXFileTarget&) = delete;

  // Whether begin would refuse the path (a link or a folder stands there),
  // and why: ELOOP, EISDIR, or 0.
  static bool refuses(const VXFilePath& path) { return refusal(path) != 0; }
  static int refusal(const VXFilePath& path);

  // Chooses the name the bytes go to, discarding an earlier unfinished
  // target. False when the path is refused or memory runs out (error()
  // tells which).
  bool begin(const VXFilePath& path);
  // Between begin and commit or discard.
  bool active() const { return m_file.active(); }
  // The name to create: the temporary one, or the path itself when it is
  // written in place. Only while active.
  const VXFilePath& writePath() const { return *m_writePath; }
  // The temporary name is new: it is created exclusively ("x"), so that
  // nothing put there in between is written through.
  bool inPlace() const { return m_file.inPlace(); }
  // Puts the written file in place of the path (nothing to do in place).
  // False when a link or folder stands at the path by now, or the bits
  // cannot be copied, or the rename fails: the temporary file is then
  // removed and the path left as it was. Inactive afterwards.
  bool commit();
  // Removes the temporary file (never the path itself); inactive
  // afterwards. A failed deletion is ignored.
  void discard();
  // Inactive afterwards, no file touched: for a temporary name that could
  // not be created (whatever stands there is not ours to delete).
  void forget();
  // The errno of the last begin or commit that failed (ELOOP for a link at
  // the path, EISDIR for a folder), 0 after one that succeeded.
  int error() const { return m_error; }
  // For whoever writes writePath: the errno of the open or write that
  // failed, for error() (before forget or discard).
  void noteError(int error) { m_error = error; }

 private:
  VXPlatformReplacement m_file;
  std::unique_ptr<VXFilePath> m_writePath;
  int m_error = 0;
};

// Replaces the file at path whole (VXFileTarget) with what write puts into
// a new file stream: the first failure's status, write's own or 1 when the
// file cannot be made, closed or put in place. *systemError, when given, is
// the errno of the system call that failed, 0 when none did.
VXStatus replaceFileWith(const VXFilePath& path, const std::function<VXStatus(VXIOStreamInf&)>& write,
                         int* systemError = nullptr);

}  // namespace Vantrel
