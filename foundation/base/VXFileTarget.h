#pragma once

#include <memory>

#include "foundation/base/VXFilePath.h"

namespace Vantrel {

// A file that is replaced whole or not at all. The bytes go to a new file
// under a temporary name beside the path, which commit renames over the
// path; until then a file that was there stays as it was, and discard (or
// the destructor) removes the temporary file. The new file takes the old
// one's permission bits.
//
// A path that names a device or a pipe is written in place: such a target
// is never renamed over or deleted. A symbolic link (other than to a
// device) is refused: the rename would put a regular file in the link's
// place, and writing through it would change a file elsewhere, which
// whoever made the link did not ask this program to do. A folder is
// refused too, since no file can be renamed over it.
class VXFileTarget {
 public:
  VXFileTarget() = default;
  ~VXFileTarget();
  VXFileTarget(const VXFileTarget&) = delete;
  VXFileTarget& operator=(const VXFileTarget&) = delete;

  // Whether begin would refuse the path (a link or a folder stands there).
  static bool refuses(const VXFilePath& path);

  // Chooses the name the bytes go to, discarding an earlier unfinished
  // target. False when the path is refused or memory runs out.
  bool begin(const VXFilePath& path);
  // Between begin and commit or discard.
  bool active() const { return m_path != nullptr; }
  // The name to create: the temporary one, or the path itself when it is
  // written in place. Only while active.
  const VXFilePath& writePath() const { return *m_writePath; }
  // The temporary name is new: it is created exclusively ("x"), so that
  // nothing put there in between is written through.
  bool inPlace() const { return m_inPlace; }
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

 private:
  std::unique_ptr<VXFilePath> m_path;
  std::unique_ptr<VXFilePath> m_writePath;
  bool m_inPlace = false;
};

}  // namespace Vantrel
