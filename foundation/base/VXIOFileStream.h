#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// A file on disk through the C run time's buffered functions, with 64-bit
// positions. Callers pass "rb" to read and "wb" to write.
//
// A stream that only reads ("r" without "+") reads the file it first opened
// or nothing: readers close their streams between reads and clone them for
// later ones, and keep what the first open taught them (headers, offsets,
// damage met). On Linux a rename puts another file under the path, and a
// file may be written in place, so every later open of the stream and of
// its clones compares the file it reached with the first one (device,
// inode, size, times of the last write and change) and fails with 145014
// when they differ. A file written in place while a stream holds it open
// is not seen by any open: a read asks checkUnchanged before it delivers
// what it read. A stream that writes changes its file itself and checks
// nothing.
//
// A stream that only reads keeps its own position and a buffer of
// kBufferBytes, and reads the file at that position: a seek is no system
// call (but one to the end, which asks the size), and a read costs one at
// most, none where the buffer holds its bytes. Readers that walk a file's
// markers seek before each small read; through the C run time each such
// pair cost three calls.
class VXIOFileStream : public VXIOStreamInf {
 public:
  VXIOFileStream() = default;
  ~VXIOFileStream() override;
  VXIOFileStream(const VXIOFileStream&) = delete;
  VXIOFileStream& operator=(const VXIOFileStream&) = delete;

  // Configures path and mode (the stream stays closed; an open file is
  // closed first). 145011 for a null path text or mode.
  VXStatus init(const VXFilePath& path, const char* mode);
  // The same with the path as a text in the system code page.
  VXStatus initFromText(const char* path, const char* mode);

  bool atEnd() override;
  bool isOpen() override { return m_file != nullptr; }
  // 1 when the C run time cannot open the path (systemError tells why);
  // 145014 when a stream that only reads, or a clone of it, reaches another
  // file than its first open did, or the file changed since.
  VXStatus open() override;
  VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override;
  uint32_t write(const void* buffer, uint32_t count) override;
  VXStatus seek(int64_t offset, int origin) override;
  int64_t tell() override;
  // A new, closed stream on the same path and mode; a writing mode ("w...")
  // becomes update mode ("r+...") so that opening the clone never truncates
  // the file. A clone of a stream that only reads reaches the same file as
  // the stream or fails to open (see open): it shares the stream's record
  // of the first file opened.
  VXIOStreamInf* clone() override;
  // Whether the file is still the one the stream and its clones first
  // opened, without opening it (one system call): the file one of them
  // holds open, also when it has no name any more, else the one the path
  // names now. 145014 when the file changed or another file stands at the
  // path; 145015 when the path names no file; 0 otherwise, also when
  // nothing was opened yet, when the stream writes, and when the path
  // cannot be asked. What a read asks once its bytes are read, before it
  // delivers its samples, and a reader before it repeats a failure kept
  // from the bytes it read.
  VXStatus checkUnchanged() const;
  // Whether an open of the stream or of a clone would reach the first file
  // unchanged: the file held open, and the one the path names too when the
  // file held has no name any more (or none is held). The same answers.
  // What a failed read asks: its failure may be that of an open that met
  // another file, or none.
  VXStatus checkStillAtPath() const;
  int lastError() override;
  // The errno of the last call that failed (open, a transfer, a seek, the
  // close), kept after the close; 0 when none failed since the open. What
  // a person is told of why a file could not be written.
  int systemError() const { return m_errno; }
  const char* idText() override;

  const VXFilePath& path() const { return m_path; }

  // What a read that is not served from the buffer reads at least, as the
  // C run time's own buffer does; reads as large go straight to the caller.
  static constexpr size_t kBufferBytes = 4096;

 private:
  // The C run time needs a positioning call between a read and a following
  // write (and back); the stream remembers the last transfer to insert it.
  enum Direction { kNone = 1, kRead = 2, kWrite = 3 };

  // The file that a stream and its clones opened first, once one did, its
  // path, and the descriptors of those of them that hold it open now (each
  // is removed before its file is closed).
  struct FirstFile {
    std::mutex mutex;
    bool known = false;
    VXFileIdentity identity;
    VXFilePath path;
    std::vector<int> held;
  };

  bool onlyReads() const;
  // Checks the file just opened against the first one (recording it when
  // none was) and notes it held; closes it and answers 145014 when it is
  // another.
  VXStatus checkOpened();
  // checkUnchanged (heldIsEnough) and checkStillAtPath.
  VXStatus checkFirstFile(bool heldIsEnough) const;
  // A stream that only reads: read, seek at m_position.
  uint32_t readAtPosition(uint8_t* to, uint32_t count);
  VXStatus seekPosition(int64_t offset, int origin);

  FILE* m_file = nullptr;
  Direction m_direction = kNone;
  VXFilePath m_path;
  bool m_hasMode = false;
  std::string m_mode;
  bool m_hasId = false;
  std::string m_id;
  int m_errno = 0;
  std::shared_ptr<FirstFile> m_first;
  // The descriptor this stream noted in m_first->held, -1 for none.
  int m_held = -1;
  // A stream that only reads, while open: its position, the bytes of the
  // file from m_bufferAt that its buffer holds (allocated at the first
  // small read, given back at the close), whether a read reached the end
  // (until the next seek) and whether one failed (until the close).
  bool m_positioned = false;
  int64_t m_position = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
  int64_t m_bufferAt = 0;
  size_t m_buffered = 0;
  bool m_atEnd = false, m_failed = false;
};

}  // namespace Vantrel
