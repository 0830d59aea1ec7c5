/*
 * Converts between byte vectors and memory streams for tests.
 */
#include "tests/support/MemStreamBytes.h"

namespace vxtest {

std::unique_ptr<Vantrel::VXIODynamicMemStream> emptyMemStream() {
  auto m = std::make_unique<Vantrel::VXIODynamicMemStream>();
  // Starts at 4096 bytes and grows by a factor of 1.6. Returns null if either set-up or open
  // fails.
  if (m->initWithGrowth(4096, 1.6f) != 0 || m->open() != 0) return nullptr;
  return m;
}

std::unique_ptr<Vantrel::VXIODynamicMemStream> memStreamFromBytes(const std::vector<uint8_t>& bytes) {
  auto m = emptyMemStream();
  if (!m) return nullptr;
  // A short write returns null. An empty vector writes nothing and gives an empty stream at
  // position 0.
  if (!bytes.empty() && m->write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
    return nullptr;
  (void)m->seek(0, Vantrel::VX_SEEK_BEGIN);  // a memory stream: seeking to its start cannot fail
  return m;
}

std::vector<uint8_t> bytesOf(const Vantrel::VXIODynamicMemStream& stream) {
  // Copies length() bytes from the start of the stream, whatever its current position.
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.length());
}

}  // namespace vxtest
