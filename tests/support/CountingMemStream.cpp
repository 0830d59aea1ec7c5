/*
 * Counts reads, seeks and opens into a StreamCalls record before forwarding each call to the base
 * memory stream. Clones share the same record through the shared pointer, so calls made on them
 * add to one total. Setup code calls the base open and seek directly so that filling a stream is
 * not counted, and writes are never counted.
 */
#include "tests/support/CountingMemStream.h"

#include <new>

using namespace Vantrel;

namespace vxtest {

uint32_t CountingMemStream::read(void* buffer, uint32_t count) {
  ++m_calls->reads;
  return VXIODynamicMemStream::read(buffer, count);
}

VXStatus CountingMemStream::seek(int64_t offset, int origin) {
  ++m_calls->seeks;
  return VXIODynamicMemStream::seek(offset, origin);
}

VXStatus CountingMemStream::open() {
  ++m_calls->opens;
  return VXIODynamicMemStream::open();
}

VXIOStreamInf* CountingMemStream::clone() {
  auto* copy = new (std::nothrow) CountingMemStream(m_calls);
  if (copy == nullptr) return nullptr;
  // Filled through the base so that filling it is not counted.
  if (copy->initWithGrowth(length() + 1, 2.0f) != VX_OK || copy->VXIODynamicMemStream::open() != VX_OK ||
      (length() > 0 && copy->write(data(), length()) != length()) || copy->close() != VX_OK) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::unique_ptr<CountingMemStream> countingStreamFromBytes(const std::vector<uint8_t>& bytes) {
  // The stream gets a fresh record that starts at zero, and null is returned on any failed step.
  auto s = std::make_unique<CountingMemStream>(std::make_shared<StreamCalls>());
  const uint32_t n = uint32_t(bytes.size());
  if (s->initWithGrowth(n + 1, 2.0f) != VX_OK || s->VXIODynamicMemStream::open() != VX_OK) return nullptr;
  if (n > 0 && s->write(bytes.data(), n) != n) return nullptr;
  // The base seek rewinds without counting, so a test's totals start at zero.
  if (s->VXIODynamicMemStream::seek(0, VX_SEEK_BEGIN) != VX_OK) return nullptr;
  return s;
}

}  // namespace vxtest
