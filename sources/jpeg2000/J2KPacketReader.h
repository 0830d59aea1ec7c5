#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"

namespace Vantrel {

// What decoding a codestream may still cost, in units of one code-block
// visited by one packet header (see J2KSurvey::kWorkCeiling for the
// rule and what each thing the decoder does costs in them).
struct J2KHeaderWork {
  uint64_t left = 0;
  bool exceeded = false;
  explicit J2KHeaderWork(uint64_t budget) : left(budget) {}
  // False, for good, once the work would pass the budget.
  bool charge(uint64_t n) {
    if (exceeded || n > left) return !(exceeded = true);
    left -= n;
    return true;
  }
};

// Reads the packet headers of one precinct, layer after layer (ISO/IEC
// 15444-1, B.10: inclusion and zero bit-plane tag trees, coding passes,
// Lblock, and one length per codeword segment as the code-block style
// makes them).
class J2KPacketReader {
 public:
  enum Result { kWhole, kShort, kBad, kOverBudget };

  J2KPacketReader(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle);
  ~J2KPacketReader();
  J2KPacketReader(const J2KPacketReader&) = delete;
  J2KPacketReader& operator=(const J2KPacketReader&) = delete;
  // Made afresh for another precinct, the memory it held kept (a walk of
  // many tiles does not allocate a reader for each of their precincts).
  void reset(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle);
  // The code-blocks of the precinct it reads.
  uint64_t blocks() const;
  // The bytes it holds, itself included: its trees and block states keep
  // the room of the largest precinct it read.
  uint64_t heldBytes() const;

  // The header of the next packet from data[0, size) (no SOP, no EPH): its
  // bytes and the bytes of the body it announces. kShort when the bytes
  // end first; the reader is then unusable for later layers. A header that
  // holds data is charged its precinct's code-blocks against work (when
  // given) before they are walked: kOverBudget past it.
  Result next(const uint8_t* data, size_t size, size_t& headerBytes, uint64_t& bodyBytes,
              J2KHeaderWork* work = nullptr);
  // Whether any header read so far gave a code-block coding passes, and
  // whether the last one read did.
  bool passesRead() const { return m_passesRead; }
  bool lastGavePasses() const { return m_lastGavePasses; }
  // The coding passes the headers read so far gave their code-blocks, each
  // times its block's samples: the decoder runs every pass over every
  // sample of its block, whatever bytes the block has, up to
  // kMostPasses a block.
  uint64_t passSamples() const { return m_passSamples; }
  // The decoder refuses a code-block of more than 30 bit-planes; of fewer
  // it runs at most three passes a bit-plane, the first one.
  static constexpr uint32_t kMostPasses = 3 * 30 - 2;
  // Counts layers whose packets were empty (their headers one byte whose
  // first bit is 0) as read: such a header changes nothing else.
  void passEmpty(uint32_t layers) { m_layer += layers; }

 private:
  struct State;
  std::unique_ptr<State> m_state;
  uint32_t m_layer = 0;
  bool m_passesRead = false, m_lastGavePasses = false;
  uint64_t m_passSamples = 0;
};

// The code-blocks of a precinct's sub-bands.
uint64_t blockCount(const std::vector<J2KBandGrid>& bands);

}  // namespace Vantrel
