#pragma once

#include <cstdint>
#include <memory>

#include "rz3/container/OrderingPipe.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3ImageInfo;

// Walks the subblocks of an image in one of the stored orders. The current
// position is read from desc(); past the last subblock it is "none".
class RZ3SubblockIter {
 public:
  static constexpr uint8_t kOrderPipelined = 1;
  static constexpr uint8_t kOrderSubbandBySubband = 5;

  // Iterator of an order kind, or null for an unknown kind.
  static std::unique_ptr<RZ3SubblockIter> create(int orderKind);

  virtual ~RZ3SubblockIter() = default;
  virtual bool init(const RZ3ImageInfo& info) = 0;
  virtual void reset() = 0;
  virtual void advance(uint64_t count) = 0;

  const RZ3PlaneDesc& desc() const { return m_desc; }
  RZ3PlaneDesc& desc() { return m_desc; }
  bool isDone() const { return m_desc.isExhausted(); }

 protected:
  RZ3PlaneDesc m_desc;
};

// Order 5: subband 0 in index order, then subband 1, and so on.
class SBCPSubblockIter final : public RZ3SubblockIter {
 public:
  bool init(const RZ3ImageInfo& info) override;
  void reset() override;
  void advance(uint64_t count) override;

 private:
  const RZ3ImageInfo* m_info = nullptr;
  int m_subbandCount = 0;
};

// Order 1: the pipelined order of OrderingPipe.
class PipeSubblockIter final : public RZ3SubblockIter {
 public:
  bool init(const RZ3ImageInfo& info) override;
  void reset() override;
  void advance(uint64_t count) override;
  uint64_t position() const { return m_position; }

 private:
  uint64_t m_position = 0;
  const RZ3ImageInfo* m_info = nullptr;
  std::unique_ptr<OrderingPipe> m_pipe;
};

}  // namespace Vantrel
