/*
 * Builds RZ2 test files in memory. Pixel planes are converted to YIQ when there are three or more
 * bands, split into subbands by a forward 9/7 wavelet, weighted by the decoder's subband gains and
 * quantised with one step chosen for the whole image. They are then cut into groups and blocks and
 * Huffman-coded with one table per band of each group. Subband offsets, group entries and block
 * tables are written as zeros and patched once the data they point to is placed, and every coded
 * block is also returned with its values and position.
 */
#include "tests/support/rz2/RZ2TestEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "rz2/RZ2Quantizer.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/ClassicMetadataBuilder.h"

namespace vxtest {

namespace {

// The decoder's lifting constants and subband gains, in double.
constexpr double kLift1 = 0.44350684, kLift2 = 0.88291109, kLift3 = 0.052980117, kLift4 = 1.5861344;
constexpr double kK = 1.1496044397354126, kInvK = 0.8698644206960049;

// Mirrors an index into 0..n-1 without repeating the edge sample: for n = 5 the period is 8, so -1
// gives 1, 5 gives 3 and 6 gives 2. Lines of one sample always read index 0.
int64_t reflect(int64_t p, int64_t n) {
  if (n <= 1) return 0;
  const int64_t period = 2 * (n - 1);
  p %= period;
  if (p < 0) p += period;
  return p < n ? p : period - p;
}

// Forward 9/7 of one line of n samples (stride apart): the decoder's four
// lifting steps undone in reverse order; low samples out at even, high at
// odd positions (deinterleaved by the caller).
void analyzeLine(std::vector<double>& x) {
  const int64_t n = int64_t(x.size());
  if (n <= 1) return;
  auto at = [&](int64_t p) { return x[size_t(reflect(p, n))]; };
  // Each step reads neighbours updated by the step before, so the four passes must run in this
  // order; reflection keeps edge reads in range.
  for (int64_t p = 1; p < n; p += 2) x[size_t(p)] -= kLift4 * (at(p - 1) + at(p + 1));
  for (int64_t p = 0; p < n; p += 2) x[size_t(p)] -= kLift3 * (at(p - 1) + at(p + 1));
  for (int64_t p = 1; p < n; p += 2) x[size_t(p)] += kLift2 * (at(p - 1) + at(p + 1));
  for (int64_t p = 0; p < n; p += 2) x[size_t(p)] += kLift1 * (at(p - 1) + at(p + 1));
}

struct Plane {
  int64_t w = 0, h = 0;
  std::vector<double> v;
  double& at(int64_t x, int64_t y) { return v[size_t(y * w + x)]; }
};

// One level: rows first, then columns (the synthesis runs columns, then
// rows). Returns LL and fills the three detail planes (kinds 1, 2, 3).
Plane analyzeLevel(const Plane& in, Plane details[3]) {
  // Low halves round up, high halves down: w = 5 gives lw = 3 low and hw = 2 high columns.
  const int64_t w = in.w, h = in.h, lw = (w + 1) / 2, hw = w / 2, lh = (h + 1) / 2, hh = h / 2;
  Plane rows{w, h, std::vector<double>(in.v)};
  std::vector<double> line;
  for (int64_t y = 0; y < h; ++y) {
    line.assign(rows.v.begin() + y * w, rows.v.begin() + (y + 1) * w);
    analyzeLine(line);
    // Even outputs go to the left lw columns, odd ones to the right.
    for (int64_t k = 0; k < lw; ++k) rows.at(k, y) = line[size_t(2 * k)];
    for (int64_t k = 0; k < hw; ++k) rows.at(lw + k, y) = line[size_t(2 * k + 1)];
  }
  Plane ll{lw, lh, std::vector<double>(size_t(lw * lh))};
  details[0] = Plane{hw, lh, std::vector<double>(size_t(hw * lh))};  // high x, low y
  details[1] = Plane{lw, hh, std::vector<double>(size_t(lw * hh))};  // low x, high y
  details[2] = Plane{hw, hh, std::vector<double>(size_t(hw * hh))};
  // Columns: the same lifting, run over whole rows at a time so that the
  // plane is walked in memory order.
  if (h > 1) {
    // Rows above and below are mirrored at the top and bottom edges like samples in analyzeLine.
    auto row = [&](int64_t y) { return rows.v.data() + reflect(y, h) * w; };
    auto step = [&](int64_t first, double k) {
      for (int64_t y = first; y < h; y += 2) {
        double* r = rows.v.data() + y * w;
        const double *up = row(y - 1), *down = row(y + 1);
        for (int64_t x = 0; x < w; ++x) r[x] += k * (up[x] + down[x]);
      }
    };
    // The same four steps with the same signs as analyzeLine, applied to whole rows.
    step(1, -kLift4);
    step(0, -kLift3);
    step(1, kLift2);
    step(0, kLift1);
  }
  // Rows are not reordered: even rows go to the low-y planes and odd rows to the high-y planes,
  // both at row y / 2. With h = 1 no column step runs and the high-y planes have no rows.
  for (int64_t y = 0; y < h; ++y) {
    const double* r = rows.v.data() + y * w;
    const bool highY = (y & 1) != 0;
    const int64_t cy = y / 2;
    for (int64_t x = 0; x < w; ++x) {
      const bool highX = x >= lw;
      Plane& target = highY ? (highX ? details[2] : details[1]) : (highX ? details[0] : ll);
      target.at(highX ? x - lw : x, cy) = r[x];
    }
  }
  return ll;
}

struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  // Bits go out most significant first; a byte is emitted as soon as eight have gathered.
  void put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = acc << 1 | ((bits >> i) & 1);
      if (++n == 8) flushByte();
    }
  }
  void flushByte() {
    out.push_back(uint8_t(acc));
    // A 0xFF byte is followed by a 0 byte, so coded data never holds 0xFF followed by anything
    // else.
    if (acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
  void finish() {
    while (n != 0) put(1, 1);
  }
};

// A Huffman symbol and the raw bits written after its code; extraBits of 0 means none.
struct Symbol {
  uint8_t s;
  uint32_t extra;
  int extraBits;
};

// Symbols of one block's integers in raster order; every position is
// passed, trailing zeros included.
std::vector<Symbol> blockSymbols(const std::vector<int32_t>& values) {
  // Zeros are counted into a run that is flushed before the next non-zero value and at the end, so
  // trailing zeros yield run symbols.
  std::vector<Symbol> out;
  int64_t run = 0;
  auto flushRun = [&] {
    while (run > 0) {
      // Runs of 1 to 100 are the symbol itself, runs up to 255 use symbol 105 with 8 extra bits,
      // and longer runs use symbol 106 with 16 bits per piece of at most 65535: a run of 70000
      // gives 106(65535) then 106(4465).
      if (run <= 100) {
        out.push_back({uint8_t(run), 0, 0});
        run = 0;
      } else if (run <= 255) {
        out.push_back({105, uint32_t(run), 8});
        run = 0;
      } else {
        const int64_t n = std::min<int64_t>(run, 65535);
        out.push_back({106, uint32_t(n), 16});
        run -= n;
      }
    }
  };
  for (int32_t v : values) {
    if (v == 0) {
      ++run;
      continue;
    }
    flushRun();
    // Values -73 to 75 are the single symbols 107 to 255.
    if (v >= -73 && v <= 75) {
      out.push_back({uint8_t(v + 180), 0, 0});
    } else if (v > 0 && v <= 255) {
      // Magnitudes up to 255 use symbols 101 (positive) and 102 (negative) with 8 bits of
      // magnitude.
      out.push_back({101, uint32_t(v), 8});
    } else if (v < 0 && v >= -255) {
      out.push_back({102, uint32_t(-v), 8});
    } else if (v > 0) {
      // Larger magnitudes use 103 and 104 with the low 16 bits of the magnitude.
      out.push_back({103, uint32_t(uint16_t(int16_t(v))), 16});
    } else {
      out.push_back({104, uint32_t(uint16_t(int16_t(-v))), 16});
    }
  }
  flushRun();
  return out;
}

// Big-endian; patchU32 overwrites four bytes already written, in the same layout.
void putU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void patchU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

struct Rect {
  int64_t x0, y0, x1, y1;
};

// Tiles a w by h plane with g by g rectangles row by row, clipped at the right and bottom. With
// irregular set, odd rows start with a half-width tile: w = 10, g = 4 gives x ranges 0-3, 4-7, 8-9
// in row 0 and 0-1, 2-5, 6-9 in row 1.
std::vector<Rect> groupRects(int64_t w, int64_t h, int64_t g, bool irregular) {
  std::vector<Rect> rects;
  for (int64_t y = 0, row = 0; y < h; y += g, ++row) {
    const int64_t y1 = std::min(h, y + g) - 1;
    int64_t x = 0;
    if (irregular && (row & 1) && g / 2 >= 1 && w > g / 2) {
      rects.push_back({0, y, g / 2 - 1, y1});
      x = g / 2;
    }
    for (; x < w; x += g) rects.push_back({x, y, std::min(w, x + g) - 1, y1});
  }
  return rects;
}

}  // namespace

void huffmanFromFrequencies(const std::vector<uint64_t>& frequencies, uint8_t counts[16],
                            std::vector<uint8_t>& symbols) {
  // The code-size procedure of the JPEG standard (Annex K.2), with its
  // reserved symbol 256 so that no code is all ones.
  std::vector<uint64_t> freq(257, 0);
  // Frequencies past index 255 are ignored and missing ones count as zero.
  for (size_t i = 0; i < 256 && i < frequencies.size(); ++i) freq[i] = frequencies[i];
  freq[256] = 1;
  std::vector<int> codesize(257, 0), others(257, -1);
  // Each pass merges the two least frequent live entries; with <= a tie picks the higher index as
  // c1. others links every symbol of a subtree so all of them gain one bit of length.
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i <= 256; ++i)
      if (freq[size_t(i)] && (c1 < 0 || freq[size_t(i)] <= freq[size_t(c1)])) c1 = i;
    for (int i = 0; i <= 256; ++i)
      if (freq[size_t(i)] && i != c1 && (c2 < 0 || freq[size_t(i)] <= freq[size_t(c2)])) c2 = i;
    // Ends when one live entry remains. With every frequency zero only the reserved symbol lives,
    // so no length is set and the counts and symbols come out empty.
    if (c2 < 0) break;
    freq[size_t(c1)] += freq[size_t(c2)];
    freq[size_t(c2)] = 0;
    ++codesize[size_t(c1)];
    while (others[size_t(c1)] >= 0) {
      c1 = others[size_t(c1)];
      ++codesize[size_t(c1)];
    }
    others[size_t(c1)] = c2;
    ++codesize[size_t(c2)];
    while (others[size_t(c2)] >= 0) {
      c2 = others[size_t(c2)];
      ++codesize[size_t(c2)];
    }
  }
  std::vector<int> bits(64, 0);
  for (int i = 0; i <= 256; ++i)
    if (codesize[size_t(i)]) ++bits[size_t(codesize[size_t(i)])];
  // Lengths above 16 are removed two codes at a time: one moves up a length, and a code from the
  // nearest shorter length j is split into two at j + 1.
  for (int i = 63; i > 16; --i) {
    while (bits[size_t(i)] > 0) {
      int j = i - 2;
      while (bits[size_t(j)] == 0) --j;
      bits[size_t(i)] -= 2;
      ++bits[size_t(i - 1)];
      bits[size_t(j + 1)] += 2;
      --bits[size_t(j)];
    }
  }
  int i = 16;
  while (i > 0 && bits[size_t(i)] == 0) --i;
  // Drops one code of the longest length for the reserved symbol.
  if (i > 0) --bits[size_t(i)];
  for (int l = 1; l <= 16; ++l) counts[l - 1] = uint8_t(bits[size_t(l)]);
  symbols.clear();
  // Symbols are listed by their length before limiting and, within a length, by value; the
  // reserved symbol 256 is never listed.
  for (int size = 1; size < 64; ++size)
    for (int s = 0; s < 256; ++s)
      if (codesize[size_t(s)] == size) symbols.push_back(uint8_t(s));
}

bool encodeRZ2(const RZ2TestImage& image, const RZ2EncodeOptions& opt, RZ2EncodeResult& result) {
  // Cleared first, so a false return from the checks leaves it empty.
  result = {};
  const int bands = image.bands;
  const int64_t W = image.width, H = image.height;
  const int L = opt.levels;
  if ((bands != 1 && bands != 3 && bands != 4) || W < 1 || H < 1 || L < 0 || L > 40 ||
      int(image.planes.size()) != bands || opt.blockWidth < 1 || opt.blockHeight < 1 || opt.groupSize < 1)
    return false;

  // Colour: YIQ by the inverse of the decoder's YIQ-to-RGB matrix.
  std::vector<std::vector<double>> coded = image.planes;
  if (bands >= 3) {
    const double m[3][3] = {
        {1, 0.94521606, 0.63271606}, {1, -0.28935185, -0.60185188}, {1, -1.0995370, 1.7129630}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Cyclic row and column picks give each cofactor its sign, and reading cofactor (c, r)
        // into inv[r][c] transposes it, so inv is the adjugate over the determinant.
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
      }
    // Only the first three planes are converted; a fourth band is coded as given.
    for (size_t p = 0; p < size_t(W * H); ++p) {
      const double rgb[3] = {image.planes[0][p], image.planes[1][p], image.planes[2][p]};
      for (int k = 0; k < 3; ++k)
        coded[size_t(k)][p] = inv[k][0] * rgb[0] + inv[k][1] * rgb[1] + inv[k][2] * rgb[2];
    }
  }

  // Subbands per band, in file numbering.
  const int numSubbands = 3 * L + 1;
  std::vector<std::vector<Plane>> sub(static_cast<size_t>(bands),
                                      std::vector<Plane>(static_cast<size_t>(numSubbands)));
  for (int b = 0; b < bands; ++b) {
    Plane cur{W, H, coded[size_t(b)]};
    for (int level = 1; level <= L; ++level) {
      Plane d[3];
      cur = analyzeLevel(cur, d);
      for (int kind = 1; kind <= 3; ++kind)
        sub[size_t(b)][size_t(3 * (L - level) + kind)] = std::move(d[kind - 1]);
    }
    sub[size_t(b)][0] = std::move(cur);
  }
  // Gains as the decoder's tree computes them at level 0.
  std::vector<float> gains(static_cast<size_t>(numSubbands));
  for (int j = 0; j < numSubbands; ++j) {
    // Inverts that numbering: with L = 2, j = 5 is level 1, kind 2.
    const int level = j == 0 ? L : L - (j - 1) / 3;
    const int kind = j == 0 ? 0 : (j - 1) % 3 + 1;
    float g = 1.0f;
    const int lowSteps = j == 0 ? level : level - 1;
    // kK squared per low-pass step: j = 0 with L = 2 gets kK to the fourth power.
    for (int i = 0; i < lowSteps; ++i) g = float(double(g) * kK * kK);
    // Kind 1 takes kInvK then kK, kind 2 kK then kInvK, kind 3 kInvK twice.
    if (kind != 0) g = float(double(g) * (kind == 1 || kind == 3 ? kInvK : kK) * (kind >= 2 ? kInvK : kK));
    gains[size_t(j)] = g;
  }
  // A block codes a coefficient in at most 16 bits (RZ2Quantizer).
  double peak = 0;
  for (int b = 0; b < bands; ++b)
    for (int j = 0; j < numSubbands; ++j)
      for (double c : sub[size_t(b)][size_t(j)].v)
        peak = std::max(peak, std::fabs(c) * double(gains[size_t(j)]));
  result.leastStep = Vantrel::RZ2Quantizer::leastStep(peak);
  const double step = Vantrel::RZ2Quantizer::chooseStep(opt.step, result.leastStep, opt.overflow);
  if (step == 0) return false;
  result.step = step;

  std::vector<uint8_t>& out = result.bytes;
  out = {'v', 'o', 'r', 'x', opt.version[0], opt.version[1], opt.version[2]};
  putU32(out, uint32_t(bands));
  putU32(out, uint32_t(L));
  putU32(out, uint32_t(W));
  putU32(out, uint32_t(H));
  // One offset per subband, patched when that subband is written; an absent or empty subband keeps
  // 0.
  const size_t offsetsAt = out.size();
  for (int j = 0; j < numSubbands; ++j) putU32(out, 0);
  size_t metadataOffsetAt = 0;
  // Markers go out in the order given, 0xD0 and 0xD2 only when their option is on. 0xD0 holds a
  // metadata offset patched at the end, 0xD2 the window rectangle and level offset.
  for (uint8_t m : opt.markers) {
    if (m == 0xD0 && !opt.metadata) continue;
    if (m == 0xD2 && !opt.window) continue;
    out.push_back(0xFF);
    out.push_back(m);
    if (m == 0xD0) {
      metadataOffsetAt = out.size();
      putU32(out, 0);
    } else if (m == 0xD2) {
      for (uint32_t v : opt.windowRect) putU32(out, v);
      putU32(out, opt.levelOffset);
    }
  }

  for (int j = 0; j < numSubbands; ++j) {
    const Plane& shape = sub[0][size_t(j)];
    // Band 0's plane gives the shape for all bands, as every band is split the same way.
    if (opt.absentSubbands.count(j) || shape.w == 0 || shape.h == 0) continue;
    patchU32(out, offsetsAt + size_t(4 * j), uint32_t(out.size()));
    const std::vector<Rect> rects = groupRects(shape.w, shape.h, opt.groupSize, opt.irregularGrid);
    out.push_back(0xFF);
    out.push_back(0xAC);
    // Two per-subband bytes below 128; subband 1 gives 37 and 96.
    out.push_back(uint8_t((j * 37) % 128));
    out.push_back(uint8_t((j * 91 + 5) % 128));
    putU32(out, uint32_t(rects.size()));
    // Each group entry is bands offsets then four corners, (bands + 4) * 4 bytes; with 3 bands,
    // group 2's band 1 offset sits at entriesAt + 60.
    const size_t entriesAt = out.size();
    for (const Rect& r : rects) {
      for (int b = 0; b < bands; ++b) putU32(out, 0);
      putU32(out, uint32_t(r.x0));
      putU32(out, uint32_t(r.y0));
      putU32(out, uint32_t(r.x1));
      putU32(out, uint32_t(r.y1));
    }
    for (size_t g = 0; g < rects.size(); ++g) {
      const Rect& r = rects[g];
      const int64_t gw = r.x1 - r.x0 + 1, gh = r.y1 - r.y0 + 1;
      // Blocks per group, rounded up: a 40-wide group with 16-wide blocks has 3 columns of blocks,
      // the last 8 wide.
      const int64_t nx = (gw + opt.blockWidth - 1) / opt.blockWidth,
                    ny = (gh + opt.blockHeight - 1) / opt.blockHeight;
      for (int b = 0; b < bands; ++b) {
        // A skipped band keeps a 0 offset in its group entry.
        if (opt.missingBand && opt.missingBand(j, int64_t(g), b)) continue;
        Plane& p = sub[size_t(b)][size_t(j)];
        // Quantise and cut into blocks.
        std::vector<RZ2CodedBlock> blocks;
        std::vector<std::vector<Symbol>> symbols;
        std::vector<uint64_t> freq(256, 0);
        for (int64_t k = 0; k < nx * ny; ++k) {
          RZ2CodedBlock cb;
          cb.subband = j;
          cb.group = int64_t(g);
          cb.band = b;
          cb.block = k;
          cb.x0 = r.x0 + (k % nx) * opt.blockWidth;
          cb.y0 = r.y0 + (k / nx) * opt.blockHeight;
          cb.x1 = std::min(r.x1, cb.x0 + opt.blockWidth - 1);
          cb.y1 = std::min(r.y1, cb.y0 + opt.blockHeight - 1);
          bool allZero = true;
          for (int64_t y = cb.y0; y <= cb.y1; ++y)
            for (int64_t x = cb.x0; x <= cb.x1; ++x) {
              // The gain is applied before dividing by the step, matching the peak the step was
              // chosen from.
              const double v = p.at(x, y) * double(gains[size_t(j)]) / step;
              const int32_t i = Vantrel::RZ2Quantizer::quantize(v);
              cb.values.push_back(i);
              allZero = allZero && i == 0;
            }
          // With emptyBlocks an all-zero block codes no symbols; without it, 64 zeros code as the
          // single run symbol 64.
          symbols.push_back(opt.emptyBlocks && allZero ? std::vector<Symbol>{} : blockSymbols(cb.values));
          // Frequencies gather over all blocks of this band in this group, which share one table.
          for (const Symbol& s : symbols.back()) ++freq[s.s];
          blocks.push_back(std::move(cb));
        }
        uint8_t counts[16];
        std::vector<uint8_t> huffSymbols;
        huffmanFromFrequencies(freq, counts, huffSymbols);
        // Canonical codes (JPEG Annex C) in symbol order.
        std::map<uint8_t, std::pair<uint32_t, int>> codes;
        // Codes of one length count up, and the next length starts at the next value shifted left:
        // two 2-bit codes 00 and 01 leave the first 3-bit code at 100.
        uint32_t code = 0;
        size_t k = 0;
        for (int len = 1; len <= 16; ++len) {
          for (int c = 0; c < counts[len - 1]; ++c) codes[huffSymbols[k++]] = {code++, len};
          code <<= 1;
        }
        const int64_t bandOffset = int64_t(out.size());
        patchU32(out, entriesAt + g * size_t(bands + 4) * 4 + size_t(b) * 4, uint32_t(out.size()));
        out.push_back(0xFF);
        out.push_back(0xAA);
        out.insert(out.end(), counts, counts + 16);
        out.insert(out.end(), huffSymbols.begin(), huffSymbols.end());
        // The step is stored as the big-endian bits of a float.
        const float fileStep = float(step);
        uint32_t stepBits;
        std::memcpy(&stepBits, &fileStep, 4);
        putU32(out, stepBits);
        putU32(out, uint32_t(opt.blockWidth));
        putU32(out, uint32_t(opt.blockHeight));
        const size_t tableAt = out.size();
        for (size_t i = 0; i < blocks.size(); ++i) putU32(out, 0);
        for (size_t i = 0; i < blocks.size(); ++i) {
          RZ2CodedBlock& cb = blocks[i];
          patchU32(out, tableAt + 4 * i, uint32_t(out.size()));
          // Each block's offset points at its 0xA3 marker, and byteCount includes the marker's two
          // bytes.
          cb.offset = int64_t(out.size());
          cb.bandOffset = bandOffset;
          out.push_back(0xFF);
          out.push_back(0xA3);
          BitWriter w;
          for (const Symbol& s : symbols[i]) {
            w.put(codes[s.s].first, codes[s.s].second);
            if (s.extraBits) w.put(s.extra, s.extraBits);
          }
          w.finish();
          out.insert(out.end(), w.out.begin(), w.out.end());
          cb.byteCount = int64_t(out.size()) - cb.offset;
          std::memcpy(cb.counts, counts, 16);
          cb.symbols = huffSymbols;
          result.blocks.push_back(std::move(cb));
        }
      }
    }
  }
  if (opt.metadata) {
    // The offset is patched only when a 0xD0 marker was written.
    if (metadataOffsetAt != 0) patchU32(out, metadataOffsetAt, uint32_t(out.size()));
    out.push_back(0xFF);
    out.push_back(0xD1);
    ClassicMetadataBuilder md;
    md.header().som();
    if (!opt.dither) md.uint8Record("IMAGE::NO_DITHER", {1});
    if (opt.dataTypeCode != 0) md.uint32Record("IMAGE::DATA_TYPE", {uint32_t(opt.dataTypeCode)});
    if (opt.records) opt.records(md);
    md.eom();
    out.insert(out.end(), md.data().begin(), md.data().end());
  } else {
    out.push_back(0xFF);
    out.push_back(0xD9);
  }
  return true;
}

std::vector<uint8_t> embedRZ2InContainer(const std::vector<uint8_t>& rz2, uint32_t imageId) {
  ByteBuilder b;
  // The whole RZ2 file goes into one packet together with imageId.
  b.lead(3, 0, 26, 111).packet(7, imageId, rz2);
  return b.build();
}

RZ2TestImage makeRZ2TestPicture(int32_t width, int32_t height, int bands, uint32_t seed, double maxValue) {
  RZ2TestImage im;
  im.width = width;
  im.height = height;
  im.bands = bands;
  // Same seed, same picture: a linear congruential generator seeded from it supplies the noise.
  uint32_t s = seed * 2654435761u + 1;
  for (int b = 0; b < bands; ++b) {
    std::vector<double> p(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        s = s * 1664525u + 1013904223u;
        // The top 8 bits of the state give noise in -0.5 to 0.5.
        const double noise = double(s >> 24) / 255.0 - 0.5;
        double v =
            0.5 + 0.3 * std::sin(0.05 * x * (b + 1) + 0.03 * y) + 0.15 * std::cos(0.11 * y - 0.02 * x * b);
        // Brightens cells of 17 by 13 samples on every fifth diagonal, shifted per band.
        if ((x / 17 + y / 13 + b) % 5 == 0) v += 0.2;
        v += 0.04 * noise;
        // Clamped to 0..1 before scaling, so every sample lies in 0..maxValue.
        p[size_t(y) * size_t(width) + size_t(x)] = std::clamp(v, 0.0, 1.0) * maxValue;
      }
    im.planes.push_back(std::move(p));
  }
  return im;
}

}  // namespace vxtest
