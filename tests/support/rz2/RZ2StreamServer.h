#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz2/RZ2ImageReader.h"
#include "rz3/net/VXIServerConnection.h"

namespace Vantrel {
class OrxletFileServer;
}

namespace vxtest {

// An in-process image server for one generated RZ2 file: its first reply
// is the streamed form of the file (image properties, metadata, one
// Subband section per subband with a regular grid, one block size per
// level), and it answers group and block requests (types 8 and 9) from the
// file's database with type 6, 10, 7 and 11 sections; every block travels
// as its coded bytes and the two bytes after it. It counts requests and can
// be told to misbehave.
class RZ2StreamServer : public Vantrel::VXIServerConnection {
 public:
  enum class Fault {
    kNone,
    kTransportFailure,  // status 5, no reply
    kNoReply,           // success without a reply stream
    kTruncated,         // the reply cut in half
    kGarbled,           // the marker of the reply's second section destroyed
    kMissingBlock,      // one more record naming a block the group lacks
    kMissingGroup,      // one more group record for a group the subband lacks
    kMissingSubband,    // a type 6 naming a subband the image lacks
    kImpossibleTable,   // group headers whose counts over-fill the code space
    kOversizedBlock,    // a block record longer than any block can be
    kOtherBandCount,    // an image-properties section changing the band count
  };

  ~RZ2StreamServer() override;
  // False when the file cannot be opened or has no regular grids.
  bool open(const std::vector<uint8_t>& fileBytes);

  const std::vector<uint8_t>& firstMessage() const { return m_first; }
  Vantrel::RZ2ImageReader& fileReader() const { return *m_reader; }
  void setFault(Fault f) { m_fault.store(f); }

  Vantrel::VXStatus getSchema(std::unique_ptr<Vantrel::VXIOStreamInf>& reply) override;
  Vantrel::VXStatus sendMessage(Vantrel::VXIOStreamInf& request,
                                std::unique_ptr<Vantrel::VXIOStreamInf>& reply) override;
  // The bytes answering one RZ2 request (the faults that change bytes
  // applied).
  Vantrel::VXStatus answer(Vantrel::VXIOStreamInf& request, std::vector<uint8_t>& reply);

  std::atomic<int> requests{0};
  std::atomic<int64_t> largestRequest{0};

 private:
  bool buildFirstMessage();

  Vantrel::RZ2ImageReader* m_reader = nullptr;
  std::unique_ptr<Vantrel::VXIODynamicMemStream> m_file;
  std::vector<uint8_t> m_first;
  std::atomic<Fault> m_fault{Fault::kNone};
  std::mutex m_mutex;  // the file database reads one request at a time
};

// An "eorx" stream holding the RZ2 image (as a foreign header with its id)
// after the images of an optional RZ3/RZ4 server; foreign requests of the
// RZ2 image are answered in foreign replies, all others go to the RZ3/RZ4
// server.
class RZ2ContainerServer : public Vantrel::VXIServerConnection {
 public:
  RZ2ContainerServer(RZ2StreamServer& rz2, uint32_t rz2Id, Vantrel::OrxletFileServer* other)
      : m_rz2(rz2), m_rz2Id(rz2Id), m_other(other) {}
  Vantrel::VXStatus getSchema(std::unique_ptr<Vantrel::VXIOStreamInf>& reply) override;
  Vantrel::VXStatus sendMessage(Vantrel::VXIOStreamInf& request,
                                std::unique_ptr<Vantrel::VXIOStreamInf>& reply) override;

  std::atomic<int> rz2Requests{0};
  std::atomic<int> otherRequests{0};

 private:
  RZ2StreamServer& m_rz2;
  uint32_t m_rz2Id;
  Vantrel::OrxletFileServer* m_other;
};

}  // namespace vxtest
