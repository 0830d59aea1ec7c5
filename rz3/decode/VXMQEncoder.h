#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3MQDecoder.h"

namespace Vantrel {

// Growable byte string that receives MQ codewords. Each append grows the
// data to exactly the new length.
class VXBacData {
 public:
  VXBacData() = default;
  ~VXBacData();
  VXBacData(const VXBacData&) = delete;
  VXBacData& operator=(const VXBacData&) = delete;

  // Throws VXUtilException(8) when memory runs out; the data is unchanged then.
  void append(const uint8_t* bytes, uint32_t count);
  void clear();
  // Shortens the string; memory is kept.
  void truncate(uint32_t length);
  // Hands the bytes to the caller (allocated with malloc), leaving this empty.
  uint8_t* release();

  uint32_t length() const { return m_length; }
  const uint8_t* data() const { return m_data; }

 private:
  uint32_t m_length = 0;
  uint8_t* m_data = nullptr;
};

// MQ arithmetic encoder of one band of one subblock: each encode call codes
// the decisions of one bit-plane as one complete codeword, and the context
// states carry over to the next call, as the decoder keeps them across the
// planes of a band.
class VXMQEncoder {
 public:
  VXMQEncoder();
  virtual ~VXMQEncoder() = default;

  // decisions[i] (0 or 1) coded in context contexts[i]. Returns 0 or 2012
  // when the scratch buffer cannot be allocated (contexts unchanged then).
  VXStatus encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count, VXBacData& out);

  // Context states, to save and restore around a plane that ends up stored
  // raw (raw planes leave the decoder's contexts untouched).
  const RZ3MQContexts& contexts() const { return m_ctx; }
  void setContexts(const RZ3MQContexts& c) { m_ctx = c; }

 private:
  RZ3MQContexts m_ctx;
};

}  // namespace Vantrel
