#pragma once

#include <atomic>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// A sink that stores nothing and only counts: reads and writes move the
// position by their count and touch no buffer. Its state is atomic, so the
// one process-wide instance (sharedNullStream) may be used by several
// threads at once.
class VXIONullStream : public VXIOStreamInf {
 public:
  VXIONullStream() = default;

  bool atEnd() override { return false; }
  bool isOpen() override { return m_open.load(std::memory_order_relaxed); }
  VXStatus open() override;
  VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override;
  uint32_t write(const void* buffer, uint32_t count) override;
  // Origins begin and current only; 1 for any other and when closed.
  VXStatus seek(int64_t offset, int origin) override;
  int64_t tell() override { return m_position.load(std::memory_order_relaxed); }
  // A new null stream at position 0, closed.
  VXIOStreamInf* clone() override;
  int lastError() override { return 0; }
  const char* idText() override { return "null://null"; }

 private:
  std::atomic<int64_t> m_position{0};
  std::atomic<bool> m_open{false};
};

// The process-wide null stream for owners that have no stream of their own:
// created on first use, opened each time it is handed out, destroyed at
// process exit. Borrowed; never delete it.
VXIONullStream* sharedNullStream();

}  // namespace Vantrel
