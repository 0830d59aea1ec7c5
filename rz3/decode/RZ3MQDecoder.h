#pragma once

#include <cstdint>

#include "rz3/decode/RZ3MQTables.h"

namespace Vantrel {

// Context store of the MQ encoder and of tests: state index and MPS per
// context. The contexts of a band carry over from one plane (codeword) to
// the next.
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

// One (state, MPS) pair of the probability table with its successors, so
// that a decision costs one pointer load for all it needs.
struct RZ3MQStateEntry {
  uint32_t qe;
  uint32_t mps;
  const RZ3MQStateEntry* nextMps;
  const RZ3MQStateEntry* nextLps;
};

// The decoder's contexts: a pointer per context into the entry table.
struct RZ3MQDecoderContexts {
  const RZ3MQStateEntry* ctx[RZ3MQTables::kContextCount];
  void reset();
  uint8_t stateOf(int cx) const;
  uint8_t mpsOf(int cx) const { return uint8_t(ctx[cx]->mps); }
};

// MQ arithmetic decoder over one plane's codeword. Byte input differs from
// the codestream form: no marker detection (a byte after 0xFF always gives a
// carry bit and 7 data bits), and past the end of the record the decoder is
// fed 1-bits (0xFF, or 0x7F after an 0xFF) so that it never reads outside
// the record. The registers are a plain struct so that the hot loop can keep
// them in locals (stores through coefficient pointers cannot alias them).
class RZ3MQDecoder {
 public:
  struct Regs {
    uint32_t a;
    uint32_t c;
    int ct;
    const uint8_t* ptr;
    const uint8_t* end;
    uint32_t last;
  };

  RZ3MQDecoder(const uint8_t* data, uint32_t length) { init(m_r, data, length); }

  int decode(RZ3MQDecoderContexts& ctx, unsigned cx) { return decode(m_r, ctx, cx); }
  Regs& regs() { return m_r; }

  static inline void init(Regs& r, const uint8_t* data, uint32_t length) {
    r.ptr = data;
    r.end = data + length;
    r.last = 0;
    r.ct = 0;
    r.last = nextByte(r);
    r.c = r.last << 16;
    byteIn(r);
    r.c <<= 7;
    r.ct -= 7;
    r.a = 0x8000;
  }

  static inline int decode(Regs& r, RZ3MQDecoderContexts& ctx, unsigned cx) {
    const RZ3MQStateEntry* e = ctx.ctx[cx];
    const uint32_t qe = e->qe;
    int d;
    r.a -= qe;
    if ((r.c >> 16) < qe) {
      // The lower subinterval (of size Qe) belongs to the LPS; conditional
      // exchange when the MPS subinterval has become the smaller one.
      if (r.a < qe) {
        d = int(e->mps);
        ctx.ctx[cx] = e->nextMps;
      } else {
        d = int(e->mps ^ 1u);
        ctx.ctx[cx] = e->nextLps;
      }
      r.a = qe;
    } else {
      r.c -= qe << 16;
      if (r.a & 0x8000u) return int(e->mps);
      if (r.a < qe) {
        d = int(e->mps ^ 1u);
        ctx.ctx[cx] = e->nextLps;
      } else {
        d = int(e->mps);
        ctx.ctx[cx] = e->nextMps;
      }
    }
    // Renormalise: shift until A's bit 15 is set, as many bits at a time as
    // the code register holds before the next byte is due.
    int n = __builtin_clz(r.a) - 16;
    while (n > 0) {
      if (r.ct == 0) byteIn(r);
      const int k = n < r.ct ? n : r.ct;
      r.a <<= k;
      r.c <<= k;
      r.ct -= k;
      n -= k;
    }
    return d;
  }

 private:
  static inline uint32_t nextByte(Regs& r) {
    if (r.ptr < r.end) return *r.ptr++;
    return r.last == 0xFF ? 0x7Fu : 0xFFu;
  }

  static inline void byteIn(Regs& r) {
    const bool afterFF = (r.last == 0xFF);
    const uint32_t b = nextByte(r);
    r.last = b;
    if (afterFF) {
      r.c += b << 9;
      r.ct = 7;
    } else {
      r.c += b << 8;
      r.ct = 8;
    }
  }

  Regs m_r;
};

}  // namespace Vantrel
