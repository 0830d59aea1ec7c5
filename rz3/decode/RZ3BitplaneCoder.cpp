#include "rz3/decode/RZ3BitplaneCoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3MQDecoder.h"
#include "rz3/decode/RZ3MQTables.h"
#include "rz3/decode/VXMQEncoder.h"

namespace Vantrel {
namespace RZ3BitplaneCoder {

namespace {

// State word bits, as seen from the coefficient that owns the word.
constexpr uint32_t kSigBelowRight = 1u << 0;
constexpr uint32_t kSigBelowLeft = 1u << 1;
constexpr uint32_t kSigAboveRight = 1u << 2;
constexpr uint32_t kSigAboveLeft = 1u << 3;
constexpr uint32_t kSigRight = 1u << 4;
constexpr uint32_t kSigLeft = 1u << 5;
constexpr uint32_t kSigAbove = 1u << 6;
constexpr uint32_t kSigBelow = 1u << 7;
constexpr uint32_t kPosRight = 1u << 8;
constexpr uint32_t kPosLeft = 1u << 9;
constexpr uint32_t kPosAbove = 1u << 10;
constexpr uint32_t kPosBelow = 1u << 11;
constexpr uint32_t kRefined = 1u << 12;
constexpr uint32_t kSignificant = 1u << 13;
constexpr uint32_t kSignBit = 0x80000000u;

// Marks a coefficient significant in an MQ plane: all eight neighbours learn it.
inline void markSignificant(uint32_t* s, ptrdiff_t sw, bool negative) {
  s[0] |= kSignificant;
  s[-1] |= kSigRight;
  s[1] |= kSigLeft;
  s[-sw] |= kSigBelow;
  s[sw] |= kSigAbove;
  s[-sw - 1] |= kSigBelowRight;
  s[-sw + 1] |= kSigBelowLeft;
  s[sw - 1] |= kSigAboveRight;
  s[sw + 1] |= kSigAboveLeft;
  if (!negative) {
    s[-1] |= kPosRight;
    s[1] |= kPosLeft;
    s[-sw] |= kPosBelow;
    s[sw] |= kPosAbove;
  }
}

// In a raw plane only the four direct neighbours are told; the encoder does
// the same, and the contexts of later MQ planes depend on it.
inline void markSignificantRaw(uint32_t* s, ptrdiff_t sw, bool negative) {
  s[0] |= kSignificant;
  s[-1] |= kSigRight;
  s[1] |= kSigLeft;
  s[-sw] |= kSigBelow;
  s[sw] |= kSigAbove;
  if (!negative) {
    s[-1] |= kPosRight;
    s[1] |= kPosLeft;
    s[-sw] |= kPosBelow;
    s[sw] |= kPosAbove;
  }
}

// Plain bits, most significant first; past the end it yields 0 (a raw plane
// shorter than its scan is malformed, and must not make us read outside it).
// A bit at a time: the reference decoder's reader.
class RawBits {
 public:
  RawBits(const uint8_t* d, uint32_t n) : m_d(d), m_n(uint64_t(n) * 8) {}
  inline int get() {
    if (m_pos >= m_n) return 0;
    int b = (m_d[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
    ++m_pos;
    return b;
  }

 private:
  const uint8_t* m_d;
  uint64_t m_n;
  uint64_t m_pos = 0;
};

// Plain bits again, a 64-bit word at a time: the next bits sit at the top
// of `bits`, `count` of them valid. Past the end of the plane come zeros,
// as from RawBits; a word is loaded only while eight bytes remain, so the
// plane is never read outside.
struct RawWords {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t bits = 0;
  int count = 0;

  RawWords(const uint8_t* d, uint32_t n) : p(d), end(d + n) {}

  // At least 57 valid bits afterwards (unending zeros at the end). The bits
  // of a word below the whole bytes taken are the stream's own next bits, so
  // the next load ORs the same values over them.
  inline void refill() {
    if (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      bits |= v >> count;
      const int bytes = (63 - count) >> 3;
      p += bytes;
      count += bytes * 8;
      return;
    }
    while (count <= 56 && p < end) {
      bits |= uint64_t(*p++) << (56 - count);
      count += 8;
    }
    if (p == end) count = 64;  // the rest are the zeros shifted in
  }
  inline void skip(int k) {  // k < 64
    bits <<= k;
    count -= k;
  }
  inline uint32_t take() {
    const uint32_t b = uint32_t(bits >> 63);
    bits <<= 1;
    --count;
    return b;
  }
};

// A raw plane, the fast way. Each coefficient of the scan takes one bit: a
// refinement bit when it is significant, else a significance bit and, after
// a 1, a sign bit. Lower planes are mostly refinement, so eight significant
// coefficients in a row take their eight bits from the word at once, in a
// loop without branches; any other group goes coefficient by coefficient.
void decodeRawPlane(const PlaneView& plane, int shift, const Window& win, uint32_t* state, ptrdiff_t sw,
                    int32_t* out, ptrdiff_t stride) {
  RawWords in(plane.data, plane.length);
  const uint32_t bit = 1u << shift;
  const int32_t n = win.x1 - win.x0 + 1;
  for (int32_t y = win.y0; y <= win.y1; ++y) {
    uint32_t* s = state + (y + 2) * sw + 2 + win.x0;
    uint32_t* o = reinterpret_cast<uint32_t*>(out + y * stride + win.x0);
    // Each coefficient takes at most two bits: one refill per group.
    auto one = [&](int32_t i) {
      const uint32_t st = s[i];
      const uint32_t d = in.take();
      if (st & kSignificant) {
        s[i] = st | kRefined;
        o[i] |= d << shift;
      } else if (d) {
        o[i] |= bit;
        const unsigned si = (st >> 4) & 0xFFu;
        const bool negative = (in.take() ^ RZ3MQTables::kSignXor[si]) != 0;
        if (negative) o[i] |= kSignBit;
        markSignificantRaw(s + i, sw, negative);
      }
    };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (in.count < 16) in.refill();
      uint32_t all = kSignificant;
      for (int k = 0; k < 8; ++k) all &= s[i + k];
      if (all) {
        const uint32_t byte = uint32_t(in.bits >> 56);
        for (int k = 0; k < 8; ++k) {
          s[i + k] |= kRefined;
          o[i + k] |= ((byte >> (7 - k)) & 1u) << shift;
        }
        in.skip(8);
      } else {
        for (int k = 0; k < 8; ++k) one(i + k);
      }
    }
    if (in.count < 16) in.refill();
    for (; i < n; ++i) one(i);
  }
}

// One pass of one plane over the window. The MQ registers live in locals for
// the whole pass; the raw form reads plain bits. kPlain keeps the loop as
// first written (a branch on every refinement decision, the contexts as
// pointers into the entry table, a 32-bit code register), the readable
// reference the fast form is tested against. The fast form ORs the decision
// in shifted to the plane's bit, since a refinement bit is close to a coin
// toss and its branch mispredicts about every other coefficient; keeps each
// context as one word holding its Qe; and reads the codeword through the
// 64-bit register that renormalises without stopping at every byte.
template <bool kRaw, bool kPlain>
void decodePlane(const PlaneView& plane, RZ3MQDecoderContexts& ctx, RZ3MQPackedContexts& packed,
                 const uint8_t* zc, int shift, const Window& win, uint32_t* state, ptrdiff_t sw, int32_t* out,
                 ptrdiff_t stride) {
  RZ3MQDecoder::Regs r;
  RZ3MQWideDecoder::Regs wr;
  RawBits raw(plane.data, plane.length);
  if constexpr (!kRaw && kPlain) RZ3MQDecoder::init(r, plane.data, plane.length);
  if constexpr (!kRaw && !kPlain) RZ3MQWideDecoder::init(wr, plane.data, plane.length);
  const uint32_t(*next)[2] = RZ3MQPackedContexts::successors();
  auto decide = [&](unsigned cx) -> int {
    if constexpr (kRaw)
      return raw.get();
    else if constexpr (kPlain)
      return RZ3MQDecoder::decode(r, ctx, cx);
    else
      return RZ3MQWideDecoder::decode(wr, packed.v[cx], next);
  };
  const uint32_t bit = 1u << shift;
  const int32_t n = win.x1 - win.x0 + 1;
  for (int32_t y = win.y0; y <= win.y1; ++y) {
    uint32_t* s = state + (y + 2) * sw + 2 + win.x0;
    uint32_t* o = reinterpret_cast<uint32_t*>(out + y * stride + win.x0);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t st = s[i];
      if (st & kSignificant) {
        const int d = decide(RZ3MQTables::refinementContext(st));
        s[i] = st | kRefined;
        if constexpr (kPlain) {
          if (d) o[i] |= bit;
        } else {
          o[i] |= uint32_t(d) << shift;  // d is 0 or 1
        }
      } else if (decide(zc[st & 0xFFu])) {
        o[i] |= bit;
        const unsigned si = (st >> 4) & 0xFFu;
        const bool negative = (decide(RZ3MQTables::kSignContext[si]) ^ RZ3MQTables::kSignXor[si]) != 0;
        if (negative) o[i] |= kSignBit;
        if constexpr (kRaw)
          markSignificantRaw(s + i, sw, negative);
        else
          markSignificant(s + i, sw, negative);
      }
    }
  }
}

template <bool kPlain>
void decodeBandWith(const PlaneView planes[kPlaneCount], unsigned subband, uint32_t w, uint32_t h,
                    const Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride, bool reconstruct) {
  for (uint32_t y = 0; y < h; ++y) std::memset(out + y * stride, 0, size_t(w) * sizeof(int32_t));
  Window win = window;
  win.x0 = std::max(win.x0, 0);
  win.y0 = std::max(win.y0, 0);
  win.x1 = std::min<int32_t>(win.x1, int32_t(w) - 1);
  win.y1 = std::min<int32_t>(win.y1, int32_t(h) - 1);
  if (win.empty()) return;
  int p0 = 0;
  while (p0 < kPlaneCount && !(planes[p0].flags & kFlagPresent)) ++p0;
  if (p0 == kPlaneCount) return;

  const ptrdiff_t sw = ptrdiff_t(w) + 4;
  std::memset(state, 0, stateWords(w, h) * sizeof(uint32_t));
  RZ3MQDecoderContexts ctx;
  RZ3MQPackedContexts packed;
  if constexpr (kPlain)
    ctx.reset();
  else
    packed.reset();
  const uint8_t* zc = RZ3MQTables::selectZeroCodingTable(subband);

  int p = p0;
  for (; p < kPlaneCount && (planes[p].flags & kFlagPresent); ++p) {
    if (planes[p].flags & kFlagRaw) {
      if constexpr (kPlain)
        decodePlane<true, true>(planes[p], ctx, packed, zc, 31 - p, win, state, sw, out, stride);
      else
        decodeRawPlane(planes[p], 31 - p, win, state, sw, out, stride);
    } else
      decodePlane<false, kPlain>(planes[p], ctx, packed, zc, 31 - p, win, state, sw, out, stride);
  }

  // Sign-magnitude to two's complement, then midpoint reconstruction when
  // decoding stopped early: half the last decoded plane's weight, less one
  // on every other position so that the mean error stays centred.
  const bool mid = reconstruct && p < kPlaneCount;
  const int32_t half = mid ? int32_t(1u << (31 - p)) : 0;
  for (int32_t y = win.y0; y <= win.y1; ++y) {
    int32_t* o = out + y * stride;
    for (int32_t x = win.x0; x <= win.x1; ++x) {
      const uint32_t v = uint32_t(o[x]);
      uint32_t mag = v & 0x7FFFFFFFu;
      if (mid && mag != 0) {
        const uint32_t q = (uint32_t(y) * w + uint32_t(x)) & 1u;
        mag += uint32_t(q ? half : half - 1);  // cannot exceed 2^31 - 1 for planes >= 1
      }
      o[x] = (v & kSignBit) ? int32_t(0u - mag) : int32_t(mag);
    }
  }
}

}  // namespace

void decodeBand(const PlaneView planes[kPlaneCount], unsigned subband, uint32_t w, uint32_t h,
                const Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride, bool reconstruct) {
  decodeBandWith<false>(planes, subband, w, h, window, state, out, stride, reconstruct);
}

void decodeBandReference(const PlaneView planes[kPlaneCount], unsigned subband, uint32_t w, uint32_t h,
                         const Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride,
                         bool reconstruct) {
  decodeBandWith<true>(planes, subband, w, h, window, state, out, stride, reconstruct);
}

uint64_t maxPlaneBytes(uint64_t coefficients, bool raw) {
  constexpr uint64_t kDecisionsPerCoefficient = 2;
  constexpr uint64_t kMaxShiftsPerDecision = 15;  // Qe = 1 leaves A = 1
  constexpr uint64_t kStartBytes = 2;
  const uint64_t decisions = kDecisionsPerCoefficient * coefficients;
  if (raw) return (decisions + 7) / 8;
  return kStartBytes + (kMaxShiftsPerDecision * decisions + 6) / 7;
}

double subbandScale(unsigned s) {
  static const double kFactor[5] = {1.0, 1.0, 0.25, 0.25, 0.0625};
  if (s < 5) return kFactor[s];
  const unsigned f = ((s - 5) / 4) + 1;
  const unsigned g = s - 4 * f;
  return kFactor[g] * std::pow(0.25, double(f));
}

namespace {

// Distortion-reduction tables of the encoder, by the seven magnitude bits
// around the plane's bit.
struct DistortionTables {
  float significance[128];
  float refinement[128];
  DistortionTables() {
    for (int i = 0; i < 128; ++i) {
      significance[i] = float((double(i + 128) * (i + 128) - double(i - 64) * (i - 64)) / 16384.0);
      const double r = double((i % 64) - 32);
      refinement[i] = float((double(i - 64) * (i - 64) - r * r) / 4096.0);
    }
  }
};

const DistortionTables& distortionTables() {
  static const DistortionTables t;
  return t;
}

// Seven bits of m: those below bit b (significance) or starting at it
// (refinement), shifted up when fewer bits remain.
inline unsigned sevenBitsBelow(uint32_t m, int b) {
  return b >= 7 ? (m >> (b - 7)) & 0x7Fu : (m << (7 - b)) & 0x7Fu;
}
inline unsigned sevenBitsFrom(uint32_t m, int b) {
  return b >= 6 ? (m >> (b - 6)) & 0x7Fu : (m << (6 - b)) & 0x7Fu;
}

uint16_t upperHalf(float f) { return uint16_t(std::bit_cast<uint32_t>(f) >> 16); }

}  // namespace

namespace {
VXStatus encodeBandImpl(const int32_t* coeffs, ptrdiff_t stride, uint32_t w, uint32_t h, const Window& window,
                        unsigned subband, const EncodeOptions& options, EncodedPlane planes[kPlaneCount]);
}

VXStatus encodeBand(const int32_t* coeffs, ptrdiff_t stride, uint32_t w, uint32_t h, const Window& window,
                    unsigned subband, const EncodeOptions& options, EncodedPlane planes[kPlaneCount]) {
  // The MQ encoder reports a failed output growth by exception; it ends here.
  return statusOfCall(
      [&]() -> VXStatus { return encodeBandImpl(coeffs, stride, w, h, window, subband, options, planes); },
      RZ3_DEC_ERR_NO_OBJECT);
}

namespace {
VXStatus encodeBandImpl(const int32_t* coeffs, ptrdiff_t stride, uint32_t w, uint32_t h, const Window& window,
                        unsigned subband, const EncodeOptions& options, EncodedPlane planes[kPlaneCount]) {
  for (int p = 0; p < kPlaneCount; ++p) planes[p] = EncodedPlane();
  Window win = window;
  win.x0 = std::max(win.x0, 0);
  win.y0 = std::max(win.y0, 0);
  win.x1 = std::min<int32_t>(win.x1, int32_t(w) - 1);
  win.y1 = std::min<int32_t>(win.y1, int32_t(h) - 1);
  if (win.empty()) return VX_OK;

  uint32_t maxMag = 0;
  for (int32_t y = win.y0; y <= win.y1; ++y)
    for (int32_t x = win.x0; x <= win.x1; ++x) {
      const int32_t c = coeffs[y * stride + x];
      if (c == INT32_MIN) return RZ3_DEC_ERR_RANGE;
      maxMag = std::max(maxMag, uint32_t(c < 0 ? -c : c));
    }
  if (maxMag == 0) return VX_OK;
  const int top = std::countl_zero(maxMag);  // plane of the highest magnitude bit
  const int last = std::clamp(options.lastPlane, 0, 31);
  if (top > last) return VX_OK;

  const uint32_t cw = uint32_t(win.x1 - win.x0 + 1), ch = uint32_t(win.y1 - win.y0 + 1);
  const size_t count = size_t(cw) * ch;
  std::vector<uint32_t> state;
  std::vector<uint8_t> decisions, contexts;
  try {
    state.assign(stateWords(w, h), 0);
    decisions.reserve(count * 2);
    contexts.reserve(count * 2);
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  const ptrdiff_t sw = ptrdiff_t(w) + 4;
  const uint8_t* zc = RZ3MQTables::selectZeroCodingTable(subband);
  const DistortionTables& dt = distortionTables();
  const double areaScale = double(w) * h / double(count);
  VXMQEncoder encoder;

  for (int p = top; p <= last; ++p) {
    const int b = 31 - p;
    decisions.clear();
    contexts.clear();
    // A raw plane signals significance to the direct neighbours only, so the
    // state words depend on the form chosen for the plane: code the plane's
    // decisions against a copy and keep the copy that matches the choice.
    std::vector<uint32_t> rawState;
    try {
      rawState = state;
    } catch (const std::bad_alloc&) {
      return RZ3_DEC_ERR_NO_OBJECT;
    }
    double m = 0.0;
    for (int32_t y = win.y0; y <= win.y1; ++y) {
      uint32_t* s = state.data() + (y + 2) * sw + 2 + win.x0;
      uint32_t* rs = rawState.data() + (y + 2) * sw + 2 + win.x0;
      for (int32_t x = win.x0; x <= win.x1; ++x, ++s, ++rs) {
        const int32_t c = coeffs[y * stride + x];
        const uint32_t mag = uint32_t(c < 0 ? -c : c);
        const int d = int((mag >> b) & 1u);
        const uint32_t st = *s;
        if (st & kSignificant) {
          decisions.push_back(uint8_t(d));
          contexts.push_back(RZ3MQTables::refinementContext(st));
          *s = st | kRefined;
          *rs |= kRefined;
          m += b == 0 ? 0.25 : dt.refinement[sevenBitsFrom(mag, b)];
        } else {
          decisions.push_back(uint8_t(d));
          contexts.push_back(zc[st & 0xFFu]);
          if (d) {
            const unsigned si = (st >> 4) & 0xFFu;
            const bool negative = c < 0;
            decisions.push_back(uint8_t((negative ? 1 : 0) ^ RZ3MQTables::kSignXor[si]));
            contexts.push_back(RZ3MQTables::kSignContext[si]);
            markSignificant(s, sw, negative);
            markSignificantRaw(rs, sw, negative);
            m += b == 0 ? 1.0 : dt.significance[sevenBitsBelow(mag, b)];
          }
        }
      }
    }
    // The decisions of a plane are the same in both forms (which positions
    // get a sign decision depends on significance only); the raw form just
    // ignores the contexts, leaves the MQ contexts as they were and tells no
    // diagonal neighbour, so its state and contexts are the ones to keep when
    // the raw form is chosen.
    const RZ3MQContexts before = encoder.contexts();
    VXBacData mq;
    VXStatus st = encoder.encode(decisions.data(), contexts.data(), uint32_t(decisions.size()), mq);
    if (st != VX_OK) return st;
    const size_t rawLen = (decisions.size() + 7) / 8;
    EncodedPlane& out = planes[p];
    out.present = true;
    out.value16 = upperHalf(float(options.scale * m * std::ldexp(1.0, 2 * b) * areaScale));
    if (mq.length() > rawLen) {
      encoder.setContexts(before);
      out.raw = true;
      out.bytes.assign(rawLen, 0);
      for (size_t i = 0; i < decisions.size(); ++i)
        if (decisions[i]) out.bytes[i >> 3] |= uint8_t(0x80u >> (i & 7));
      state.swap(rawState);
    } else {
      out.bytes.assign(mq.data(), mq.data() + mq.length());
    }
  }
  return VX_OK;
}

}  // namespace

}  // namespace RZ3BitplaneCoder
}  // namespace Vantrel
