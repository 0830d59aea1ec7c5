#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

using VXAllocateFn = void* (*)(size_t size);
using VXFreeFn = void (*)(void* block);
using VXReallocateFn = void* (*)(void* block, size_t size);

// A growable buffer in memory. Holds at most 2^31 - 1 bytes; positions are
// signed 32-bit values and -1 marks a closed stream. Writing past the length
// zero-fills the gap. Closing keeps the data; open starts again at 0.
class VXIODynamicMemStream : public VXIOStreamInf {
 public:
  // Largest number of bytes a memory stream holds.
  static constexpr uint32_t kMaxSize = 2147483647u;

  VXIODynamicMemStream();
  ~VXIODynamicMemStream() override;
  VXIODynamicMemStream(const VXIODynamicMemStream&) = delete;
  VXIODynamicMemStream& operator=(const VXIODynamicMemStream&) = delete;

  // Allocates initialSize bytes; factor must satisfy 1 < factor <= 2.
  // 145012 when open, 145011 for a bad factor, 145013 when the allocation
  // fails. The stream stays closed.
  VXStatus initWithGrowth(uint32_t initialSize, float factor);
  // The same with the allocation functions replaced (reallocate may be
  // null: growth then allocates, copies and frees).
  VXStatus init(uint32_t initialSize, VXAllocateFn allocate, VXFreeFn free, VXReallocateFn reallocate,
                float factor);

  bool atEnd() override { return m_atEnd; }
  bool isOpen() override { return m_open; }
  VXStatus open() override;
  VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override;
  uint32_t write(const void* buffer, uint32_t count) override;
  // 145011 for an offset or a resulting position outside 0 ... 2^31 - 1,
  // except a result of exactly -1 (the closed marker), which gives 1.
  VXStatus seek(int64_t offset, int origin) override;
  // The position as an unsigned 32-bit value (4294967295 while closed).
  int64_t tell() override;
  VXIOStreamInf* clone() override;
  int lastError() override { return m_lastError; }
  const char* idText() override { return "vx_dynamicmemstream:"; }

  // Hands the buffer to the caller (who frees it with the stream's free
  // function), forgets it and closes the stream. Take the length first.
  VXStatus releaseBuffer(void** buffer);

  // Borrowed view of the data and its length, for callers that parse it in
  // place.
  const uint8_t* data() const { return m_buffer; }
  uint32_t length() const { return m_length; }
  uint32_t capacity() const { return m_capacity; }

 private:
  bool grow(uint64_t needed);

  uint8_t* m_buffer = nullptr;
  uint32_t m_initialSize = 0;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  int32_t m_position = -1;
  bool m_open = false;
  VXAllocateFn m_allocate;
  VXFreeFn m_free;
  VXReallocateFn m_reallocate;
  int m_lastError = VX_ERR_FAILURE;
  bool m_atEnd = false;
  float m_growthFactor = 0.0f;
};

}  // namespace Vantrel
