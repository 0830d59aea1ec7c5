#include "sources/jpeg2000/JP2Box.h"

#include <algorithm>

#include "sources/jpeg2000/J2KStreamAdapters.h"

namespace Vantrel {

namespace {

constexpr uint64_t kShortHeader = 8;
constexpr uint64_t kLongHeader = 16;
constexpr size_t kReadPiece = 1024;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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
  if (offset >= limit) return VX_SIG_BOX_ABSENT;
  if (limit - offset < kShortHeader) return VX_ERR_J2K_BOX_READ;
  uint8_t head[kLongHeader];
  if (!readAt(m_stream, offset, head, uint32_t(kShortHeader))) return VX_ERR_J2K_BOX_READ;
  const uint64_t lbox = be32(head);
  m_type = be32(head + 4);
  uint64_t header = kShortHeader;
  uint64_t length = lbox;
  if (lbox == 1) {
    if (limit - offset < kLongHeader || !readAt(m_stream, offset + kShortHeader, head + 8, 8))
      return VX_ERR_J2K_BOX_READ;
    length = uint64_t(be32(head + 8)) << 32 | be32(head + 12);
    header = kLongHeader;
  } else if (lbox == 0) {
    length = limit - offset;  // runs to the end of what holds it
  }
  // Checked against what holds the box before anything trusts it.
  if (length < header || length > limit - offset) return VX_ERR_J2K_BOX_READ;
  m_boxStart = offset;
  m_contentStart = offset + header;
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
  return openHeader(m_contentEnd, m_limit);
}

int64_t JP2InputBox::read(void* buffer, int64_t count) {
  if (!m_open || count < 0) return -1;
  const uint64_t n = std::min<uint64_t>(uint64_t(count), remaining());
  if (n == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  if (m_pos > uint64_t(INT64_MAX) || m_stream->seek(int64_t(m_pos), VX_SEEK_BEGIN) != VX_OK) return -1;
  while (got < n) {
    const uint32_t piece = uint32_t(std::min<uint64_t>(n - got, 1u << 30));
    const uint32_t r = m_stream->read(out + got, piece);
    if (r == 0) break;
    got += r;
  }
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
  // Grown by what actually arrives, never by the length the box claims.
  uint8_t piece[kReadPiece];
  for (;;) {
    const int64_t r = read(piece, kReadPiece);
    if (r < 0) return false;
    if (r == 0) return true;
    out.insert(out.end(), piece, piece + r);
  }
}

void JP2OutputBox::open(uint32_t type, J2KCompressedTarget* target) {
  m_type = type;
  m_target = target;
  m_parent = nullptr;
  m_contents.clear();
}

void JP2OutputBox::open(uint32_t type, JP2OutputBox* parent) {
  m_type = type;
  m_target = nullptr;
  m_parent = parent;
  m_contents.clear();
}

void JP2OutputBox::write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_contents.insert(m_contents.end(), p, p + count);
}

void JP2OutputBox::writeWord(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  write(b, 4);
}

bool JP2OutputBox::close() {
  std::vector<uint8_t> box;
  const uint64_t length = m_contents.size() + kShortHeader;
  auto word = [&box](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) box.push_back(uint8_t(v >> s));
  };
  if (length > UINT32_MAX) {
    word(1);
    word(m_type);
    const uint64_t longLength = m_contents.size() + kLongHeader;
    word(uint32_t(longLength >> 32));
    word(uint32_t(longLength));
  } else {
    word(uint32_t(length));
    word(m_type);
  }
  box.insert(box.end(), m_contents.begin(), m_contents.end());
  m_contents.clear();
  if (m_parent != nullptr) {
    m_parent->write(box.data(), box.size());
    return true;
  }
  return m_target != nullptr && m_target->write(box.data(), box.size());
}

}  // namespace Vantrel
