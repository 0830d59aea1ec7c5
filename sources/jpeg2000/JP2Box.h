#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Box types of the JP2 family as 32-bit big-endian codes.
constexpr uint32_t jp2BoxType(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

namespace JP2Type {
inline constexpr uint32_t kSignature = jp2BoxType("jP  ");
inline constexpr uint32_t kFileType = jp2BoxType("ftyp");
inline constexpr uint32_t kHeader = jp2BoxType("jp2h");
inline constexpr uint32_t kImageHeader = jp2BoxType("ihdr");
inline constexpr uint32_t kColour = jp2BoxType("colr");
inline constexpr uint32_t kChannelDef = jp2BoxType("cdef");
inline constexpr uint32_t kPalette = jp2BoxType("pclr");
inline constexpr uint32_t kComponentMap = jp2BoxType("cmap");
inline constexpr uint32_t kResolution = jp2BoxType("res ");
inline constexpr uint32_t kCodestream = jp2BoxType("jp2c");
inline constexpr uint32_t kCodestreamHeader = jp2BoxType("jpch");
inline constexpr uint32_t kLayerHeader = jp2BoxType("jplh");
inline constexpr uint32_t kColourGroup = jp2BoxType("cgrp");
inline constexpr uint32_t kFragmentTable = jp2BoxType("ftbl");
inline constexpr uint32_t kAssociation = jp2BoxType("asoc");
inline constexpr uint32_t kLabel = jp2BoxType("lbl ");
inline constexpr uint32_t kNumberList = jp2BoxType("nlst");
inline constexpr uint32_t kXML = jp2BoxType("xml ");
inline constexpr uint32_t kUUID = jp2BoxType("uuid");
// What a JPIP server sends in place of a box it holds elsewhere.
inline constexpr uint32_t kPlaceholder = jp2BoxType("phld");
}  // namespace JP2Type

// Nesting deeper than this is refused (50910): box trees come from files,
// and every level of an association costs a frame of the factory.
inline constexpr int kMaxBoxDepth = 32;

// One box of a JP2-family stream being read. Every position is an absolute
// 64-bit offset into the stream; the box never reaches past its parent or
// the end of the stream, which open checks before anything is read. Reads
// seek first, so several boxes over one stream may be used in turn.
class JP2InputBox {
 public:
  JP2InputBox() = default;

  // The top-level box at offset of a stream of streamSize bytes. 50911 when
  // offset is the end (no more boxes); 50910 for a header that does not fit
  // or a length that leaves the stream.
  VXStatus openAt(VXIOStreamInf* stream, uint64_t offset, uint64_t streamSize);
  // The first sub-box of parent (which stays open); the same codes, 50910
  // also when the nesting would exceed kMaxBoxDepth.
  VXStatus openFirstSub(const JP2InputBox& parent);
  // The box after this one within the same parent; the same codes. This box
  // must have been open.
  VXStatus openNext();
  void close() { m_open = false; }

  bool isOpen() const { return m_open; }
  uint32_t type() const { return m_type; }
  int depth() const { return m_depth; }
  uint64_t boxStart() const { return m_boxStart; }
  uint64_t contentStart() const { return m_contentStart; }
  uint64_t contentEnd() const { return m_contentEnd; }
  uint64_t contentLength() const { return m_contentEnd - m_contentStart; }
  uint64_t remaining() const { return m_contentEnd - m_pos; }
  // Whether its length was 0: it runs to the end of what holds it.
  bool runsToEnd() const { return m_toEnd; }

  // Bytes from the current position, at most to the end of the box: the
  // count moved, 0 at the end, -1 when the stream fails (or count < 0).
  int64_t read(void* buffer, int64_t count);
  // Exactly count bytes or false.
  bool readExact(void* buffer, uint64_t count);
  // The rest of the box; false when the stream fails (50910 to the caller).
  // Its length has been checked against the stream, and the callers hold
  // boxes within a cap: room for it is made at once.
  bool readRest(std::vector<uint8_t>& out);

 private:
  VXStatus openHeader(uint64_t offset, uint64_t limit);

  VXIOStreamInf* m_stream = nullptr;
  bool m_open = false;
  bool m_toEnd = false;
  uint32_t m_type = 0;
  int m_depth = 0;
  uint64_t m_limit = 0;  // end of the parent (or of the stream)
  uint64_t m_boxStart = 0;
  uint64_t m_contentStart = 0;
  uint64_t m_contentEnd = 0;
  uint64_t m_pos = 0;
};

class J2KCompressedTarget;

// A box being written. Its header is reserved where the box starts and
// filled in when it closes (its length only known then), so that a box and
// every box inside it are written into one buffer, once: a box opened on a
// target is collected and written to it at close, one opened in a parent
// or on a buffer goes straight into that buffer.
class JP2OutputBox {
 public:
  JP2OutputBox() = default;
  JP2OutputBox(const JP2OutputBox&) = delete;
  JP2OutputBox& operator=(const JP2OutputBox&) = delete;

  void open(uint32_t type, J2KCompressedTarget* target);
  void open(uint32_t type, JP2OutputBox* parent);
  // Appended to out (borrowed; it must outlive the box).
  void open(uint32_t type, std::vector<uint8_t>* out);
  void write(const void* data, size_t count);
  void writeWord(uint32_t value);
  // Where the contents go, for writers that append to it themselves.
  std::vector<uint8_t>& contents() { return *m_out; }
  // False when the target did not take every byte.
  bool close();

 private:
  void start(uint32_t type, std::vector<uint8_t>* out);

  uint32_t m_type = 0;
  J2KCompressedTarget* m_target = nullptr;
  bool m_orphan = false;
  std::vector<uint8_t> m_own;
  std::vector<uint8_t>* m_out = &m_own;
  size_t m_start = 0;
};

}  // namespace Vantrel
