/*
 * Presents a window of a parent stream: each read, write, seek and tell asks the parent's position
 * and translates it, so the window keeps no position of its own, and anyone else using the parent
 * moves it too. init sets the parent and the range, open brings the parent to start, and close
 * closes the parent but keeps it. A clone works on a cloned parent that it owns, which
 * releaseParent deletes.
 */
#include "foundation/base/VXIOSubStream.h"

#include <new>

namespace Vantrel {

VXIOSubStream::~VXIOSubStream() { releaseParent(); }

void VXIOSubStream::releaseParent() {
  if (!m_parent) return;
  // Called from the destructor and from re-initialisation: no one to tell.
  (void)m_parent->close();
  if (m_ownsParent) delete m_parent;
  m_parent = nullptr;
  m_ownsParent = false;
}

VXStatus VXIOSubStream::init(VXIOStreamInf* parent, int64_t start, int64_t end, bool ownsParent) {
  releaseParent();
  m_parent = parent;
  m_start = start;
  m_end = end;
  m_atEnd = false;
  if (end < start) {
    m_ownsParent = false;
    return VX_ERR_FAILURE;
  }
  m_ownsParent = ownsParent;
  return VX_OK;
}

VXStatus VXIOSubStream::open() {
  m_atEnd = false;
  if (!m_parent) return VX_ERR_STREAM_OPEN_STATE;
  if (!m_parent->isOpen()) {
    VXStatus st = m_parent->open();
    if (st != VX_OK) return st;
  }
  return m_parent->seek(m_start, VX_SEEK_BEGIN);
}

VXStatus VXIOSubStream::close() {
  if (!m_parent) return VX_OK;
  return m_parent->close();
}

uint32_t VXIOSubStream::read(void* buffer, uint32_t count) {
  if (!m_parent) return 0;
  int64_t pos = m_parent->tell();
  if (pos < 0) {
    m_atEnd = false;
    return 0;
  }
  // With start 100 and end 200, a parent at 190 asked for 16 bytes fails this test, so only 10
  // bytes are read and atEnd is set.
  if (pos + static_cast<int64_t>(count) <= m_end) {
    uint32_t got = m_parent->read(buffer, count);
    m_atEnd = got < count;
    return got;
  }
  m_atEnd = true;
  if (pos >= m_end) return 0;
  return m_parent->read(buffer, static_cast<uint32_t>(m_end - pos));
}

uint32_t VXIOSubStream::write(const void* buffer, uint32_t count) {
  m_atEnd = false;
  if (!m_parent) return 0;
  int64_t pos = m_parent->tell();
  if (pos < 0) return 0;
  if (pos >= m_end) return 0;
  int64_t room = m_end - pos;
  uint32_t n = room < static_cast<int64_t>(count) ? static_cast<uint32_t>(room) : count;
  return m_parent->write(buffer, n);
}

VXStatus VXIOSubStream::seek(int64_t offset, int origin) {
  if (!m_parent) return VX_ERR_STREAM_OPEN_STATE;
  int64_t base;
  switch (origin) {
    case VX_SEEK_BEGIN:
      base = m_start;
      break;
    case VX_SEEK_CURRENT:
      base = m_parent->tell();
      if (base < 0) return m_parent->lastError();
      break;
    case VX_SEEK_END:
      base = m_end;
      break;
    default:
      return VX_ERR_FAILURE;
  }
  m_atEnd = false;
  int64_t target;
  // Overflow is rejected before the range test, so a huge offset cannot wrap into the window; a
  // target equal to end is allowed, and reads from there return 0.
  if (__builtin_add_overflow(base, offset, &target)) return VX_ERR_STREAM_BAD_ARG;
  if (target < m_start || target > m_end) return VX_ERR_STREAM_BAD_ARG;
  return m_parent->seek(target, VX_SEEK_BEGIN);
}

int64_t VXIOSubStream::tell() {
  if (!m_parent) return -1;
  int64_t pos = m_parent->tell();
  // A parent at 150 with start 100 reads as 50; a negative answer from the parent passes through
  // unchanged.
  return pos < 0 ? pos : pos - m_start;
}

VXIOStreamInf* VXIOSubStream::clone() {
  if (!m_parent) return nullptr;
  VXIOStreamInf* parentCopy = m_parent->clone();
  if (!parentCopy) return nullptr;
  VXIOSubStream* copy = new (std::nothrow) VXIOSubStream;
  if (!copy) {
    delete parentCopy;
    return nullptr;
  }
  if (copy->init(parentCopy, m_start, m_end, true) != VX_OK) {
    delete copy;
    delete parentCopy;
    return nullptr;
  }
  return copy;
}

}  // namespace Vantrel
