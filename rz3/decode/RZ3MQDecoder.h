#pragma once

#include <cstdint>

#include "rz3/decode/RZ3MQTables.h"

namespace Vantrel {

// Context store of the MQ coder: state index and MPS per context. Kept
// separate from the coder registers because the contexts of a band carry
// over from one plane (codeword) to the next.
struct RZ3MQContexts {
  uint8_t state[RZ3MQTables::kContextCount];
  uint8_t mps[RZ3MQTables::kContextCount];

  void reset() {
    for (int i = 0; i < RZ3MQTables::kContextCount; ++i) {
      state[i] = RZ3MQTables::kInitialState[i];
      mps[i] = 0;
    }
  }
};

// MQ arithmetic decoder over one plane's codeword. Byte input differs from
// the codestream form: no marker detection (a byte after 0xFF always gives a
// carry bit and 7 data bits), and past the end of the record the decoder is
// fed 1-bits (0xFF, or 0x7F after an 0xFF) so that it never reads outside
// the record.
class RZ3MQDecoder {
 public:
  RZ3MQDecoder(const uint8_t* data, uint32_t length) : m_ptr(data), m_end(data + length) {
    m_last = nextByte();
    m_c = uint32_t(m_last) << 16;
    byteIn();
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
  }

  inline int decode(RZ3MQContexts& ctx, unsigned cx) {
    const RZ3MQTables::QeEntry& e = RZ3MQTables::kQeTable[ctx.state[cx]];
    const uint32_t qe = e.qe;
    int d;
    m_a -= qe;
    if ((m_c >> 16) < qe) {
      // The lower subinterval (of size Qe) belongs to the LPS; conditional
      // exchange when the MPS subinterval has become the smaller one.
      if (m_a < qe) {
        d = ctx.mps[cx];
        ctx.state[cx] = e.nextMps;
      } else {
        d = 1 - ctx.mps[cx];
        if (e.switchMps) ctx.mps[cx] = uint8_t(1 - ctx.mps[cx]);
        ctx.state[cx] = e.nextLps;
      }
      m_a = qe;
    } else {
      m_c -= qe << 16;
      if (m_a & 0x8000u) return ctx.mps[cx];
      if (m_a < qe) {
        d = 1 - ctx.mps[cx];
        if (e.switchMps) ctx.mps[cx] = uint8_t(1 - ctx.mps[cx]);
        ctx.state[cx] = e.nextLps;
      } else {
        d = ctx.mps[cx];
        ctx.state[cx] = e.nextMps;
      }
    }
    renormalize();
    return d;
  }

 private:
  inline uint8_t nextByte() {
    if (m_ptr < m_end) return *m_ptr++;
    return m_last == 0xFF ? uint8_t(0x7F) : uint8_t(0xFF);
  }

  inline void byteIn() {
    const bool afterFF = (m_last == 0xFF);
    const uint8_t b = nextByte();
    m_last = b;
    if (afterFF) {
      m_c += uint32_t(b) << 9;
      m_ct = 7;
    } else {
      m_c += uint32_t(b) << 8;
      m_ct = 8;
    }
  }

  inline void renormalize() {
    do {
      if (m_ct == 0) byteIn();
      m_a <<= 1;
      m_c <<= 1;
      --m_ct;
    } while ((m_a & 0x8000u) == 0);
  }

  const uint8_t* m_ptr;
  const uint8_t* m_end;
  uint32_t m_a = 0;
  uint32_t m_c = 0;
  int m_ct = 0;
  uint8_t m_last = 0;
};

}  // namespace Vantrel
