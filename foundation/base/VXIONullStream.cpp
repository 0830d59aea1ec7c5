#include "foundation/base/VXIONullStream.h"

#include <new>

namespace Vantrel {

VXStatus VXIONullStream::open() {
  m_open.store(true, std::memory_order_relaxed);
  return VX_OK;
}

VXStatus VXIONullStream::close() {
  m_open.store(false, std::memory_order_relaxed);
  return VX_OK;
}

uint32_t VXIONullStream::read(void*, uint32_t count) {
  if (!isOpen()) return 0;
  m_position.fetch_add(count, std::memory_order_relaxed);
  return count;
}

uint32_t VXIONullStream::write(const void*, uint32_t count) {
  if (!isOpen()) return 0;
  m_position.fetch_add(count, std::memory_order_relaxed);
  return count;
}

VXStatus VXIONullStream::seek(int64_t offset, int origin) {
  if (!isOpen()) return VX_ERR_FAILURE;
  switch (origin) {
    case VX_SEEK_BEGIN:
      m_position.store(offset, std::memory_order_relaxed);
      return VX_OK;
    case VX_SEEK_CURRENT:
      m_position.fetch_add(offset, std::memory_order_relaxed);
      return VX_OK;
    default:
      return VX_ERR_FAILURE;
  }
}

VXIOStreamInf* VXIONullStream::clone() { return new (std::nothrow) VXIONullStream; }

VXIONullStream* sharedNullStream() {
  // A function-local static: constructed once even when several threads
  // ask at the same time, destroyed at exit.
  static VXIONullStream instance;
  // Opening the null stream cannot fail.
  (void)instance.open();
  return &instance;
}

}  // namespace Vantrel
