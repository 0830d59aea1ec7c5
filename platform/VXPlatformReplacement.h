#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace Vantrel {

// A file that is replaced whole or not at all: the one way this system
// writes a file at a path it was given.
//
// The bytes go to a new file under a temporary name beside the path, made
// exclusively (a file or link put at that name is an error, never written
// through), which commit renames over the path once all is written. Until
// then, and after any failure, a file that was there stays as it was; a
// failure removes the temporary file, and a temporary name that could not
// be made is left alone (what stands there is not ours). The new file takes
// the old one's permission bits.
//
// A device or a pipe at the path (or a link to one, such as /dev/stdout) is
// written in place, never renamed over or deleted. A symbolic link to
// anything else is refused: renaming over it would put a regular file in
// the link's place, and writing through it would change a file elsewhere,
// which whoever made the link did not ask this program to do. A folder is
// refused too, since no file can be renamed over it.
//
// Every failure is told as the errno of the call that failed (ELOOP for a
// link at the path, EISDIR for a folder), so that a person can be told why
// (platformWriteErrorText).
class VXPlatformReplacement {
 public:
  VXPlatformReplacement() = default;
  // Removes an unfinished temporary file.
  ~VXPlatformReplacement();
  VXPlatformReplacement(const VXPlatformReplacement&) = delete;
  VXPlatformReplacement& operator=(const VXPlatformReplacement&) = delete;

  // What begin would say of the path now: 0, ELOOP or EISDIR.
  static int refusal(const char* path);

  // Chooses the name the bytes go to, discarding an earlier unfinished
  // replacement. 0, or refusal's answer, or EINVAL for a null path.
  int begin(const char* path);
  // Between begin and commit, discard or forget.
  bool active() const { return m_active; }
  const std::string& path() const { return m_path; }
  // The name to create: the temporary one, or the path itself when it is
  // written in place. Whoever opens it instead of create/createFile must
  // create it exclusively unless inPlace (O_EXCL, stdio's "x").
  const std::string& writePath() const { return m_writePath; }
  bool inPlace() const { return m_inPlace; }

  // Opens writePath for writing, created exclusively with the mode bits
  // (less the umask) unless in place. A descriptor, or -1 with errno set and
  // the replacement inactive.
  int create(mode_t mode);
  // The same as a stdio stream ("wb"); null with errno set.
  std::FILE* createFile(mode_t mode);

  // Puts the written file in place of the path (nothing to do in place):
  // 0, or the errno of what failed (ELOOP when a link stands at the path by
  // now, the permission copy, the rename); the temporary file is then
  // removed and the path left as it was. Inactive afterwards.
  int commit();
  // Removes the temporary file (never the path itself); inactive
  // afterwards. A failed deletion is ignored.
  void discard();
  // Inactive afterwards, no file touched.
  void forget();

 private:
  std::string m_path;
  std::string m_writePath;
  bool m_inPlace = false;
  bool m_active = false;
};

// The file that a failed write concerned and the errno the system reported
// for it; error 0 when the system reported none (the failure was the
// data's, a library's or a step's own).
struct VXWriteFailure {
  std::string path;
  int error = 0;
};

// Replaces the file at path with count bytes, by the rules above, with the
// data on the disk before the rename: 0, or the errno of the call that
// failed.
int platformReplaceFile(const char* path, const void* bytes, size_t count, mode_t mode);

// What stopped a file being written, in words a person can act on, for the
// errno the system reported: "no space left on the disk", "the folder does
// not exist", "a link at that name is refused", "no permission to write
// there" and the like; the system's own text for a rarer one.
std::string platformWriteErrorText(int error);

}  // namespace Vantrel
