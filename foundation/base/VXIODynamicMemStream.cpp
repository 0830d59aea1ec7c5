/*
 * Keeps a growable in-memory byte stream. The buffer is handled only through three function
 * pointers: the C library functions by default, or ones given to init. All other members follow
 * the rule 0 <= length <= capacity <= kMaxSize. Reads copy out up to the length. Writes grow the
 * block through grow, zero any gap, and move the length forward. Seeks change only the position,
 * so a later write can extend the data. Close sets the position to -1 but keeps the bytes. Open
 * rewinds to 0. releaseBuffer hands the block to the caller.
 */
#include "foundation/base/VXIODynamicMemStream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Vantrel {

VXIODynamicMemStream::VXIODynamicMemStream()
    : m_allocate(&std::malloc), m_free(&std::free), m_reallocate(&std::realloc) {}

VXIODynamicMemStream::~VXIODynamicMemStream() {
  if (m_buffer) m_free(m_buffer);
}

VXStatus VXIODynamicMemStream::initWithGrowth(uint32_t initialSize, float factor) {
  if (m_open) return VX_ERR_STREAM_OPEN_STATE;
  // The test is written negated so that a NaN factor, which fails every comparison, is refused
  // too.
  if (!(factor > 1.0f && factor <= 2.0f)) return VX_ERR_STREAM_BAD_ARG;
  if (initialSize > kMaxSize) return VX_ERR_STREAM_BAD_ARG;
  // malloc(0) may answer null; a zero-sized stream simply has no block yet.
  uint8_t* block = nullptr;
  if (initialSize > 0) {
    block = static_cast<uint8_t*>(m_allocate(initialSize));
    if (!block) return VX_ERR_STREAM_NO_MEMORY;
  }
  // The new block is had before the old one is freed, so a failed allocation leaves the stream as
  // it was.
  if (m_buffer) m_free(m_buffer);
  m_buffer = block;
  m_initialSize = initialSize;
  m_capacity = initialSize;
  m_length = 0;
  m_position = 0;
  m_atEnd = false;
  m_growthFactor = factor;
  return VX_OK;
}

VXStatus VXIODynamicMemStream::init(uint32_t initialSize, VXAllocateFn allocate, VXFreeFn free,
                                    VXReallocateFn reallocate, float factor) {
  if (m_open) return VX_ERR_STREAM_OPEN_STATE;
  if (!allocate || !free) return VX_ERR_STREAM_BAD_ARG;
  // The old block, if any, goes back through the function that matches it.
  if (m_buffer) {
    m_free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
  }
  m_allocate = allocate;
  m_free = free;
  m_reallocate = reallocate;
  return initWithGrowth(initialSize, factor);
}

VXStatus VXIODynamicMemStream::open() {
  // Opening an open stream keeps its position instead of rewinding.
  if (m_open) return VX_OK;
  m_open = true;
  m_atEnd = false;
  m_position = 0;
  return VX_OK;
}

VXStatus VXIODynamicMemStream::close() {
  if (m_open) {
    // -1 is the closed marker; tell then shows it as 4294967295.
    m_position = -1;
    m_open = false;
  }
  return VX_OK;
}

uint32_t VXIODynamicMemStream::read(void* buffer, uint32_t count) {
  m_lastError = VX_ERR_FAILURE;
  if (!m_open) return 0;
  // A position at or past the length (after a seek beyond the data) is pulled back to the length
  // and reported as the end.
  if (static_cast<uint32_t>(m_position) >= m_length) {
    m_position = static_cast<int32_t>(m_length);
    m_atEnd = true;
    return 0;
  }
  uint32_t available = m_length - static_cast<uint32_t>(m_position);
  uint32_t n = count < available ? count : available;
  if (n > 0) std::memcpy(buffer, m_buffer + m_position, n);
  m_position += static_cast<int32_t>(n);
  // The end flag is set only when fewer bytes came than were asked for.
  m_atEnd = n < count;
  return n;
}

bool VXIODynamicMemStream::grow(uint64_t needed) {
  // Computed in 64 bits: a 32-bit sum of position and count wraps and
  // would let a write land outside the block.
  if (needed > kMaxSize) return false;
  if (needed <= m_capacity) return true;
  // The new size is at least the need and at least the scaled capacity. For example, capacity 1000
  // with factor 1.5 gives 1500: a need of 1200 gets 1500, and a need of 2000 gets 2000.
  uint64_t scaled = static_cast<uint64_t>(static_cast<float>(m_capacity) * m_growthFactor);
  uint64_t newCapacity = scaled > needed ? scaled : needed;
  if (newCapacity > kMaxSize) newCapacity = kMaxSize;
  uint8_t* block;
  if (m_reallocate) {
    // When std::realloc fails it keeps the old block, so m_buffer stays valid and unchanged.
    block = static_cast<uint8_t*>(m_reallocate(m_buffer, newCapacity));
    if (!block) return false;
  } else {
    block = static_cast<uint8_t*>(m_allocate(newCapacity));
    if (!block) return false;
    if (m_buffer) {
      // The whole old capacity is copied, not only the length, because all of it fits in the
      // larger new block.
      std::memcpy(block, m_buffer, m_capacity);
      m_free(m_buffer);
    }
  }
  m_buffer = block;
  m_capacity = static_cast<uint32_t>(newCapacity);
  return true;
}

uint32_t VXIODynamicMemStream::write(const void* buffer, uint32_t count) {
  m_lastError = VX_ERR_FAILURE;
  if (!m_open) return 0;
  m_atEnd = false;
  // A zero-byte write neither grows the block nor fills a gap.
  if (count == 0) return 0;
  uint64_t needed = static_cast<uint64_t>(m_position) + count;
  if (!grow(needed)) {
    // The data written before stays as it was and readable.
    m_lastError = VX_ERR_STREAM_NO_MEMORY;
    return 0;
  }
  uint32_t pos = static_cast<uint32_t>(m_position);
  // For example, with length 10 and position 16, writing 4 bytes zeroes bytes 10 to 15 and sets
  // the length to 20.
  if (pos > m_length) std::memset(m_buffer + m_length, 0, pos - m_length);
  std::memcpy(m_buffer + pos, buffer, count);
  m_position = static_cast<int32_t>(needed);
  if (needed > m_length) m_length = static_cast<uint32_t>(needed);
  return count;
}

VXStatus VXIODynamicMemStream::seek(int64_t offset, int origin) {
  // An offset outside the 32-bit range is refused before any sum is formed, so the 64-bit sums
  // below cannot overflow.
  if (offset < INT32_MIN || offset > INT32_MAX) return VX_ERR_STREAM_BAD_ARG;
  int64_t target;
  switch (origin) {
    case VX_SEEK_BEGIN:
      target = offset;
      break;
    case VX_SEEK_CURRENT:
      target = static_cast<int64_t>(m_position) + offset;
      break;
    case VX_SEEK_END:
      target = static_cast<int64_t>(m_length) + offset;
      break;
    default:
      return VX_ERR_FAILURE;
  }
  m_atEnd = false;
  // A target of exactly -1 would look like the closed marker, so it gets the general failure
  // instead of BAD_ARG.
  if (target == -1) return VX_ERR_FAILURE;
  if (target < 0 || target > INT32_MAX) return VX_ERR_STREAM_BAD_ARG;
  m_position = static_cast<int32_t>(target);
  return VX_OK;
}

int64_t VXIODynamicMemStream::tell() {
  m_lastError = VX_ERR_FAILURE;
  // Casting through uint32_t turns the closed marker -1 into 4294967295 rather than a negative
  // position.
  return static_cast<int64_t>(static_cast<uint32_t>(m_position));
}

VXIOStreamInf* VXIODynamicMemStream::clone() {
  VXIODynamicMemStream* copy = new (std::nothrow) VXIODynamicMemStream;
  if (!copy) {
    m_lastError = VX_ERR_STREAM_NO_MEMORY;
    return nullptr;
  }
  copy->m_allocate = m_allocate;
  copy->m_free = m_free;
  copy->m_reallocate = m_reallocate;
  // The copy gets the same capacity but only the length's bytes. It starts closed, at position -1,
  // and must be opened before use.
  if (m_capacity > 0) {
    copy->m_buffer = static_cast<uint8_t*>(m_allocate(m_capacity));
    if (!copy->m_buffer) {
      // The copy's buffer is still null here, so its destructor frees nothing.
      delete copy;
      return nullptr;
    }
    if (m_length > 0) std::memcpy(copy->m_buffer, m_buffer, m_length);
  }
  copy->m_initialSize = m_initialSize;
  copy->m_capacity = m_capacity;
  copy->m_length = m_length;
  copy->m_growthFactor = m_growthFactor;
  return copy;
}

VXStatus VXIODynamicMemStream::releaseBuffer(void** buffer) {
  if (buffer) {
    *buffer = m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
  }
  // A null argument keeps the buffer and only closes the stream.
  return close();
}

}  // namespace Vantrel
