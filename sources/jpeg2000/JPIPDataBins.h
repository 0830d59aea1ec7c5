#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// JPIP data-bin classes (ISO/IEC 15444-9, Annex A).
namespace JPIPClass {
inline constexpr int kPrecinct = 0;
inline constexpr int kExtendedPrecinct = 1;
inline constexpr int kTileHeader = 2;
inline constexpr int kTile = 4;
inline constexpr int kExtendedTile = 5;
inline constexpr int kMainHeader = 6;
inline constexpr int kMetadata = 8;
}  // namespace JPIPClass

// One message of a JPIP response stream.
struct JPIPMessage {
  bool isEOR = false;
  int eorReason = 0;
  int binClass = 0;
  uint64_t codestream = 0;
  uint64_t binId = 0;
  bool last = false;  // the message holds the last byte of its bin
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t aux = 0;
  const uint8_t* body = nullptr;  // length bytes, borrowed from the input
};

// Reads messages from a response body as it arrives. Class and codestream
// carry over from one message to the next as the standard says. Every VBAS
// is at most 9 bytes, and a message that breaks a rule stops the stream.
class JPIPMessageParser {
 public:
  static constexpr int kMaxVbasBytes = 9;
  enum Result { kMessage, kNeedMore, kBad };

  // One message from data[0, size): kMessage with used set to its bytes,
  // kNeedMore when the message is not whole yet, kBad for a broken one.
  Result next(const uint8_t* data, size_t size, JPIPMessage& message, size_t& used);
  // The header of the message at data: kMessage once class, id, offset and
  // length are known (body null), even while its body is still on the way,
  // so that a reader can refuse a length before it buffers the body.
  Result header(const uint8_t* data, size_t size, JPIPMessage& message, size_t& headerBytes) const;
  // A message whose header came from header() and whose body the reader
  // gathered itself is whole: the next messages read on as after next().
  void carryOver(const JPIPMessage& message);

 private:
  int m_class = 0;
  uint64_t m_codestream = 0;
};

// The data-bins received so far, each a contiguous prefix plus the pieces
// beyond a gap, with completeness flags. What the cache holds is counted as
// what it costs in memory (bytes reserved, the containers' nodes, each
// bin's book-keeping), and that never exceeds the cap; a message that would
// make it do so is refused (the caller makes room or stops). Every bin
// carries the stamp that was current when it last received data, so that
// room can be made from the bins an older window asked for.
class JPIPDataBinCache {
 public:
  // Largest main header and meta-data bin taken from a peer: a main header
  // is a few kilobytes (packed packet headers make it larger), and a
  // meta-data bin holds a file's boxes, whose XML and GML run to megabytes
  // at most; neither may grow with the image as tile and precinct bins do.
  static constexpr uint64_t kMaxMainHeaderBytes = uint64_t{16} << 20;
  static constexpr uint64_t kMaxMetadataBytes = uint64_t{16} << 20;
  // What a bin costs before it holds a byte (its node in the bin index and
  // its book-keeping), charged against the cap, so that a peer naming many
  // empty bins is bounded too.
  static constexpr uint64_t kBinOverheadBytes = 256;
  // What a piece held beyond a gap costs besides its bytes: its node and
  // the allocator's share of a small block. A peer's one-byte pieces cost
  // a hundred times their size.
  static constexpr uint64_t kPieceOverheadBytes = 128;
  // Runs of pieces beyond a gap one bin may hold, a run being pieces that
  // touch one another. A server may send a bin's pieces in any order (its
  // last first, say), and each then touches one sent before; pieces
  // scattered without end, touching nothing, are a peer's doing, not a
  // bin's. A run costs no more than its pieces: touching pieces join when
  // the copy costs no more than the piece that arrived, and otherwise stay
  // apart, each charged its book-keeping, until the prefix takes them in
  // order. No message walks a bin's pieces beyond those it meets.
  static constexpr size_t kMaxPiecesPerBin = 32;

  // Whether a message can go into the cache: now, once room is made, or
  // never (it reaches past what its bin can hold or past the cap, or
  // scatters more runs of pieces over a bin than any bin has).
  enum Admission { kFits, kNeedsRoom, kNever };

  explicit JPIPDataBinCache(uint64_t capBytes) : m_cap(capBytes) {}

  // 0; 51511 when the message is not kFits. A body handed over with the
  // message (its bytes, exactly) becomes the storage of the bin when the
  // message opens it, so that a long message is never held twice; otherwise
  // it is copied and left as it is.
  VXStatus add(const JPIPMessage& message, std::vector<uint8_t>* body = nullptr);
  // The header of the message decides (its body may be absent); a tile
  // bin's bytes, when the body is given, must also be tile-parts of its
  // tile: a bin holds its tile's tile-parts one after the other, each an
  // SOT of its tile whose Psot ends it where the next begins, at most 255
  // of them and nothing after the 255th, so that bytes where a tile-part
  // should start and none does are never held (bad data: kNever). What the
  // tile-parts say of their tile (TPsot, TNsot) is the codestream's, judged
  // by the rebuild: a lie there damages the tile, not the server's word.
  Admission admits(const JPIPMessage& message) const;
  // How many of a tile message's first bytes are tile-parts of its bin: its
  // length when all are, 0 when the first is not or it is no tile message.
  // With its header alone, those before the end its bin is known to have (0
  // while that is unknown).
  uint64_t tileBytesWithin(const JPIPMessage& message) const;
  // The most the message adds to what the cache costs (its header alone is
  // looked at); UINT64_MAX when its bin can never take it.
  uint64_t growthOf(const JPIPMessage& message) const;
  // Whether add() keeps a body handed over with the message as it is (the
  // message opens its bin).
  bool adopts(const JPIPMessage& message) const {
    return !message.isEOR && message.length > 0 && m_bins.count({message.binClass, message.binId}) == 0;
  }
  void clear();
  // The stamp given to the bins the next messages touch.
  void setStamp(uint64_t stamp) { m_stamp = stamp; }
  // Drops every bin whose stamp is older than the current one, except the
  // main header; the bytes freed (as bytesHeld counts them).
  uint64_t evictOlderBins();
  // Drops one bin (none: nothing); the bytes freed.
  uint64_t erase(int binClass, uint64_t binId);

  // The contiguous prefix of a bin (null with 0 when absent) and whether it
  // is the whole bin.
  const std::vector<uint8_t>* prefix(int binClass, uint64_t binId, bool* complete) const;
  // What the bins cost in memory, as charged against the cap.
  uint64_t bytesHeld() const { return m_held; }
  uint64_t bytesReceived() const { return m_received; }
  // Data bytes that were new to the cache when they arrived (repeats
  // excluded).
  uint64_t bytesAdded() const { return m_added; }
  uint64_t cap() const { return m_cap; }

 private:
  // How far a tile bin's prefix has been read as tile-parts.
  struct TileParts {
    uint64_t next = 0;   // where the next tile-part starts: all before it are whole tile-parts
    uint32_t index = 0;  // tile-parts before it
    bool open = false;   // a tile-part of Psot 0 runs to the end of the bin
  };
  struct Bin {
    std::vector<uint8_t> prefix;
    // Pieces after a gap, by offset: none overlaps another or reaches the
    // prefix (the prefix takes in those it reaches). Bytes that extend a
    // piece are appended to it.
    std::map<uint64_t, std::vector<uint8_t>> pending;
    // Kept as the pieces change, so that no message walks them all: the
    // runs they make, their bytes, and what they cost (their book-keeping
    // and the room each holds).
    uint64_t runs = 0, pendingBytes = 0, pendingCost = 0;
    bool complete = false;
    uint64_t finalLength = UINT64_MAX;
    uint64_t stamp = 0;
    uint64_t cost = 0;  // as charged against the cap
    TileParts parts;    // tile bins only
  };
  // The offset of the first byte of a tile bin that is no tile-part's, with
  // the message (body given, or null) as if added; UINT64_MAX when there is
  // none. parts goes on as far as the bytes are read.
  static uint64_t firstBadTileByte(uint64_t tile, const Bin* bin, const JPIPMessage* message,
                                   TileParts& parts);
  // The most the message adds to what the bin costs (bin null when it is
  // new), or false when the bin can never take it.
  bool growth(const Bin* bin, const JPIPMessage& message, uint64_t& bytes) const;
  static uint64_t costOf(const Bin& bin);
  static uint64_t dataBytes(const Bin& bin);
  static uint64_t pieceCost(const std::vector<uint8_t>& piece);
  // A piece leaves the bin (into the prefix, or cut off past the bin's
  // end): the piece before it (its end, UINT64_MAX for none) tells whether
  // it started a run.
  static void dropPiece(Bin& bin, uint64_t offset, const std::vector<uint8_t>& piece, uint64_t endBefore);
  void addToPrefix(Bin& bin, const JPIPMessage& message, uint64_t slack);
  void addPiece(Bin& bin, const JPIPMessage& message, uint64_t slack);
  // Cuts what lies past the bin's known end.
  static void cutAtEnd(Bin& bin);

  uint64_t m_cap;
  uint64_t m_held = 0;
  uint64_t m_received = 0;
  uint64_t m_added = 0;
  uint64_t m_stamp = 0;
  std::map<std::pair<int, uint64_t>, Bin> m_bins;
};

// A codestream OpenJPEG can read from what a JPT-stream brought so far:
// the tile-parts of each tile bin as far as they came, made whole by the
// codestream completer (every whole packet, an empty one for each other).
// 50971 while the main header is not whole, else the completer's status
// (50907 past the work rule). tiles is the number of tiles SIZ gives; bins
// of other ids are never looked at. A bin the server sent whole (its last
// byte came) holds all its tile's tile-parts and packets: one that holds
// fewer, or no tile-part, or fewer bytes than a Psot, is damaged; one still
// arriving shows its whole packets. The tiles whose bins the completer
// finds damaged (see J2KCompleter::complete) are put in damaged, sorted:
// they stand in the codestream as tiles without data, and their reads must
// fail. Without a list, such a tile fails the rebuild. A refusal's words
// go in words (see J2KCompleter::complete).
VXStatus rebuildTileCodestream(const JPIPDataBinCache& cache, uint32_t tiles, std::vector<uint8_t>& out,
                               std::vector<uint32_t>* damaged = nullptr, std::string* words = nullptr);

// The tile count of a main header (SIZ), 0 when it cannot be read.
uint32_t tileCountOfMainHeader(const std::vector<uint8_t>& header);

}  // namespace Vantrel
