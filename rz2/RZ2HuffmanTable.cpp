#include "rz2/RZ2HuffmanTable.h"

#include <cstring>

#include "foundation/base/VXUtilException.h"
#include "rz2/RZ2FileFormat.h"

namespace Vantrel {

namespace {

[[noreturn]] void fail(VXStatus code) { throw VXUtilException(code); }

// Symbols of the block alphabet.
constexpr int kMaxRunSymbol = 100;
constexpr int kPlus8 = 101, kMinus8 = 102, kSigned16 = 103, kMinusSigned16 = 104, kRun8 = 105, kRun16 = 106;
constexpr int kValueBias = 180;  // symbols 107..255 are the values -73..75

// Bits most significant first over the block's bytes plus the two behind
// them. An FF byte is followed by a stuffed byte: while a code is read that
// byte is always passed over; while extra bits are read only a 00 is, and
// otherwise the FF itself is loaded again as the next byte.
struct BitReader {
  const uint8_t* bytes;
  int64_t limit;
  int64_t pos;
  uint32_t current;
  int bit;

  void load(bool codeMode) {
    if (pos >= limit) fail(VX_ERR_RZ2_BLOCK_LENGTH);
    current = bytes[pos++];
    bit = 0;
    if (current != 0xFF) return;
    if (codeMode) {
      ++pos;
    } else if (pos < limit && bytes[pos] == 0) {
      ++pos;
    } else {
      --pos;
    }
  }
  int take(bool codeMode) {
    const int v = int(current >> (7 - bit)) & 1;
    if (++bit == 8) load(codeMode);
    return v;
  }
  uint32_t extra(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | uint32_t(take(false));
    return v;
  }
};

}  // namespace

void RZ2HuffmanTable::build(const uint8_t counts[16], const uint8_t* symbols) {
  int total = 0;
  for (int l = 0; l < 16; ++l) total += counts[l];
  if (total > kMaxCodes) fail(VX_ERR_RZ2_BLOCK_LENGTH);
  int k = 0;
  for (int l = 1; l <= 16; ++l)
    for (int i = 0; i < counts[l - 1]; ++i) m_sizes[k++] = uint8_t(l);
  m_sizes[k] = 0;
  m_numCodes = k;

  uint32_t code = 0;
  int si = m_numCodes > 0 ? m_sizes[0] : 0;
  for (k = 0; k < m_numCodes;) {
    while (k < m_numCodes && m_sizes[k] == si) {
      // A code that needs more than si bits means the lengths claim more
      // codes than a prefix code of those lengths can hold.
      if (code >= (uint32_t{1} << si)) fail(VX_ERR_RZ2_BLOCK_LENGTH);
      m_codes[k++] = code++;
    }
    if (k >= m_numCodes) break;
    do {
      code <<= 1;
      ++si;
    } while (m_sizes[k] != si);
  }

  for (auto& side : m_tree)
    for (uint16_t& e : side) e = kNoCode;
  int nextFree = 1;
  for (k = 0; k < m_numCodes; ++k) {
    const int n = m_sizes[k];
    int node = 0;
    for (int b = n - 1; b >= 1; --b) {
      uint16_t& e = m_tree[(m_codes[k] >> b) & 1][node];
      if (e == kNoCode) {
        if (nextFree >= kMaxNodes) fail(VX_ERR_RZ2_BLOCK_LENGTH);
        e = uint16_t(nextFree++);
      } else if (e >= kLeafBase) {
        fail(VX_ERR_RZ2_BLOCK_LENGTH);
      }
      node = e;
    }
    uint16_t& leaf = m_tree[m_codes[k] & 1][node];
    if (leaf != kNoCode) fail(VX_ERR_RZ2_BLOCK_LENGTH);
    leaf = uint16_t(kLeafBase + symbols[k]);
  }
}

std::unique_ptr<RZ2BlockResumeState> RZ2HuffmanTable::decodeBlock(const uint8_t* bytes, int64_t byteCount,
                                                                  int32_t* out, const RZ2Rect& block,
                                                                  const RZ2Rect& wanted,
                                                                  const RZ2BlockResumeState* resume,
                                                                  int64_t* failedAt) const {
  BitReader r{bytes, byteCount + 2, 0, 0, 0};
  int64_t n = 0;
  // The position reached is where the damage begins when a code fails: a
  // caller keeps it, so that reads wanting less of the block still read.
  try {
    if (resume != nullptr) {
      r.pos = resume->byteOffset;
      r.current = resume->currentByte;
      r.bit = resume->nextBit;
      n = resume->position;
      if (r.pos < 0 || r.pos > r.limit + 1 || r.bit < 0 || r.bit > 7 || n < 0) fail(VX_ERR_RZ2_BLOCK_LENGTH);
    } else {
      if (r.limit < 3) fail(VX_ERR_RZ2_BLOCK_LENGTH);
      if (bytes[0] != RZ2Format::kMarker || bytes[1] != RZ2Format::kBlockMarker)
        fail(VX_ERR_RZ2_BLOCK_MARKER);
      r.current = bytes[2];
      r.pos = 3;
      if (r.current == 0xFF) {
        // FF and a non-zero byte right after the marker: a block without
        // coefficients.
        if (r.limit < 4 || bytes[3] != 0) return nullptr;
        r.pos = 4;
      }
    }

    const int64_t bw = block.width();
    const int64_t pw = wanted.width();
    const int64_t lastPos = (wanted.y1 - block.y0) * bw + (wanted.x1 - block.x0);
    // The wanted rectangle and the position in block-relative terms; the
    // column and row follow n without a division per coefficient.
    const int64_t wx0 = wanted.x0 - block.x0, wx1 = wanted.x1 - block.x0;
    const int64_t wy0 = wanted.y0 - block.y0, wy1 = wanted.y1 - block.y0;
    int64_t row = n / bw, col = n % bw;
    auto advance = [&](int64_t k) {
      n += k;
      col += k;
      if (col >= bw) {
        row += col / bw;
        col %= bw;
      }
    };
    auto put = [&](int64_t value) {
      if (row >= wy0 && row <= wy1 && col >= wx0 && col <= wx1)
        out[(row - wy0) * pw + (col - wx0)] = int32_t(value);
      advance(1);
    };
    while (n <= lastPos) {
      int node = 0;
      uint16_t e;
      for (;;) {
        e = m_tree[r.take(true)][node];
        if (e >= kLeafBase) break;
        node = e;
      }
      if (e == kNoCode) fail(VX_ERR_RZ2_BLOCK_LENGTH);
      const int s = e - kLeafBase;
      if (s <= kMaxRunSymbol) {
        advance(s);
      } else if (s >= kValueBias - 73) {
        put(s - kValueBias);
      } else {
        switch (s) {
          case kPlus8:
            put(int64_t(r.extra(8)));
            break;
          case kMinus8:
            put(-int64_t(r.extra(8)));
            break;
          case kSigned16:
            put(int64_t(int16_t(uint16_t(r.extra(16)))));
            break;
          case kMinusSigned16:
            put(-int64_t(int16_t(uint16_t(r.extra(16)))));
            break;
          case kRun8:
            advance(r.extra(8));
            break;
          case kRun16:
          default:
            advance(r.extra(16));
            break;
        }
      }
    }
    if (wanted.x1 == block.x1 && wanted.y1 == block.y1) return nullptr;
    auto state = std::make_unique<RZ2BlockResumeState>();
    state->byteOffset = int32_t(r.pos);
    state->currentByte = uint8_t(r.current);
    state->nextBit = uint8_t(r.bit);
    state->position = int32_t(std::min<int64_t>(n, INT32_MAX));
    return state;
  } catch (const VXUtilException&) {
    if (failedAt != nullptr) *failedAt = n;
    throw;
  }
}

}  // namespace Vantrel
