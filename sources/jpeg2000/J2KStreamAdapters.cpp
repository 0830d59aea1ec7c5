#include "sources/jpeg2000/J2KStreamAdapters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vantrel {

bool J2KReadAhead::read(uint64_t at, uint8_t* out, size_t n) {
  if (at > m_size || m_size - at < n) return false;
  if (n == 0) return true;
  if (at >= m_windowAt && at - m_windowAt <= m_window.size() && m_window.size() - (at - m_windowAt) >= n) {
    std::memcpy(out, m_window.data() + (at - m_windowAt), n);
    return true;
  }
  // A read as large as the window goes straight to the stream.
  if (n >= kWindow) return readAt(at, out, n) == n;
  // As much as the stream holds from there, up to the window.
  const bool onward = !m_window.empty() && at >= m_windowAt && at - m_windowAt <= m_window.size();
  m_next = onward ? std::min(2 * m_next, kWindow) : kFirstWindow;
  m_window.resize(size_t(std::min<uint64_t>(std::max(m_next, n), m_size - at)));
  m_windowAt = at;
  m_window.resize(readAt(at, m_window.data(), m_window.size()));
  if (m_window.size() < n) return false;
  std::memcpy(out, m_window.data(), n);
  return true;
}

size_t J2KReadAhead::readAt(uint64_t at, uint8_t* out, size_t n) {
  if (m_begin > uint64_t(INT64_MAX) || at > uint64_t(INT64_MAX) - m_begin ||
      m_stream->seek(int64_t(m_begin + at), VX_SEEK_BEGIN) != VX_OK)
    return 0;
  size_t got = 0;
  while (got < n) {
    const uint32_t k = m_stream->read(out + got, uint32_t(std::min<size_t>(n - got, UINT32_MAX)));
    if (k == 0) break;
    got += k;
  }
  return got;
}

int64_t Jpeg2000CompressedSourceControl::getSize() {
  if (m_size >= 0) return m_size;
  if (resume() != VX_OK) return -1;
  const int64_t here = m_stream->tell();
  int64_t size = -1;
  if (here >= 0 && m_stream->seek(0, VX_SEEK_END) == VX_OK) {
    size = m_stream->tell();
    if (m_stream->seek(here, VX_SEEK_BEGIN) != VX_OK) size = -1;
  }
  // The size is what was asked for; a failed close shows at the next resume.
  (void)suspend();
  if (size >= 0) m_size = size;
  return size;
}

VXStatus Jpeg2000CompressedSourceControl::resume() {
  if (m_stream == nullptr) return VX_ERR_NULL_ARG;
  if (m_stream->isOpen()) return VX_OK;
  if (VXStatus st = m_stream->open(); st != VX_OK) return st;
  if (m_stream->seek(m_savedPosition, VX_SEEK_BEGIN) != VX_OK) return m_stream->lastError();
  return VX_OK;
}

VXStatus Jpeg2000CompressedSourceControl::suspend() {
  if (m_disabled || m_stream == nullptr || !m_stream->isOpen()) return VX_OK;
  const int64_t here = m_stream->tell();
  m_savedPosition = here >= 0 ? here : 0;
  return m_stream->close();
}

bool J2KCompressedTarget::write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const uint32_t piece = count > (1u << 30) ? (1u << 30) : uint32_t(count);
    if (m_stream == nullptr || m_stream->write(p, piece) != piece) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

void J2KErrorHandler::message(const char* text) {
  // "Not enough memory ...", "Cannot allocate ...", "Memory allocation
  // failure ...", "Error allocating ...".
  if (text != nullptr && (std::strstr(text, "memory") != nullptr || std::strstr(text, "Memory") != nullptr ||
                          std::strstr(text, "allocat") != nullptr))
    m_lackedMemory = true;
  switch (m_mode) {
    case kPrint: {
      // The decoder ends its messages with a newline of its own.
      std::string line = text != nullptr ? text : "";
      while (!line.empty() && line.back() == '\n') line.pop_back();
      std::fprintf(stderr, "J2K warning: %s\n", line.c_str());
      break;
    }
    case kRaise:
      m_raised = true;
      if (m_first.empty() && text != nullptr) {
        m_first = text;
        while (!m_first.empty() && (m_first.back() == '\n' || m_first.back() == ' ')) m_first.pop_back();
      }
      break;
    default:
      break;
  }
}

void J2KErrorHandler::callback(const char* message, void* user) {
  auto* handler = static_cast<J2KErrorHandler*>(user);
  if (handler == nullptr) return;
  // No exception may leave this frame: the decoder's C code is above it.
  try {
    handler->message(message);
  } catch (...) {
    handler->m_raised = handler->m_mode == kRaise;
  }
}

}  // namespace Vantrel
