#pragma once

#include <cstdio>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// A file on disk through the C run time's buffered functions, with 64-bit
// positions. Callers pass "rb" to read and "wb" to write.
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
  VXStatus open() override;
  VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override;
  uint32_t write(const void* buffer, uint32_t count) override;
  VXStatus seek(int64_t offset, int origin) override;
  int64_t tell() override;
  // A new, closed stream on the same path and mode; a writing mode ("w...")
  // becomes update mode ("r+...") so that opening the clone never truncates
  // the file.
  VXIOStreamInf* clone() override;
  int lastError() override;
  // The errno of the last call that failed (open, a transfer, a seek, the
  // close), kept after the close; 0 when none failed since the open. What
  // a person is told of why a file could not be written.
  int systemError() const { return m_errno; }
  const char* idText() override;

  const VXFilePath& path() const { return m_path; }

 private:
  // The C run time needs a positioning call between a read and a following
  // write (and back); the stream remembers the last transfer to insert it.
  enum Direction { kNone = 1, kRead = 2, kWrite = 3 };

  FILE* m_file = nullptr;
  Direction m_direction = kNone;
  VXFilePath m_path;
  bool m_hasMode = false;
  std::string m_mode;
  bool m_hasId = false;
  std::string m_id;
  int m_errno = 0;
};

}  // namespace Vantrel
