#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"

namespace vxtest {

// Calls made of a stream and of every clone made from it.
struct StreamCalls {
  uint64_t reads = 0;
  uint64_t seeks = 0;
  uint64_t opens = 0;
  uint64_t total() const { return reads + seeks + opens; }
};

// A memory stream that counts the reads, seeks and opens made of it and of
// its clones (which readers make to read planes beside the container), so
// that a test can bound what a read costs in stream calls.
class CountingMemStream final : public Vantrel::VXIODynamicMemStream {
 public:
  explicit CountingMemStream(std::shared_ptr<StreamCalls> calls) : m_calls(std::move(calls)) {}

  uint32_t read(void* buffer, uint32_t count) override;
  Vantrel::VXStatus seek(int64_t offset, int origin) override;
  Vantrel::VXStatus open() override;
  // A closed copy of the data, counting into the same record.
  Vantrel::VXIOStreamInf* clone() override;

  const std::shared_ptr<StreamCalls>& calls() const { return m_calls; }

 private:
  std::shared_ptr<StreamCalls> m_calls;
};

// An open counting stream holding the bytes, positioned at 0.
std::unique_ptr<CountingMemStream> countingStreamFromBytes(const std::vector<uint8_t>& bytes);

}  // namespace vxtest
