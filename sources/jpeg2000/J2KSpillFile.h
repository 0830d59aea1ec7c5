#pragma once

#include <cstdint>
#include <string>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// A temporary file for decoded samples that memory cannot hold. It has no
// name from the moment it is made (O_TMPFILE, or made and unlinked at once),
// so nothing is left behind however the process ends. The disc it takes is
// bounded: a write that would pass the bound is refused, and so is one the
// disc cannot hold (50908), without a partial record kept. Reads are
// checked against what was written.
class J2KSpillFile {
 public:
  // The most disc a reader's samples take by default.
  static constexpr uint64_t kDefaultBound = uint64_t{8} << 30;

  // Where the file goes unless told: $TMPDIR (a relative one below the
  // working folder), else /tmp.
  static std::string defaultFolder();
  // folder: where the file goes (empty: defaultFolder()).
  explicit J2KSpillFile(std::string folder = std::string(), uint64_t bound = kDefaultBound);
  ~J2KSpillFile();
  J2KSpillFile(const J2KSpillFile&) = delete;
  J2KSpillFile& operator=(const J2KSpillFile&) = delete;

  uint64_t bound() const { return m_bound; }
  // The disc the records written and not released take.
  uint64_t heldBytes() const { return m_held; }
  // Whether bytes more fit within the bound.
  bool roomFor(uint64_t bytes) const { return bytes <= m_bound && m_held <= m_bound - bytes; }

  // Makes the file, and checks that the disc has room for bytes more: what a
  // read may write out is found wanting before it decodes. 50909 a folder
  // that does not exist or cannot be written, 50908 a disc without the room.
  VXStatus prepare(uint64_t bytes);
  // Appends a record of size bytes from parts, each of partBytes (the
  // planes of an area): its offset in offset. 50908 past the bound, a full
  // disc, or a file that cannot be made or written.
  VXStatus write(const uint8_t* const* parts, size_t count, uint64_t partBytes, uint64_t& offset);
  // n bytes at offset of a record written; 50908 a read outside what was
  // written or one that fails.
  VXStatus read(uint64_t offset, void* out, uint64_t n) const;
  // Gives a record's disc back (the file keeps its length, with a hole).
  void release(uint64_t offset, uint64_t bytes);

 private:
  VXStatus open();
  std::string m_folder;
  uint64_t m_bound;
  int m_fd = -1;
  uint64_t m_end = 0, m_held = 0;
};

}  // namespace Vantrel
