#pragma once

#include <cstdint>

namespace Vantrel {

// A growable scratch buffer of raw bytes that never shrinks.
class VXByteBuffer {
 public:
  VXByteBuffer() { resize(0); }
  ~VXByteBuffer();
  VXByteBuffer(const VXByteBuffer&) = delete;
  VXByteBuffer& operator=(const VXByteBuffer&) = delete;

  // Sets the size to n, reallocating to exactly n bytes when n exceeds the
  // capacity. When that fails the block is freed and the buffer is empty.
  // Returns whether a block exists.
  bool resize(uint32_t n);
  // Sets every byte of the current size; nothing without a block.
  void fill(uint8_t value);
  // Whether the last resize had to allocate (pointers into the old block
  // are stale).
  bool reallocated() const { return m_reallocated; }

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return m_capacity; }

 private:
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  uint8_t* m_data = nullptr;
  bool m_reallocated = false;
};

}  // namespace Vantrel
