/*
 * Reads and writes the boxes of JP2-family streams. JP2InputBox parses a header at an absolute
 * offset, checks its length against the end of the enclosing box or stream, and seeks before every
 * read, so openFirstSub and openNext can walk a tree of boxes over one shared stream. JP2OutputBox
 * reserves an 8-byte header when opened and takes content appended to a buffer. At close it fills
 * in the length and type, switching to the 16-byte form for very large boxes, and a box opened on
 * a target is then written to that target.
 */
#include "sources/jpeg2000/JP2Box.h"

#include <algorithm>

#include "sources/jpeg2000/J2KStreamAdapters.h"

namespace Vantrel {

namespace {

constexpr uint64_t kShortHeader = 8;
constexpr uint64_t kLongHeader = 16;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Loops because one stream read may return fewer bytes than asked; a zero return is taken as the
// end of the stream, so a short stream fails the whole read.
bool readAt(VXIOStreamInf* stream, uint64_t offset, void* buffer, uint32_t count) {
  if (offset > uint64_t(INT64_MAX) || stream->seek(int64_t(offset), VX_SEEK_BEGIN) != VX_OK) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    const uint32_t n = stream->read(out + got, count - got);
    if (n == 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

VXStatus JP2InputBox::openHeader(uint64_t offset, uint64_t limit) {
  m_open = false;
  m_limit = limit;
  // An offset equal to the limit means the parent or stream is used up, which is reported as no
  // more boxes rather than as an error.
  if (offset >= limit) return VX_SIG_BOX_ABSENT;
  if (limit - offset < kShortHeader) return VX_ERR_J2K_BOX_READ;
  uint8_t head[kLongHeader];
  if (!readAt(m_stream, offset, head, uint32_t(kShortHeader))) return VX_ERR_J2K_BOX_READ;
  const uint64_t lbox = be32(head);
  m_type = be32(head + 4);
  uint64_t header = kShortHeader;
  uint64_t length = lbox;
  // A length field of 1 selects the long header: the real 64-bit length follows in bytes 8 to 15,
  // and the header is 16 bytes.
  if (lbox == 1) {
    if (limit - offset < kLongHeader || !readAt(m_stream, offset + kShortHeader, head + 8, 8))
      return VX_ERR_J2K_BOX_READ;
    length = uint64_t(be32(head + 8)) << 32 | be32(head + 12);
    header = kLongHeader;
  } else if (lbox == 0) {
    length = limit - offset;  // runs to the end of what holds it
  }
  m_toEnd = lbox == 0;
  // Checked against what holds the box before anything trusts it.
  if (length < header || length > limit - offset) return VX_ERR_J2K_BOX_READ;
  m_boxStart = offset;
  m_contentStart = offset + header;
  // For example, a box at offset 100 with length 40 has content from 108 to 140, and openNext
  // opens its sibling at 140.
  m_contentEnd = offset + length;
  m_pos = m_contentStart;
  m_open = true;
  return VX_OK;
}

VXStatus JP2InputBox::openAt(VXIOStreamInf* stream, uint64_t offset, uint64_t streamSize) {
  m_stream = stream;
  m_depth = 0;
  if (stream == nullptr) return VX_ERR_J2K_BOX_READ;
  return openHeader(offset, streamSize);
}

VXStatus JP2InputBox::openFirstSub(const JP2InputBox& parent) {
  m_open = false;
  if (!parent.m_open || parent.m_depth >= kMaxBoxDepth) return VX_ERR_J2K_BOX_READ;
  m_stream = parent.m_stream;
  m_depth = parent.m_depth + 1;
  return openHeader(parent.m_contentStart, parent.m_contentEnd);
}

VXStatus JP2InputBox::openNext() {
  if (m_stream == nullptr || m_contentEnd < m_boxStart) return VX_ERR_J2K_BOX_READ;
  // The next box starts where this one ends and is bounded by the same limit that this box was
  // checked against.
  return openHeader(m_contentEnd, m_limit);
}

int64_t JP2InputBox::read(void* buffer, int64_t count) {
  if (!m_open || count < 0) return -1;
  const uint64_t n = std::min<uint64_t>(uint64_t(count), remaining());
  if (n == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  // Seeks on every call because other boxes over the same stream may have moved its position.
  if (m_pos > uint64_t(INT64_MAX) || m_stream->seek(int64_t(m_pos), VX_SEEK_BEGIN) != VX_OK) return -1;
  while (got < n) {
    // Pieces are capped at 2^30 bytes so that each count fits the stream's 32-bit read size.
    const uint32_t piece = uint32_t(std::min<uint64_t>(n - got, 1u << 30));
    const uint32_t r = m_stream->read(out + got, piece);
    if (r == 0) break;
    got += r;
  }
  // A short read that got some bytes returns that partial count; -1 is returned only when nothing
  // arrived.
  if (got == 0) return -1;  // the box promised bytes the stream does not have
  m_pos += got;
  return int64_t(got);
}

bool JP2InputBox::readExact(void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < count) {
    const int64_t r = read(out + got, int64_t(count - got));
    if (r <= 0) return false;
    got += uint64_t(r);
  }
  return true;
}

bool JP2InputBox::readRest(std::vector<uint8_t>& out) {
  out.clear();
  // The remaining length may exceed size_t on 32-bit builds, so it is refused before the resize.
  if (remaining() > SIZE_MAX) return false;
  out.resize(size_t(remaining()));
  return readExact(out.data(), out.size());
}

void JP2OutputBox::start(uint32_t type, std::vector<uint8_t>* out) {
  m_type = type;
  m_out = out;
  // The header bytes are reserved at the current end; boxes nested in the same vector are appended
  // after them.
  m_start = out->size();
  out->resize(m_start + kShortHeader);
}

void JP2OutputBox::open(uint32_t type, J2KCompressedTarget* target) {
  m_target = target;
  m_orphan = target == nullptr;
  m_own.clear();
  start(type, &m_own);
}

void JP2OutputBox::open(uint32_t type, JP2OutputBox* parent) {
  m_target = nullptr;
  m_orphan = parent == nullptr;
  m_own.clear();
  // A child writes straight into its parent's buffer, so it must be closed before the parent is.
  start(type, parent != nullptr ? parent->m_out : &m_own);
}

void JP2OutputBox::open(uint32_t type, std::vector<uint8_t>* out) {
  m_target = nullptr;
  m_orphan = out == nullptr;
  m_own.clear();
  start(type, out != nullptr ? out : &m_own);
}

void JP2OutputBox::write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_out->insert(m_out->end(), p, p + count);
}

void JP2OutputBox::writeWord(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  write(b, 4);
}

bool JP2OutputBox::close() {
  std::vector<uint8_t>& out = *m_out;
  const uint64_t length = out.size() - m_start;
  auto put = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  // For example, 5e9 bytes of box get 8 zero bytes inserted after the short header, a length field
  // of 1, and a 64-bit length of 5e9 + 8.
  if (length > UINT32_MAX) {
    // The long form: the header grows by the 64-bit length.
    out.insert(out.begin() + long(m_start + kShortHeader), kLongHeader - kShortHeader, 0);
    put(m_start, 1);
    put(m_start + 8, uint32_t((length + kLongHeader - kShortHeader) >> 32));
    put(m_start + 12, uint32_t(length + kLongHeader - kShortHeader));
  } else {
    put(m_start, uint32_t(length));
  }
  put(m_start + 4, m_type);
  if (m_orphan) return false;  // nothing to write it to
  // Boxes opened on a parent or a buffer are complete here; a box opened on a target sends its
  // collected bytes and clears them.
  if (m_target == nullptr) return true;
  const bool written = m_target->write(m_own.data(), m_own.size());
  m_own.clear();
  return written;
}

}  // namespace Vantrel
