#include "tests/support/formats/FaultyStream.h"

#include <algorithm>

namespace vxtest {

FaultyStream::~FaultyStream() {
  if (m_inner && m_inner->isOpen()) (void)m_inner->close();  // test stream: nothing to report to
}

Vantrel::VXStatus FaultyStream::close() {
  const bool wasOpen = m_inner->isOpen();
  const Vantrel::VXStatus st = m_inner->close();
  if (st != Vantrel::VX_OK) return st;
  return wasOpen && m_failClose ? Vantrel::VX_ERR_FAILURE : Vantrel::VX_OK;
}

uint32_t FaultyStream::write(const void* buffer, uint32_t count) {
  uint64_t allowed = count;
  if (m_written + count > m_failAfter) {
    allowed = m_failAfter > m_written ? m_failAfter - m_written : 0;
    m_shortWrite = true;
  }
  const uint32_t put = allowed ? m_inner->write(buffer, uint32_t(allowed)) : 0;
  m_written += put;
  return put;
}

}  // namespace vxtest
