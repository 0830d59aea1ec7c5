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

// The contexts again, each as one word that holds its Qe (bits 0-15), its
// MPS (bit 16) and its entry (state and MPS, bits 17-23): the decision reads
// Qe with the load of the context itself, one dependent load fewer before
// the branch on the decision can be resolved.
struct RZ3MQPackedContexts {
  uint32_t v[RZ3MQTables::kContextCount];
  void reset();
  // Successor words by entry: [entry][0] after an MPS, [entry][1] after an LPS.
  static const uint32_t (*successors())[2];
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

// The same decoder with the code register widened to 64 bits: its upper 32
// bits are RZ3MQDecoder's register and the bits below hold bytes read ahead,
// so that a renormalisation stops for input every few bytes instead of at
// every byte. Bytes read ahead land in bits the narrow register still holds
// as zero, which leaves every comparison and every decision the same. The
// one byte that could carry into the bits above it (0x80 or more after an
// 0xFF, which only a damaged codeword holds) is added only once the bits
// before it are used up, exactly where the narrow decoder adds it.
class RZ3MQWideDecoder {
 public:
  struct Regs {
    uint64_t c;
    uint32_t a;
    int ct;  // shifts left before the next byte is due
    const uint8_t* ptr;
    const uint8_t* end;
    uint32_t last;
  };

  static inline void init(Regs& r, const uint8_t* data, uint32_t length) {
    RZ3MQDecoder::Regs n;
    RZ3MQDecoder::init(n, data, length);
    r.c = uint64_t(n.c) << 32;
    r.a = n.a;
    r.ct = n.ct;
    r.ptr = n.ptr;
    r.end = n.end;
    r.last = n.last;
    fill(r);
  }

  // A decision on a packed context word (RZ3MQPackedContexts).
  static inline int decode(Regs& r, uint32_t& cx, const uint32_t (*next)[2]) {
    const uint32_t v = cx;
    const uint32_t qe = v & 0xFFFFu;
    const int mps = int((v >> 16) & 1u);
    int d;
    r.a -= qe;
    if (uint32_t(r.c >> 48) < qe) {
      if (r.a < qe) {
        d = mps;
        cx = next[v >> 17][0];
      } else {
        d = mps ^ 1;
        cx = next[v >> 17][1];
      }
      r.a = qe;
    } else {
      r.c -= uint64_t(qe) << 48;
      if (r.a & 0x8000u) return mps;
      if (r.a < qe) {
        d = mps ^ 1;
        cx = next[v >> 17][1];
      } else {
        d = mps;
        cx = next[v >> 17][0];
      }
    }
    const int n = __builtin_clz(r.a) - 16;
    if (r.ct < n) [[unlikely]] {
      // Through a copy: the caller's registers must not have their address
      // taken, or they would live in memory for the whole pass.
      Regs t = r;
      shiftSlow(t, n);
      r = t;
    } else {
      r.a <<= n;
      r.c <<= n;
      r.ct -= n;
    }
    return d;
  }

 private:
  // Reads ahead while the next byte fits below the register (a byte due in
  // ct shifts goes to bit 40 - ct, or 41 - ct after an 0xFF).
  static inline void fill(Regs& r) {
    while (r.ct <= 32) {
      const bool afterFF = r.last == 0xFF;
      const uint32_t b = r.ptr < r.end ? *r.ptr : (afterFF ? 0x7Fu : 0xFFu);
      if (afterFF && b >= 0x80 && r.ct > 0) return;  // a carrying byte waits for its turn
      if (r.ptr < r.end) ++r.ptr;
      r.last = b;
      r.c += uint64_t(b) << ((afterFF ? 41 : 40) - r.ct);
      r.ct += afterFF ? 7 : 8;
    }
  }

  // n shifts with more input on the way, using up the bits before a
  // held-back byte first.
  [[gnu::noinline]] static void shiftSlow(Regs& r, int n) {
    for (;;) {
      fill(r);
      const int k = n < r.ct ? n : r.ct;
      r.a <<= k;
      r.c <<= k;
      r.ct -= k;
      n -= k;
      if (n == 0) return;
    }
  }
};

}  // namespace Vantrel
