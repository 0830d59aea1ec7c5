#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace Vantrel {

// Who chose the path, which decides what may stand there.
enum class VXReplaceTarget {
  // An output a person named (a command line's, a dialog's): a device or a
  // pipe there is written in place.
  kNamedOutput,
  // A name the system owns (its registry, its caches): a regular file or
  // nothing; any link there is refused (ELOOP), and a device, pipe or
  // socket too (ENXIO).
  kOwnFile,
};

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
// At an output a person named, a device or a pipe at the path (or a link
// to one, such as /dev/stdout) is written in place, never renamed over or
// deleted. At a name the system owns (VXReplaceTarget::kOwnFile) only a
// regular file is replaced: a device, pipe or socket there is refused at
// once, since writing in place would wait for ever on a pipe that nobody
// reads. A symbolic link to anything else is refused: renaming over it
// would put a regular file in the link's place, and writing through it
// would change a file elsewhere, which whoever made the link did not ask
// this program to do. A folder is refused too, since no file can be
// renamed over it.
//
// Every failure is told as the errno of the call that failed (ELOOP for a
// link at the path, EISDIR for a folder, ENXIO for a device, pipe or socket
// at a name of the system's own), so that a person can be told why
// (platformWriteErrorText).
class VXPlatformReplacement {
 public:
  VXPlatformReplacement() = default;
  // Removes an unfinished temporary file.
  ~VXPlatformReplacement();
  VXPlatformReplacement(const VXPlatformReplacement&) = delete;
  VXPlatformReplacement& operator=(const VXPlatformReplacement&) = delete;

  // What begin would say of the path now: 0, ELOOP, EISDIR or ENXIO.
  static int refusal(const char* path, VXReplaceTarget target = VXReplaceTarget::kNamedOutput);
  // What a write to the path would meet, found without writing anything,
  // for a program to tell before long work: refusal's answer, then the
  // folder's (ENOENT or ENOTDIR when it does not exist or is not a folder,
  // EACCES or EROFS when this process may not make a file in it; for a
  // device or pipe written in place, whether it may write that). 0 only
  // says that nothing stands in the way now: the write still decides.
  static int foresee(const char* path, VXReplaceTarget target = VXReplaceTarget::kNamedOutput);

  // Chooses the name the bytes go to, discarding an earlier unfinished
  // replacement. 0, or refusal's answer, or EINVAL for a null path.
  int begin(const char* path, VXReplaceTarget target = VXReplaceTarget::kNamedOutput);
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
  // 0, or the errno of what failed (refusal's answer for what stands at the
  // path by now, the permission copy, the rename); the temporary file is
  // then removed and the path left as it was. Inactive afterwards.
  int commit();
  // Removes the temporary file (never the path itself); inactive
  // afterwards. A failed deletion is ignored.
  void discard();
  // Inactive afterwards, no file touched.
  void forget();

 private:
  std::string m_path;
  std::string m_writePath;
  VXReplaceTarget m_target = VXReplaceTarget::kNamedOutput;
  bool m_inPlace = false;
  bool m_active = false;
  // The temporary name's entry among those that
  // platformRemoveUnfinishedReplacements removes; -1 for none.
  int m_unfinishedSlot = -1;
};

// Removes the temporary file of every replacement under way in this
// process, for a program that ends on a signal (SIGINT, SIGTERM, SIGHUP):
// what an interrupted write leaves behind is nothing, as after a failed
// one. Safe in a signal handler: it only unlinks names kept for it when
// each replacement began (at most kMaxUnfinishedReplacements at once; one
// more is written as ever, but not removed here). The paths the
// replacements were to replace stay as they were.
void platformRemoveUnfinishedReplacements() noexcept;
inline constexpr int kMaxUnfinishedReplacements = 32;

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
int platformReplaceFile(const char* path, const void* bytes, size_t count, mode_t mode,
                        VXReplaceTarget target = VXReplaceTarget::kNamedOutput);

// What stopped a file being written, in words a person can act on, for the
// errno the system reported: "no space left on the disk", "the folder does
// not exist", "a link at that name is refused", "no permission to write
// there", "a pipe, device or socket stands at that name" and the like; the
// system's own text for a rarer one.
std::string platformWriteErrorText(int error);

}  // namespace Vantrel
