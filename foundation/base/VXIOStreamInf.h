#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Seek origins of every stream (their values are fixed by the callers).
inline constexpr int VX_SEEK_BEGIN = 2;
inline constexpr int VX_SEEK_CURRENT = 3;
inline constexpr int VX_SEEK_END = 4;

// The abstract byte stream that every reader, writer and container uses.
// Reads and writes return the number of bytes moved and report failure
// only through a short count; the caller then asks atEnd and lastError.
// A stream is used by one thread at a time.
//
// Life: constructed (closed) -> init (configured) -> open -> transfers ->
// close -> (open again) -> destroyed. close keeps the configuration.
class VXIOStreamInf {
 public:
  virtual ~VXIOStreamInf() = default;

  // Whether the last read reached the end of the data.
  virtual bool atEnd() = 0;
  virtual bool isOpen() = 0;
  virtual VXStatus open() = 0;
  virtual VXStatus close() = 0;
  virtual uint32_t read(void* buffer, uint32_t count) = 0;
  virtual uint32_t write(const void* buffer, uint32_t count) = 0;
  virtual VXStatus seek(int64_t offset, int origin) = 0;
  // Negative on failure.
  virtual int64_t tell() = 0;
  // A new stream of the same kind over the same data, or null; the caller
  // owns it.
  virtual VXIOStreamInf* clone() = 0;
  // The code to report for the most recent failed operation.
  virtual int lastError() = 0;
  // Borrowed text naming the stream (readers report it as the source name).
  virtual const char* idText() = 0;
};

}  // namespace Vantrel
