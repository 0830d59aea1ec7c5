#include "sources/jpeg2000/J2KPacketReader.h"

#include <algorithm>
#include <array>
#include <bit>

#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Passes a code-block has at most (Table B.4): more is a damaged header.
constexpr int kMaxZeroPlanes = 76;
// A segment without termination takes every pass of the block.
constexpr uint32_t kUnboundedSegment = UINT32_MAX;

// Bits of a packet header: after a 0xFF byte the next byte holds 7 bits.
// Bytes are taken one at a time as the bits are asked for (so that the
// bytes a header uses are those its bits lie in), several bits at once.
class HeaderBits {
 public:
  HeaderBits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The next bit, -1 when the bytes end.
  int bit() {
    if (m_count == 0 && !load()) return -1;
    --m_count;
    return int(m_bits >> m_count) & 1;
  }
  // n bits (n <= 32) as a number; false when the bytes end.
  bool bits(int n, uint32_t& value) {
    while (m_count < n)
      if (!load()) return false;
    m_count -= n;
    value = uint32_t((m_bits >> m_count) & ((uint64_t{1} << n) - 1));
    return true;
  }
  // The header ends on a byte; a final 0xFF is followed by a stuffed byte.
  bool align() {
    m_count = 0;
    if (m_last == 0xFF) {
      if (m_pos >= m_size) return false;
      m_last = m_data[m_pos++];
    }
    return true;
  }
  size_t used() const { return m_pos; }

 private:
  // The next byte's bits below those held: 7 after 0xFF (its first bit is
  // the stuffed 0), else 8. At most 32 + 8 bits are held.
  bool load() {
    if (m_pos >= m_size) return false;
    const int width = m_last == 0xFF ? 7 : 8;
    m_last = m_data[m_pos++];
    m_bits = m_bits << width | (m_last & ((1u << width) - 1));
    m_count += width;
    return true;
  }
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  uint64_t m_bits = 0;
  uint8_t m_last = 0;
  int m_count = 0;
};

// The largest value of a tag-tree node (see TagTree::Node).
constexpr int kTagTreeMost = 999;

// A tag tree (B.10.2) over a grid of code-blocks: its levels' nodes in one
// list, the leaves' level first.
class TagTree {
  // A node no bit has given a value counts as 999, as in the decoder,
  // whose trees hold no larger value: from layer 999 on it includes every
  // code-block its tree has not, without reading a bit, and climbs each
  // one's zero bit-planes to 999 one walk of the tree at a time. The walk
  // must read headers as the decoder does (so that such a header is found
  // bad here, and left out of what the decoder is handed).
  struct Node {
    int value = kTagTreeMost;
    int low = 0;
  };
  struct Level {
    uint32_t across;
    size_t offset;
  };
  // A grid of up to 2^32 across has 33 levels.
  static constexpr size_t kMostLevels = 33;

 public:
  // Made afresh over a grid, the memory it held kept.
  void init(uint32_t across, uint32_t down) {
    m_count = 0;
    size_t total = 0;
    bool root = false;
    while (!root) {
      root = across == 1 && down == 1;
      m_levels[m_count++] = {across, total};
      total += size_t(across) * down;
      across = (across + 1) / 2;
      down = (down + 1) / 2;
    }
    m_nodes.assign(total, Node());
  }
  // The room of its nodes, beside the tree itself.
  size_t nodeBytes() const { return m_nodes.capacity() * sizeof(Node); }
  // Whether the leaf's value is below threshold: 1 yes, 0 no, -1 when the
  // bits end.
  int below(uint32_t x, uint32_t y, int threshold, HeaderBits& bits) {
    Node* path[kMostLevels];
    pathTo(x, y, path);
    return below(path, threshold, bits);
  }
  // The same for a block not yet included, unless the tree leaves it out
  // without a bit read: settled is then the level nearest the root whose
  // node over the leaf is known to be at least threshold (no leaf below it
  // is included yet, nor now, and none reads a bit), and 0 is given; else
  // settled is 0 (not known at any level above the leaf).
  int include(uint32_t x, uint32_t y, int threshold, HeaderBits& bits, int& settled) {
    Node* path[kMostLevels];
    pathTo(x, y, path);
    int low = 0;
    settled = 0;
    for (size_t k = m_count; k-- > 1;) {
      low = std::max(low, path[k]->low);
      if (low >= threshold) {
        settled = int(k);
        return 0;
      }
    }
    return below(path, threshold, bits);
  }

 private:
  // The nodes over a leaf, the leaf's level first.
  void pathTo(uint32_t x, uint32_t y, Node** path) {
    for (size_t k = 0; k < m_count; ++k)
      path[k] = &m_nodes[m_levels[k].offset + size_t(y >> k) * m_levels[k].across + (x >> k)];
  }
  int below(Node* const* path, int threshold, HeaderBits& bits) {
    int low = 0;
    Node* node = nullptr;
    for (size_t k = m_count; k-- > 0;) {
      node = path[k];
      if (low > node->low)
        node->low = low;
      else
        low = node->low;
      while (low < threshold && low < node->value) {
        const int b = bits.bit();
        if (b < 0) return -1;
        if (b)
          node->value = low;
        else
          ++low;
      }
      node->low = low;
    }
    return node->value < threshold ? 1 : 0;
  }
  std::array<Level, kMostLevels> m_levels{};
  size_t m_count = 0;
  std::vector<Node> m_nodes;
};

// Coding passes of an included code-block (Table B.4); 0 when the bits end.
uint32_t codingPasses(HeaderBits& bits) {
  uint32_t v = 0;
  int b = bits.bit();
  if (b <= 0) return b == 0 ? 1 : 0;
  if ((b = bits.bit()) <= 0) return b == 0 ? 2 : 0;
  if (!bits.bits(2, v)) return 0;
  if (v != 3) return 3 + v;
  if (!bits.bits(5, v)) return 0;
  if (v != 31) return 6 + v;
  if (!bits.bits(7, v)) return 0;
  return 37 + v;
}

// Passes the next codeword segment of a block holds at most: one with
// termination on every pass; with the bypass, ten for the first (the
// arithmetic-coded planes before it starts), then two raw and one
// arithmetic-coded pass in turn.
uint32_t segmentPasses(uint8_t style, bool first, uint32_t previous) {
  if (style & kTermAll) return 1;
  if (style & kBypass) {
    if (first) return 10;
    return previous == 1 || previous == 10 ? 2 : 1;
  }
  return kUnboundedSegment;
}

}  // namespace

struct J2KPacketReader::State {
  struct Block {
    bool included = false;
    uint32_t lblock = 3;
    uint32_t segmentMax = 0;     // passes the current segment may hold
    uint32_t segmentPasses = 0;  // passes it holds so far
    uint32_t passes = 0;         // the decoder runs, up to kMostPasses
    bool started = false;
  };
  std::vector<J2KBandGrid> bands;
  uint64_t blockCount = 0;
  uint8_t style = 0;
  // The trees and block states (each band's from firstBlock[band] on),
  // made when a header first holds data.
  bool made = false;
  std::vector<TagTree> inclusion, zeroPlanes;
  std::vector<Block> blocks;
  std::vector<size_t> firstBlock;
  bool broken = false;
};

J2KPacketReader::J2KPacketReader(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle)
    : m_state(new State) {
  reset(bands, blockStyle);
}

void J2KPacketReader::reset(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle) {
  State& s = *m_state;
  s.bands.assign(bands.begin(), bands.end());
  s.blockCount = blockCount(bands);
  s.style = blockStyle;
  s.made = false;
  s.broken = false;
  m_layer = 0;
  m_passesRead = m_lastGavePasses = false;
  m_passSamples = 0;
}

J2KPacketReader::~J2KPacketReader() = default;

uint64_t J2KPacketReader::blocks() const { return m_state->blockCount; }

uint64_t J2KPacketReader::heldBytes() const {
  const State& s = *m_state;
  uint64_t bytes = sizeof(*this) + sizeof(State) + s.bands.capacity() * sizeof(J2KBandGrid) +
                   (s.inclusion.capacity() + s.zeroPlanes.capacity()) * sizeof(TagTree) +
                   s.blocks.capacity() * sizeof(State::Block) + s.firstBlock.capacity() * sizeof(size_t);
  for (const TagTree& t : s.inclusion) bytes += t.nodeBytes();
  for (const TagTree& t : s.zeroPlanes) bytes += t.nodeBytes();
  return bytes;
}

J2KPacketReader::Result J2KPacketReader::next(const uint8_t* data, size_t size, size_t& headerBytes,
                                              uint64_t& bodyBytes, J2KHeaderWork* work) {
  State& s = *m_state;
  headerBytes = 0;
  bodyBytes = 0;
  m_lastGavePasses = false;
  if (s.broken) return kBad;
  // Tag-tree and block states change as the header is read: a header that
  // is not whole leaves them part way, so the reader serves no more layers.
  s.broken = true;
  HeaderBits bits(data, size);
  uint64_t body = 0;
  const int present = bits.bit();
  if (present < 0) return kShort;
  if (present == 1 && work != nullptr && !work->charge(s.blockCount)) return kOverBudget;
  // The trees and block states are made when a packet first holds data:
  // empty packets of a large precinct cost nothing.
  if (present == 1 && !s.made) {
    s.made = true;
    const size_t n = s.bands.size();
    if (s.inclusion.size() < n) s.inclusion.resize(n), s.zeroPlanes.resize(n);
    s.firstBlock.clear();
    for (size_t b = 0; b < n; ++b) {
      const J2KBandGrid& g = s.bands[b];
      s.inclusion[b].init(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
      s.zeroPlanes[b].init(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
      s.firstBlock.push_back(
          b == 0 ? 0 : s.firstBlock[b - 1] + size_t(s.bands[b - 1].across) * s.bands[b - 1].down);
    }
    s.blocks.assign(size_t(s.blockCount), State::Block());
  }
  const int threshold = int(m_layer) + 1;
  // What the header gives, kept as it is read (so too where it ends short
  // or bad) when the reading ends.
  struct Kept {
    J2KPacketReader& reader;
    uint64_t passSamples = 0;
    bool gavePasses = false;
    ~Kept() {
      reader.m_passSamples += passSamples;
      if (gavePasses) reader.m_passesRead = reader.m_lastGavePasses = true;
    }
  } kept{*this};
  for (size_t b = 0; present == 1 && b < s.bands.size(); ++b) {
    const J2KBandGrid& g = s.bands[b];
    const uint32_t across = g.across, down = g.down;
    State::Block* const band = s.blocks.data() + s.firstBlock[b];
    TagTree& inclusion = s.inclusion[b];
    for (uint32_t y = 0; y < down; ++y) {
      State::Block* const row = band + size_t(y) * across;
      for (uint32_t x = 0; x < across; ++x) {
        State::Block& block = row[x];
        // A run of blocks that the tag tree already leaves out costs no
        // bits: it is stepped over, so that reading stays cheap however
        // many blocks the budget lets a header name.
        int in = 0;
        if (block.included) {
          in = bits.bit();
        } else {
          int k = 0;
          in = inclusion.include(x, y, threshold, bits, k);
          if (k > 0) {
            x = std::min(across, ((x >> k) + 1) << k) - 1;
            continue;
          }
        }
        if (in < 0) return kShort;
        if (in == 0) continue;
        kept.gavePasses = true;
        if (!block.included) {
          // Zero bit-planes: the leaf's value. The decoder raises the bar
          // one at a time until the value is below it; one walk to the
          // most reads the same bits, and finds a value past it bad.
          const int found = s.zeroPlanes[b].below(x, y, kMaxZeroPlanes, bits);
          if (found < 0) return kShort;
          if (found == 0) return kBad;
          block.included = true;
        }
        uint32_t passes = codingPasses(bits);
        if (passes == 0) return kShort;
        const uint32_t run = std::min(passes, kMostPasses - block.passes);
        block.passes += run;
        if (run > 0) kept.passSamples += uint64_t(run) * g.blockSamples(x, y);
        for (int more = bits.bit();; more = bits.bit()) {
          if (more < 0) return kShort;
          if (more == 0) break;
          if (++block.lblock > 32) return kBad;
        }
        // One length per codeword segment the new passes reach into.
        if (!block.started) {
          block.started = true;
          block.segmentMax = segmentPasses(s.style, true, 0);
          block.segmentPasses = 0;
        } else if (block.segmentPasses == block.segmentMax) {
          block.segmentMax = segmentPasses(s.style, false, block.segmentMax);
          block.segmentPasses = 0;
        }
        while (passes > 0) {
          const uint32_t take = std::min(passes, block.segmentMax - block.segmentPasses);
          const uint32_t width = block.lblock + (take > 1 ? uint32_t(std::bit_width(take)) - 1 : 0);
          uint32_t length = 0;
          if (width > 32) return kBad;
          if (!bits.bits(int(width), length)) return kShort;
          body += length;
          block.segmentPasses += take;
          passes -= take;
          if (passes > 0) {
            block.segmentMax = segmentPasses(s.style, false, block.segmentMax);
            block.segmentPasses = 0;
          }
        }
      }
    }
  }
  if (!bits.align()) return kShort;
  headerBytes = bits.used();
  bodyBytes = body;
  s.broken = false;
  ++m_layer;
  return kWhole;
}

uint64_t blockCount(const std::vector<J2KBandGrid>& bands) {
  uint64_t n = 0;
  for (const J2KBandGrid& g : bands) n += uint64_t(g.across) * g.down;
  return n;
}

}  // namespace Vantrel
