#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"

namespace vxtest {

// A stream that forwards to another and fails on purpose: every write that
// would take the total written past failAfter bytes moves only the bytes up
// to that limit (a short write, as on a full disk), and close can be made to
// fail after the inner stream closed.
class FaultyStream : public Vantrel::VXIOStreamInf {
 public:
  FaultyStream(Vantrel::VXIOStreamInf* inner, uint64_t failAfter, bool failClose)
      : m_inner(inner), m_failAfter(failAfter), m_failClose(failClose) {}
  ~FaultyStream() override;

  bool atEnd() override { return m_inner->atEnd(); }
  bool isOpen() override { return m_inner->isOpen(); }
  Vantrel::VXStatus open() override { return m_inner->open(); }
  Vantrel::VXStatus close() override;
  uint32_t read(void* buffer, uint32_t count) override { return m_inner->read(buffer, count); }
  uint32_t write(const void* buffer, uint32_t count) override;
  Vantrel::VXStatus seek(int64_t offset, int origin) override { return m_inner->seek(offset, origin); }
  int64_t tell() override { return m_inner->tell(); }
  Vantrel::VXIOStreamInf* clone() override { return nullptr; }
  int lastError() override { return m_shortWrite ? 28 : m_inner->lastError(); }
  const char* idText() override { return m_inner->idText(); }

  uint64_t written() const { return m_written; }

 private:
  std::unique_ptr<Vantrel::VXIOStreamInf> m_inner;
  uint64_t m_failAfter;
  bool m_failClose;
  uint64_t m_written = 0;
  bool m_shortWrite = false;
};

// What a faulty output does: no fault, writes stop after a byte count, or
// the final close fails.
struct Fault {
  uint64_t failAfter = UINT64_MAX;
  bool failClose = false;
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
    return new FaultyStream(inner, m_fault.failAfter, m_fault.failClose);
  }

 private:
  Fault m_fault;
};

}  // namespace vxtest
