/*
 * Serves a generated RZ2 file from memory through the server-connection interface. open() wraps
 * the bytes in a stream, initialises an image reader on it and builds the first reply once.
 * getSchema then hands out copies of that reply, while sendMessage decodes each RZ2 request,
 * gathers group headers and block bytes from the reader's database under a mutex, and applies the
 * selected fault. RZ2ContainerServer wraps that server's first reply in an RZ3 stream and answers
 * foreign requests in foreign replies, passing every other message to an optional second server.
 */
#include "tests/support/rz2/RZ2StreamServer.h"

#include <cstring>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2Wire.h"
#include "rz3/net/RZ3Message.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "tests/support/OrxletFileServer.h"

using namespace Vantrel;

namespace vxtest {

namespace {

// Copies the stream's whole contents, regardless of its position.
std::vector<uint8_t> bytesOfStream(VXIODynamicMemStream& s) {
  return std::vector<uint8_t>(s.data(), s.data() + s.length());
}

// A new memory stream holding a copy of bytes, rewound to the start; null when allocation, writing
// or seeking fails. Empty input gives an empty stream.
std::unique_ptr<VXIODynamicMemStream> streamOf(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!s) return nullptr;
  if (!bytes.empty() && s->write(bytes.data(), uint32_t(bytes.size())) != uint32_t(bytes.size()))
    return nullptr;
  if (s->seek(0, VX_SEEK_BEGIN) != VX_OK) return nullptr;
  return s;
}

// Test-writes the record to a throwaway stream; records that cannot be written are left out of the
// first reply's metadata.
bool writable(const VXIMetadataRecord& r) {
  std::unique_ptr<VXIODynamicMemStream> scratch(newMemoryStream());
  return writeMetadataRecord(*scratch, r);
}

// Closes the file database's stream when a request is done.
struct OpenDB {
  RZ2DBInfo& db;
  VXStatus st;
  // The stream is opened on construction and closed only when that open succeeded, so every early
  // return in a caller still closes it.
  explicit OpenDB(RZ2DBInfo& d) : db(d), st(d.openStream()) {}
  ~OpenDB() {
    if (st == VX_OK) (void)db.closeStream();  // the answer is built; nothing to report
  }
};

}  // namespace

RZ2StreamServer::~RZ2StreamServer() {
  if (m_reader != nullptr) m_reader->release();
}

bool RZ2StreamServer::open(const std::vector<uint8_t>& fileBytes) {
  m_file = streamOf(fileBytes);
  m_reader = RZ2ImageReader::create();
  if (!m_file || m_reader == nullptr) return false;
  if (m_reader->initialize(nullptr, m_file.get(), false, nullptr, 1, 2) != VX_OK) return false;
  // False also when a subband's groups do not form a regular grid.
  return buildFirstMessage();
}

bool RZ2StreamServer::buildFirstMessage() {
  RZ2DBInfo& db = *m_reader->getDatabase();
  OpenDB open(db);
  if (open.st != VX_OK) return false;
  RZ2Msg msg;
  auto props = std::make_unique<RZ2MsgSecImgProps>();
  props->width = uint32_t(db.width());
  props->height = uint32_t(db.height());
  props->bands = uint32_t(db.bands());
  props->levels = uint32_t(db.levels());
  std::memcpy(props->version, db.version(), 3);
  // One block size per level, indices 0 to levels, filled from the first group found for each
  // level; zero means not found yet.
  props->blockSizes.assign(size_t(db.levels() + 1), {0, 0});
  auto meta = std::make_unique<RZ2MsgSecMetadata>();
  const VXIMetadataDatabase* md = m_reader->getMetadata();
  for (uint32_t i = 0; md != nullptr && i < md->getCount(); ++i) {
    const VXIMetadataRecord* r = nullptr;
    if (md->getByIndex(i, r) == VX_OK && r != nullptr && writable(*r)) (void)meta->metadata.add(r);
  }
  std::vector<std::unique_ptr<RZ2MsgSec>> subbands;
  // Subbands 0 to 3*levels, i.e. 3*levels+1 sections; one without groups still gets a section
  // carrying only its index.
  for (int64_t s = 0; s <= 3 * db.levels(); ++s) {
    auto sec = std::make_unique<RZ2MsgSecSubband>();
    sec->index = uint32_t(s);
    RZ2SubbandInfo* info = db.subbandInfo(s);
    if (info != nullptr && info->groupCount() > 0) {
      sec->ditherX = info->ditherX();
      sec->ditherY = info->ditherY();
      const auto& ce = info->columnEdges();
      const auto& re = info->rowEdges();
      // Widths are differences of consecutive edges, e.g. column edges {0, 64, 100} give widths
      // {64, 36}.
      for (size_t i = 0; i + 1 < ce.size(); ++i) sec->columnWidths.push_back(uint32_t(ce[i + 1] - ce[i]));
      for (size_t i = 0; i + 1 < re.size(); ++i) sec->rowHeights.push_back(uint32_t(re[i + 1] - re[i]));
      const int64_t C = int64_t(sec->columnWidths.size());
      // The streamed form numbers groups row by row over a regular grid.
      if (info->groupCount() != C * int64_t(sec->rowHeights.size())) return false;
      for (int64_t g = 0; g < info->groupCount(); ++g) {
        // Group g sits at column g % C and row g / C with inclusive right and bottom edges; with C
        // = 2, group 3 spans ce[1] to ce[2]-1 across and re[1] to re[2]-1 down.
        const RZ2Rect cell(ce[size_t(g % C)], re[size_t(g / C)], ce[size_t(g % C + 1)] - 1,
                           re[size_t(g / C + 1)] - 1);
        if (!(info->cellRect(g) == cell)) return false;
      }
      // Subband 0 maps to level 0, subbands 1 to 3 to level 1, 4 to 6 to level 2, and so on.
      const size_t level = s == 0 ? 0 : size_t((s - 1) / 3 + 1);
      RZ2BlockGroup* group = nullptr;
      bool owns = false;
      // Stops once this level has a block size; within a group, the first band that exists
      // supplies it.
      for (int64_t g = 0; g < info->groupCount() && props->blockSizes[level].first == 0; ++g) {
        if (info->getGroup(g, group, owns) != VX_OK || group == nullptr) return false;
        for (int b = 0; b < group->numBands(); ++b) {
          if (RZ2Band* band = group->band(b)) {
            int64_t bw = 0, bh = 0;
            band->blockSize(bw, bh);
            props->blockSizes[level] = {uint32_t(bw), uint32_t(bh)};
            break;
          }
        }
        // Groups the database hands over as owned are freed here; others stay with the database.
        if (owns) delete group;
      }
    }
    subbands.push_back(std::move(sec));
  }
  for (auto& bs : props->blockSizes)
    if (bs.first == 0) bs = {32, 32};  // a level without groups
  msg.append(std::move(props));
  msg.append(std::move(meta));
  for (auto& sec : subbands) msg.append(std::move(sec));
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  if (!msg.write(*out)) return false;
  // Stored once, so every getSchema answers the same bytes.
  m_first = bytesOfStream(*out);
  return true;
}

VXStatus RZ2StreamServer::getSchema(std::unique_ptr<VXIOStreamInf>& reply) {
  // Each call gets its own stream, so callers never share a read position.
  reply = streamOf(m_first);
  return reply ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus RZ2StreamServer::sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) {
  reply.reset();
  // The fault is read once here; answer() reads it again for the faults that change bytes.
  const Fault fault = m_fault.load();
  // Returns before answer(), so a transport failure is not counted in requests.
  if (fault == Fault::kTransportFailure) return 5;
  std::vector<uint8_t> bytes;
  if (VXStatus st = answer(request, bytes); st != VX_OK) return st;
  // The request was answered and counted, but the reply is withheld.
  if (fault == Fault::kNoReply) return VX_OK;
  reply = streamOf(bytes);
  return reply ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus RZ2StreamServer::answer(VXIOStreamInf& request, std::vector<uint8_t>& replyBytes) {
  // One request at a time: the database stream is opened and closed around each answer.
  std::lock_guard<std::mutex> lock(m_mutex);
  ++requests;
  const int64_t size = streamSize(&request);
  int64_t seen = largestRequest.load();
  // Keeps the largest request size across threads; a failed exchange reloads seen and tries again.
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
  }
  // The message is read from its first byte whatever the stream's position.
  if (request.seek(0, VX_SEEK_BEGIN) != VX_OK) return 5;
  RZ2Msg req;
  if (!req.read(request)) return VX_ERR_RZ2S_CATCH_ALL_DATA;
  RZ2DBInfo& db = *m_reader->getDatabase();
  OpenDB open(db);
  if (open.st != VX_OK) return open.st;
  const uint32_t bands = uint32_t(db.bands());
  const Fault fault = m_fault.load();
  RZ2Msg rep(bands);
  // Put ahead of every real section, so the client meets the changed band count first.
  if (fault == Fault::kOtherBandCount) {
    auto props = std::make_unique<RZ2MsgSecImgProps>();
    props->bands = bands + 1;
    props->blockSizes.assign(1, {32, 32});
    rep.append(std::move(props));
  }
  if (fault == Fault::kMissingSubband)
    rep.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 9999));
  RZ2SubbandInfo* info = nullptr;
  int64_t lastGroupBlocks = 0;
  // A GroupsNeeded section selects the subband for the BlocksNeeded sections that follow it; a
  // BlocksNeeded before any GroupsNeeded is an error. Both kinds are read through the same section
  // type.
  for (const auto& sec : req.sections()) {
    const auto& need = static_cast<const RZ2MsgSecBlksNeed&>(*sec);
    if (sec->type() == RZ2MsgSec::kGroupsNeeded) {
      info = db.subbandInfo(need.id);
      if (info == nullptr) return VX_ERR_RZ2S_CATCH_ALL_DATA;
      rep.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, need.id));
      // Each requested group becomes one group record carrying, for every band present, its 16
      // Huffman counts, its symbols and its quantisation step.
      for (uint32_t g : need.numbers) {
        RZ2BlockGroup* group = nullptr;
        bool owns = false;
        if (VXStatus st = info->getGroup(g, group, owns); st != VX_OK || group == nullptr)
          return VX_ERR_RZ2S_CATCH_ALL_DATA;
        // Frees an owned group on every later path out of this iteration, the error returns
        // included.
        std::unique_ptr<RZ2BlockGroup> owned(owns ? group : nullptr);
        auto d = std::make_unique<RZ2MsgSecBigBlkData>(bands, g);
        d->makeBands();
        for (uint32_t b = 0; b < bands; ++b) {
          RZ2Band* band = group->band(int(b));
          // Absent or missing bands keep the state makeBands gave them.
          if (band == nullptr || band->isMissing()) continue;
          auto& out = d->bands[b];
          out.missing = false;
          std::memcpy(out.counts.get(), band->huffmanCounts(), 16);
          // Every count set to 200 makes 3200 symbols, left zero-filled by the value-initialised
          // array.
          if (fault == Fault::kImpossibleTable) std::memset(out.counts.get(), 200, 16);
          for (int i = 0; i < 16; ++i) out.symbolCount += out.counts[size_t(i)];
          out.symbols.reset(new uint8_t[out.symbolCount]());
          if (fault != Fault::kImpossibleTable)
            std::memcpy(out.symbols.get(), band->huffmanSymbols(), out.symbolCount);
          out.step = band->quantStep();
        }
        rep.append(std::move(d));
      }
    } else if (sec->type() == RZ2MsgSec::kBlocksNeeded) {
      // need.id here is a group number in the subband chosen by the last GroupsNeeded section.
      if (info == nullptr || int64_t(need.id) >= info->groupCount()) return VX_ERR_RZ2S_CATCH_ALL_DATA;
      RZ2BlockGroup* group = nullptr;
      bool owns = false;
      if (VXStatus st = info->getGroup(need.id, group, owns); st != VX_OK || group == nullptr)
        return VX_ERR_RZ2S_CATCH_ALL_DATA;
      std::unique_ptr<RZ2BlockGroup> owned(owns ? group : nullptr);
      rep.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, need.id));
      // Reset per group; ends up as the block count of the last present band seen, which
      // kMissingBlock uses.
      lastGroupBlocks = 0;
      for (uint32_t j : need.numbers) {
        auto d = std::make_unique<RZ2MsgSecRecData>(bands, j);
        d->makeBands();
        for (uint32_t b = 0; b < bands; ++b) {
          RZ2Band* band = group->band(int(b));
          if (band == nullptr || band->isMissing()) continue;
          lastGroupBlocks = band->blockCount();
          // A block number past the band's blocks fails the whole request.
          if (int64_t(j) >= band->blockCount()) return VX_ERR_RZ2S_CATCH_ALL_DATA;
          const int64_t n = band->blockByteCount(j);
          const uint8_t* bytes = nullptr;
          // A block with no bytes or unreadable data leaves that band's entry as makeBands made
          // it.
          if (n <= 0 || band->blockData(j, bytes) != VX_OK || bytes == nullptr) continue;
          // Two bytes beyond the counted ones are copied from the file data along with the block.
          const uint32_t len = uint32_t(n + 2);
          d->bands[b].length = len;
          d->bands[b].bytes.reset(new uint8_t[len]);
          std::memcpy(d->bands[b].bytes.get(), bytes, len);
        }
        if (fault == Fault::kOversizedBlock) {
          // Band 0's data is replaced by 1 MiB (1048576 bytes) of zeros.
          d->bands[0].length = 1u << 20;
          d->bands[0].bytes.reset(new uint8_t[1u << 20]());
        }
        rep.append(std::move(d));
      }
      if (fault == Fault::kMissingBlock) {
        // Numbered one past the last block: with 4 blocks (0 to 3) the extra record names block 4.
        auto d = std::make_unique<RZ2MsgSecRecData>(bands, uint32_t(lastGroupBlocks));
        d->makeBands();
        rep.append(std::move(d));
      }
      if (fault == Fault::kMissingGroup) {
        // Group number groupCount, one past the subband's last group, marked missing.
        auto d = std::make_unique<RZ2MsgSecBigBlkData>(bands, uint32_t(info->groupCount()));
        d->groupMissing = true;
        rep.append(std::move(d));
      }
    }
  }
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  if (!rep.write(*out)) return VX_ERR_RZ2S_MESSAGE;
  replyBytes = bytesOfStream(*out);
  // Keeps the first half, rounded down: 101 bytes become 50.
  if (fault == Fault::kTruncated) replyBytes.resize(replyBytes.size() / 2);
  if (fault == Fault::kGarbled && replyBytes.size() > 24)
    replyBytes[18] = 0x00;  // the first section's marker
  return VX_OK;
}

// Writes an RZ3 stream: the other server's messages copied after their 8-byte head, then the RZ2
// first reply as a foreign header under m_rz2Id, then the stream's end.
VXStatus RZ2ContainerServer::getSchema(std::unique_ptr<VXIOStreamInf>& reply) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!s) return VX_ERR_NO_MEMORY;
  RZ3MessageWriter w(s.get());
  VXStatus st = w.begin();
  if (st != VX_OK) return st;
  if (m_other != nullptr) {
    const std::vector<uint8_t>& theirs = m_other->firstReply();
    // Their messages after their own stream head.
    if (theirs.size() > 8 &&
        s->write(theirs.data() + 8, uint32_t(theirs.size() - 8)) != uint32_t(theirs.size() - 8))
      return 5;
  }
  std::unique_ptr<VXIODynamicMemStream> first = streamOf(m_rz2.firstMessage());
  if ((st = w.writeForeign(m_rz2Id, RZ3Message::kForeignHeader, *first)) != VX_OK) return st;
  if ((st = w.end()) != VX_OK) return st;
  reply = std::move(s);
  return VX_OK;
}

VXStatus RZ2ContainerServer::sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) {
  reply.reset();
  if (request.seek(0, VX_SEEK_BEGIN) != VX_OK) return 5;
  RZ3MessageReader r(&request);
  VXStatus st = r.open();
  if (st != VX_OK) return st;
  if (!r.hasMessage()) return VX_ERR_BAD_PARAM;
  if (r.type != RZ3Message::kForeignRequest) {
    // Counted even when no other server exists to answer.
    ++otherRequests;
    if (m_other == nullptr) return VX_ERR_BAD_PARAM;
    // Rewound so the other server reads the request from its first byte.
    if (request.seek(0, VX_SEEK_BEGIN) != VX_OK) return 5;
    return m_other->server().sendMessage(request, reply);
  }
  ++rz2Requests;
  // Only foreign requests under this image's id are accepted.
  if (r.id != m_rz2Id) return VX_ERR_BAD_PARAM;
  std::unique_ptr<VXIOStreamInf> body;
  // 1u << 20 is passed as the limit for the foreign body.
  if ((st = r.readForeignBody(body, 1u << 20)) != VX_OK) return st;
  std::unique_ptr<VXIOStreamInf> inner;
  if ((st = m_rz2.sendMessage(*body, inner)) != VX_OK) return st;
  if (!inner) return VX_OK;  // the fault of a success without a reply passes through
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  RZ3MessageWriter w(s.get());
  // The inner reply is rewound before it is copied into the foreign reply.
  if ((st = inner->seek(0, VX_SEEK_BEGIN)) != VX_OK) return st;
  if ((st = w.begin()) != VX_OK ||
      (st = w.writeForeign(m_rz2Id, RZ3Message::kForeignReply, *inner)) != VX_OK || (st = w.end()) != VX_OK)
    return st;
  reply = std::move(s);
  return VX_OK;
}

}  // namespace vxtest
