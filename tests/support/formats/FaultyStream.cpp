#include "tests/support/formats/FaultyStream.h"

#include <algorithm>
#include <vector>

namespace vxtest {

namespace {

constexpr int kNoSpace = 28;     // ENOSPC: what a short write reports
constexpr int kFileTooBig = 27;  // EFBIG: what a failed flush reports

}  // namespace

FaultyStream::~FaultyStream() {
  if (m_inner && m_inner->isOpen()) (void)m_inner->close();  // test stream: nothing to report to
}

void FaultyStream::fire() {
  if (m_fault.fired != nullptr) *m_fault.fired = true;
}

Vantrel::VXStatus FaultyStream::close() {
  const bool wasOpen = m_inner->isOpen();
  const Vantrel::VXStatus st = m_inner->close();
  if (st != Vantrel::VX_OK) return st;
  if (wasOpen && (m_fault.failClose || (m_dropped && m_fault.dropShowsAtClose))) {
    fire();
    return Vantrel::VX_ERR_FAILURE;
  }
  return Vantrel::VX_OK;
}

uint32_t FaultyStream::write(const void* buffer, uint32_t count) {
  uint64_t allowed = count;
  if (m_written + count > m_fault.failAfter) {
    allowed = m_fault.failAfter > m_written ? m_fault.failAfter - m_written : 0;
    m_shortWrite = true;
    fire();
  }
  // Of what is allowed, the bytes past the drop point are lost: zeros take
  // their place, so that positions stay where the writer thinks they are.
  uint64_t kept = allowed;
  if (m_written + allowed > m_fault.dropAfter) {
    kept = m_fault.dropAfter > m_written ? m_fault.dropAfter - m_written : 0;
    m_dropped = true;
    if (!m_fault.dropShowsAtClose) fire();
  }
  uint32_t put = kept ? m_inner->write(buffer, uint32_t(kept)) : 0;
  if (put == kept && allowed > kept) {
    const std::vector<uint8_t> zeros(allowed - kept, 0);
    put += m_inner->write(zeros.data(), uint32_t(zeros.size()));
  }
  m_written += put;
  return put;
}

Vantrel::VXStatus FaultyStream::seek(int64_t offset, int origin) {
  if (m_written >= m_fault.failSeekAfter && !m_seekFailed) {
    m_seekFailed = true;
    fire();
    return Vantrel::VX_ERR_FAILURE;
  }
  return m_inner->seek(offset, origin);
}

int64_t FaultyStream::tell() {
  if (m_written >= m_fault.failSeekAfter && !m_seekFailed) {
    m_seekFailed = true;
    fire();
    return -1;
  }
  return m_inner->tell();
}

int FaultyStream::lastError() {
  if (m_shortWrite) return kNoSpace;
  if (m_seekFailed) return kFileTooBig;
  if (m_dropped && !m_fault.dropShowsAtClose) return kFileTooBig;
  return m_inner->lastError();
}

}  // namespace vxtest
