#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"

namespace vxtest {

// What a faulty output does. Each fault is placed by the number of bytes
// written so far; UINT64_MAX leaves it out.
struct Fault {
  // Every write that would take the total past this count moves only the
  // bytes up to it (a short write, as on a full disk).
  uint64_t failAfter = UINT64_MAX;
  // The close fails after the inner stream closed.
  bool failClose = false;
  // The first seek or tell after this many bytes were written fails, as a
  // seek does whose flush of buffered bytes fails; the error state stays
  // set, and later calls succeed again.
  uint64_t failSeekAfter = UINT64_MAX;
  // Bytes past this count are reported written but dropped, as a buffered
  // stream does whose flush fails later. The failure shows in the error
  // state (lastError) from the first dropped byte on or, with
  // dropShowsAtClose, only as a failing close.
  uint64_t dropAfter = UINT64_MAX;
  bool dropShowsAtClose = false;
  // Set to true when any of the faults above took effect.
  bool* fired = nullptr;
};

// A stream that forwards to another and fails on purpose as its Fault says.
class FaultyStream : public Vantrel::VXIOStreamInf {
 public:
  FaultyStream(Vantrel::VXIOStreamInf* inner, const Fault& fault) : m_inner(inner), m_fault(fault) {}
  FaultyStream(Vantrel::VXIOStreamInf* inner, uint64_t failAfter, bool failClose)
      : FaultyStream(inner, Fault{failAfter, failClose}) {}
  ~FaultyStream() override;

  bool atEnd() override { return m_inner->atEnd(); }
  bool isOpen() override { return m_inner->isOpen(); }
  Vantrel::VXStatus open() override { return m_inner->open(); }
  Vantrel::VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override { return m_inner->read(buffer, count); }
  uint32_t write(const void* buffer, uint32_t count) override;
  Vantrel::VXStatus seek(int64_t offset, int origin) override;
  int64_t tell() override;
  Vantrel::VXIOStreamInf* clone() override { return nullptr; }
  int lastError() override;
  const char* idText() override { return m_inner->idText(); }

  uint64_t written() const { return m_written; }

 private:
  void fire();

  std::unique_ptr<Vantrel::VXIOStreamInf> m_inner;
  Fault m_fault;
  uint64_t m_written = 0;
  bool m_shortWrite = false;
  bool m_dropped = false;
  bool m_seekFailed = false;
};

// A writer whose file output goes through a FaultyStream.
template <class Writer>
class FaultyOutput : public Writer {
 public:
  template <class... Args>
  explicit FaultyOutput(Fault fault, Args&&... args) : Writer(std::forward<Args>(args)...), m_fault(fault) {}

 protected:
  Vantrel::VXIOStreamInf* openOutputStream(const Vantrel::VXFilePath& path, const char* mode) override {
    Vantrel::VXIOStreamInf* inner = Writer::openOutputStream(path, mode);
    if (inner == nullptr) return nullptr;
    return new FaultyStream(inner, m_fault);
  }

 private:
  Fault m_fault;
};

}  // namespace vxtest
