#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlaneReader.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

// A read window over the reader's stream with a hard end (the end of the
// planeset body): nothing is read or allocated past it.
class RZ3ReadBuffer {
 public:
  void attach(VXIOStreamInf* stream, int64_t* streamPosition, int64_t limit) {
    m_stream = stream;
    m_streamPos = streamPosition;
    m_limit = limit;
  }
  void setCapacity(size_t capacity) { m_capacity = capacity; }
  void seek(int64_t position);
  int64_t position() const { return m_start + static_cast<int64_t>(m_cursor); }
  int64_t limit() const { return m_limit; }
  // Makes up to n bytes available at cur(); returns how many are.
  size_t fill(size_t n, VXStatus& status);
  const uint8_t* cur() const { return m_data.data() + m_cursor; }
  void advance(size_t n) { m_cursor += n; }
  VXStatus read(void* dst, uint64_t n);
  VXStatus skip(uint64_t n);
  // Forgets the buffered bytes; the stream stands at the logical position.
  VXStatus sync();

 private:
  VXStatus streamSeek(int64_t position);

  VXIOStreamInf* m_stream = nullptr;
  int64_t* m_streamPos = nullptr;
  int64_t m_limit = 0;
  size_t m_capacity = 4096;
  std::vector<uint8_t> m_data;
  int64_t m_start = 0;  // stream position of m_data[0]
  size_t m_valid = 0;   // bytes of m_data that hold data
  size_t m_cursor = 0;
};

// One decoded plane header.
struct RZ3PlaneHeader {
  bool isPlane = false;
  bool raw = false;
  uint64_t value = 0;
  uint32_t size = 0;
};

// Shared machinery of the file plane readers: stream ownership, the
// planeset's bounds, read buffers, header and record reads.
class RZ3FilePlaneReader : public RZ3PlaneReader {
 public:
  ~RZ3FilePlaneReader() override;
  VXStatus openStream() override;
  VXStatus closeStream() override;
  RZ3SearchCache& searchCache() override { return m_cache; }
  VXStatus seekForward(const RZ3PlaneDesc&, const RZ3RunPosition&, int32_t, bool& found, RZ3PlaneDesc&,
                       RZ3RunPosition&) override;

  // Sets up buffers and bounds; 2012 when memory runs out.
  VXStatus setUp(size_t bufferCount);

 protected:
  RZ3FilePlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet, VXIOStreamInf* stream,
                     bool ownsStream, bool keepOpen, bool useBuffers);

  VXStatus readHeader(RZ3ReadBuffer& buffer, RZ3PlaneHeader& header);
  VXStatus readRecord(RZ3ReadBuffer& buffer, RZ3SubblockPlane& record, uint64_t length, bool raw);
  VXStatus skipRecord(RZ3ReadBuffer& buffer, uint64_t length);
  uint64_t descriptorTotal() const;
  // Walks the plane headers of the whole planeset from the buffer's position
  // through the order's descriptor sequence: a skip record passes over its
  // descriptors, a plane header goes to onPlane(desc, headerPosition,
  // header), which reads or skips what follows it. complete: the headers
  // accounted for exactly every descriptor.
  template <class OnPlane>
  VXStatus walkPlaneHeaders(RZ3ReadBuffer& buffer, bool& complete, OnPlane&& onPlane) {
    complete = false;
    RZ3PlaneDescIter it;
    if (!it.init(m_info, m_packet.orderKind)) return RZ3_ERR_RANGE;
    const uint64_t total = descriptorTotal();
    uint64_t counted = 0;
    while (!it.isDone()) {
      const int64_t headerPos = buffer.position();
      RZ3PlaneHeader h;
      VXStatus st = readHeader(buffer, h);
      if (st != VX_OK) return st;
      if (!h.isPlane) {
        counted = (h.value > total - counted) ? total + 1 : counted + h.value;
        it.skip(h.value);
        continue;
      }
      st = onPlane(it.desc(), headerPos, h);
      if (st != VX_OK) return st;
      ++counted;
      it.next();
    }
    complete = counted == total;
    return VX_OK;
  }
  // Output slots of bands visited in increasing order: the count of
  // selected bands below a band is carried forward, so a subblock costs
  // one pass over the band set however many bands it has.
  class SlotCounter {
   public:
    explicit SlotCounter(const RZ3BandSet& bands) : m_bands(bands) {}
    // -1 when the band is not selected; bands must not decrease.
    int slotOf(uint16_t band);

   private:
    const RZ3BandSet& m_bands;
    uint32_t m_next = 0;
    int m_count = 0;
  };

  const RZ3ImageInfo& m_info;
  const RZ3PlanesetPacket& m_packet;
  bool m_has16BitField;
  uint32_t m_fieldBytes;
  VXIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_keepOpen;
  bool m_useBuffers;
  bool m_fourByteForm;
  int64_t m_streamPos = -1;
  int64_t m_limit = 0;
  RZ3SearchCache m_cache;
  std::vector<RZ3ReadBuffer> m_buffers;
};

}  // namespace Vantrel
