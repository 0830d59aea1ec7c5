/*
 * Grows a malloc'd byte block only when the requested size passes the capacity, and fill writes
 * just the current size.
 */
#include "foundation/base/VXByteBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Vantrel {

VXByteBuffer::~VXByteBuffer() { std::free(m_data); }

bool VXByteBuffer::resize(uint32_t n) {
  m_size = n;
  // Sizes within the capacity keep the block, so pointers into it stay valid.
  m_reallocated = n > m_capacity;
  if (m_reallocated) {
    void* block = std::realloc(m_data, n);
    if (!block) {
      std::free(m_data);
      m_data = nullptr;
      m_capacity = 0;
      m_size = 0;
      return false;
    }
    m_data = static_cast<uint8_t*>(block);
    m_capacity = n;
  }
  return m_data != nullptr;
}

void VXByteBuffer::fill(uint8_t value) {
  if (m_data && m_size > 0) std::memset(m_data, value, m_size);
}

}  // namespace Vantrel
