#include "sources/jpeg2000/J2KStreamAdapters.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace Vantrel {

uint32_t Jpeg2000CompressedSource::read(void* buffer, uint32_t count) {
  return m_stream != nullptr ? m_stream->read(buffer, count) : 0;
}

bool Jpeg2000CompressedSource::seek(int64_t offset) {
  return m_stream != nullptr && offset >= 0 && m_stream->seek(offset, VX_SEEK_BEGIN) == VX_OK;
}

int64_t Jpeg2000CompressedSource::position() { return m_stream != nullptr ? m_stream->tell() : -1; }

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

bool J2KCompressedTarget::startRewrite(int64_t backtrack) {
  const int64_t here = m_stream != nullptr ? m_stream->tell() : -1;
  if (backtrack < 0 || here < 0 || backtrack > here) return false;
  if (m_stream->seek(here - backtrack, VX_SEEK_BEGIN) != VX_OK) return false;
  m_saved = here;
  return true;
}

bool J2KCompressedTarget::endRewrite() {
  if (m_saved < 0) return false;
  const bool ok = m_stream->seek(m_saved, VX_SEEK_BEGIN) == VX_OK;
  m_saved = -1;
  return ok;
}

void J2KErrorHandler::put(const char* text) {
  if (text == nullptr) return;
  static const char kError[] = "Kakadu Error:\n";
  static const char kWarning[] = "Kakadu Warning:\n";
  if (std::strcmp(text, kError) == 0) {
    m_text += 'E';
  } else if (std::strcmp(text, kWarning) == 0) {
    m_text += 'W';
  } else {
    m_text += text;
  }
}

void J2KErrorHandler::flush(bool endOfMessage) {
  if (!endOfMessage) return;
  static const char kBoilerplate[] =
      "Untranslated error --\nConsult vendor for more information\nDetails:\n  context=";
  if (m_text.rfind(kBoilerplate, 0) == 0) m_text.erase(0, sizeof kBoilerplate - 1);
  switch (m_mode) {
    case kPrint:
      std::fprintf(stderr, "J2K warning: %s\n", m_text.c_str());
      break;
    case kRaise:
      m_raised = true;
      break;
    default:
      break;
  }
  m_text.clear();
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
