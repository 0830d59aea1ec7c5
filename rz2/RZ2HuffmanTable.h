#pragma once

#include <cstdint>
#include <memory>

#include "rz2/RZ2Geometry.h"

namespace Vantrel {

// Where an unfinished block stopped, so that the next strip continues the
// entropy decoder instead of starting the block again.
struct RZ2BlockResumeState {
  int32_t byteOffset = 0;  // next byte to load, from the block's first byte
  uint8_t currentByte = 0;
  uint8_t nextBit = 0;   // 0 is the most significant bit
  int32_t position = 0;  // coefficient positions already passed
};

// The canonical Huffman code of one band (code generation of the JPEG
// standard) as a binary decode tree, and the block decoder over it.
class RZ2HuffmanTable {
 public:
  static constexpr uint16_t kNoCode = 666;
  static constexpr uint16_t kLeafBase = 256;
  static constexpr int kMaxCodes = 256;
  static constexpr int kMaxNodes = 256;  // node 0 is the root

  // Raises 8022 for tables of more than 256 codes, oversubscribed lengths,
  // or trees of more than 255 internal nodes.
  void build(const uint8_t counts[16], const uint8_t* symbols);

  // Decodes the block's coefficients that fall in `wanted` into out (a
  // zeroed wanted.width() x wanted.height() array). bytes holds byteCount
  // bytes of the block followed by two more; nothing beyond them is read,
  // and a code that runs on past them raises 8022. Returns the state to
  // resume from when the block goes on below or right of `wanted`, else
  // null. 8021 when the block does not start with its marker. On a failure
  // *failedAt (when given) is the row-major position in `block` of the
  // coefficient whose code failed: a decode that wants only positions
  // before it does not fail.
  std::unique_ptr<RZ2BlockResumeState> decodeBlock(const uint8_t* bytes, int64_t byteCount, int32_t* out,
                                                   const RZ2Rect& block, const RZ2Rect& wanted,
                                                   const RZ2BlockResumeState* resume,
                                                   int64_t* failedAt = nullptr) const;

  int numCodes() const { return m_numCodes; }
  // For tests: the code and length of entry k in symbol-byte order.
  uint32_t code(int k) const { return m_codes[k]; }
  int codeSize(int k) const { return m_sizes[k]; }

 private:
  uint16_t m_tree[2][kMaxNodes] = {};
  uint8_t m_sizes[kMaxCodes + 1] = {};
  uint32_t m_codes[kMaxCodes] = {};
  int m_numCodes = 0;
};

}  // namespace Vantrel
