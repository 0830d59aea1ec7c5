#pragma once

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// A window [start, end) of another stream: positions are relative to start,
// reads stop at end. The parent is borrowed unless the sub-stream was
// initialised as its owner, in which case it is deleted with the sub-stream.
class VXIOSubStream : public VXIOStreamInf {
 public:
  VXIOSubStream() = default;
  ~VXIOSubStream() override;
  VXIOSubStream(const VXIOSubStream&) = delete;
  VXIOSubStream& operator=(const VXIOSubStream&) = delete;

  // Releases a previous parent first (closes it; deletes it when owned).
  // 1 when end < start; the parent is then held but not owned.
  VXStatus init(VXIOStreamInf* parent, int64_t start, int64_t end, bool ownsParent);

  bool atEnd() override { return m_atEnd; }
  bool isOpen() override { return m_parent && m_parent->isOpen(); }
  // Opens the parent when needed and moves it to start.
  VXStatus open() override;
  VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override;
  uint32_t write(const void* buffer, uint32_t count) override;
  // 145011 for a target before start or after end.
  VXStatus seek(int64_t offset, int origin) override;
  int64_t tell() override;
  // An independent window over the same range: it works on its own clone
  // of the parent, which it owns, so using, closing or destroying it never
  // moves or closes the original's parent. Null when the parent cannot be
  // cloned. The clone is closed.
  VXIOStreamInf* clone() override;
  int lastError() override { return VX_ERR_FAILURE; }
  const char* idText() override { return "vx_substream:"; }

  VXIOStreamInf* parent() const { return m_parent; }
  int64_t start() const { return m_start; }
  int64_t end() const { return m_end; }

 private:
  void releaseParent();

  VXIOStreamInf* m_parent = nullptr;
  bool m_ownsParent = false;
  int64_t m_start = 0;
  int64_t m_end = 0;
  bool m_atEnd = false;
};

}  // namespace Vantrel
