/*
 * Finds an image's planeset packet and copies the image info with the packet's order and layout
 * added. The file-backed source then picks a memory model and builds the file plane store by
 * scanning the planeset once, using a reader on a cloned stream. Each client it hands out gets its
 * own reader on another clone. RZ3PlaneInfoTool pairs such a client with a walk over every
 * subblock to pass each selected band's plane records to a visitor. getStoredBandSizes uses this
 * to sum stored lengths per band.
 */
#include "rz3/container/RZ3PlaneSource.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3FilePlaneStoreClient.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

RZ3Container* RZ3PlaneSource::getContainer() const { return m_imageSource.getContainer(); }

RZ3Version RZ3PlaneSource::getContainerVersion() const { return m_imageSource.getContainerVersion(); }

VXStatus RZ3PlaneSource::initialize() {
  RZ3Packet* body = nullptr;
  VXStatus st = m_imageSource.getContainer()->findFirst(
      RZ3PacketType::query(kRZ3PacketPlaneset, m_imageSource.getImageId()), body);
  if (st != VX_OK) return st;
  // A packet of another type fails the cast and is reported as missing, like no packet at all.
  m_packet = dynamic_cast<RZ3PlanesetPacket*>(body);
  if (m_packet == nullptr) return RZ3_ERR_MISSING;
  if (m_imageSource.getImageInfo() == nullptr) return RZ3_ERR_MISSING;
  try {
    // A private copy, so that orderKind and planesetLayout can be set without touching the image
    // source's info.
    m_info = std::make_unique<RZ3ImageInfo>(*m_imageSource.getImageInfo());
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  m_info->orderKind = m_packet->orderKind;
  m_info->planesetLayout = m_packet->layout;
  return VX_OK;
}

RZ3FileSimplePlaneSource::RZ3FileSimplePlaneSource(RZ3FileSimpleImageSource& imageSource, int memoryModel)
    : RZ3PlaneSource(imageSource), m_fileImageSource(imageSource), m_memoryModel(memoryModel) {}

RZ3FileSimplePlaneSource::~RZ3FileSimplePlaneSource() = default;

uint64_t RZ3FileSimplePlaneSource::estimateFullMemory(const RZ3ImageInfo& info,
                                                      const RZ3PlanesetPacket& packet) {
  const double p = info.planeCount;
  const double n = static_cast<double>(info.totalSubblocks);
  const double b = info.bandCount > 0 ? info.bandCount : 1;
  const double s = static_cast<double>(packet.storedPlanes);
  // The estimate grows with planes times subblocks times bands, plus stored planes divided by
  // bands. Values at or above 9e18, and NaN, which fails the comparison, are capped so the
  // conversion to int64 stays in range.
  double e = p * n * b * 8.0 + s * 3.4 / b;
  if (!(e < 9.0e18)) e = 9.0e18;
  return static_cast<uint64_t>(static_cast<int64_t>(e)) + 11814;
}

int RZ3FileSimplePlaneSource::settleMemoryModel(int model, const RZ3ImageInfo& info,
                                                const RZ3PlanesetPacket& packet) {
  if (const char* env = std::getenv("VX_RZ3_MEMORY_MODEL")) {
    if (std::strncmp(env, "partial", 6) == 0)
      model = kRZ3MemoryModelPartial;
    else if (std::strncmp(env, "full", 4) == 0)
      model = kRZ3MemoryModelFull;
    else if (std::strncmp(env, "default", 7) == 0)
      model = kRZ3MemoryModelAutomatic;
  }
  // The automatic model becomes partial once the estimate reaches the 256 MiB budget, and full
  // otherwise.
  if (model == kRZ3MemoryModelAutomatic)
    model =
        estimateFullMemory(info, packet) >= kFullTableBudget ? kRZ3MemoryModelPartial : kRZ3MemoryModelFull;
  // The partial table finds subblocks by reading headers forward, which only
  // the data-first layout in pipelined order allows.
  if (model == kRZ3MemoryModelPartial && !(packet.orderKind == RZ3SubblockIter::kOrderPipelined &&
                                           packet.layout == RZ3PlanesetPacket::kLayoutDataFirst))
    model = kRZ3MemoryModelFull;
  return model;
}

VXStatus RZ3FileSimplePlaneSource::initialize() {
  RZ3FileSimpleContainer& c = m_fileImageSource.fileContainer();
  // The container stream is open only for the packet lookup and is closed whatever the result; a
  // lookup error is reported before a close error.
  VXStatus st = c.openStream();
  if (st != VX_OK) return st;
  st = RZ3PlaneSource::initialize();
  VXStatus closed = c.closeStream();
  if (st != VX_OK) return st;
  if (closed != VX_OK) return closed;

  // The store's reader reads through its own clone and owns it once created; until then, this
  // function must delete the clone on failure.
  VXIOStreamInf* clone = c.cloneStream();
  if (clone == nullptr) return RZ3_ERR_SEEK;
  // Settled before the store is built, because the store is sized by the model.
  m_memoryModel = settleMemoryModel(m_memoryModel, *m_info, *m_packet);
  m_fileStore.reset(new (std::nothrow) RZ3FilePlaneStore(*m_info, m_memoryModel));
  if (!m_fileStore) {
    delete clone;
    return RZ3_ERR_CREATE;
  }
  m_store = m_fileStore.get();
  auto reader = createPlaneReader(*m_info, *m_packet, clone, true, c.keepOpen(), false);
  if (!reader) return RZ3_ERR_CREATE;
  // The reader is local, so it is used only for this one scan from the packet's data position and
  // is destroyed on return.
  return m_fileStore->init(*reader, m_packet->dataPosition);
}

std::unique_ptr<RZ3PlaneStoreClient> RZ3FileSimplePlaneSource::createPlaneStoreClient() {
  if (!m_fileStore || m_packet == nullptr) return nullptr;
  RZ3FileSimpleContainer& c = m_fileImageSource.fileContainer();
  VXIOStreamInf* clone = c.cloneStream();
  if (clone == nullptr) return nullptr;
  // Client readers use stream buffers whenever this variable is set, whatever its value.
  const bool buffers = std::getenv("RZ3_USE_STREAM_BUFFERS") != nullptr;
  auto reader = createPlaneReader(*m_info, *m_packet, clone, true, c.keepOpen(), buffers);
  if (!reader) return nullptr;
  try {
    return std::make_unique<RZ3FilePlaneStoreClient>(*m_fileStore, std::move(reader));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {
class ComponentSizeCounter final : public RZ3PlaneInfoTool::PlaneVisitor {
 public:
  explicit ComponentSizeCounter(std::vector<uint64_t>& totals) : m_totals(totals) {}
  // A record counts when either flag is set, its band has a slot in totals and its length is
  // positive.
  VXStatus visit(const RZ3PlaneDesc& d, const RZ3SubblockPlane& r) override {
    if ((r.flags & (RZ3SubblockPlane::kFlagDistortionKnown | RZ3SubblockPlane::kFlagPresent)) != 0 &&
        d.band < m_totals.size() && r.length > 0)
      m_totals[d.band] += static_cast<uint64_t>(r.length);
    return VX_OK;
  }

 private:
  std::vector<uint64_t>& m_totals;
};
}  // namespace

VXStatus RZ3FileSimplePlaneSource::getStoredBandSizes(std::vector<uint64_t>& totals) {
  if (!m_info) return RZ3_ERR_MISSING;
  // Grows totals to the band count but never shrinks it; existing values are kept and added to.
  if (totals.size() < m_info->bandCount) totals.resize(m_info->bandCount, 0);
  RZ3PlaneInfoTool tool;
  VXStatus st = tool.init(*this);
  if (st != VX_OK) return st;
  ComponentSizeCounter counter(totals);
  return tool.visit(counter);
}

RZ3PlaneInfoTool::~RZ3PlaneInfoTool() {
  // Destructor: no one to tell about a failed close of the read stream.
  if (auto* fc = dynamic_cast<RZ3FilePlaneStoreClient*>(m_client.get())) (void)fc->closeStream();
}

VXStatus RZ3PlaneInfoTool::init(RZ3PlaneSource& source) {
  m_source = &source;
  m_client = source.createPlaneStoreClient();
  if (!m_client) return RZ3_ERR_CREATE;
  // The stream opened here stays open across visit calls until the destructor closes it.
  if (auto* fc = dynamic_cast<RZ3FilePlaneStoreClient*>(m_client.get())) return fc->openStream();
  return VX_OK;
}

VXStatus RZ3PlaneInfoTool::visit(PlaneVisitor& visitor) {
  if (!m_client || m_source == nullptr || m_source->getImageInfo() == nullptr) return RZ3_ERR_MISSING;
  const RZ3ImageInfo& info = *m_source->getImageInfo();
  const uint16_t selected = m_client->bandSelection().getMemberCount();
  // 32 records per selected band, matching the band-major layout readSubblock fills.
  std::unique_ptr<RZ3SubblockPlane[]> records(new (std::nothrow) RZ3SubblockPlane[size_t{32} * selected]);
  if (!records) return RZ3_ERR_CREATE;
  auto it = RZ3SubblockIter::create(info.orderKind);
  if (!it) return RZ3_ERR_CREATE;
  if (!it->init(info)) return RZ3_ERR_RANGE;
  // Every subblock of the order is read, not only the ones with stored planes.
  for (; !it->isDone(); it->advance(1)) {
    const RZ3PlaneDesc at = it->desc();
    VXStatus st = m_client->readSubblock(at.subband, at.index, records.get());
    if (st != VX_OK) return st;
    // Counts only selected bands. With bands 0 and 2 of 3 selected, band 2 takes slot 1 and reads
    // records 32 to 63.
    uint16_t slot = 0;
    for (uint16_t b = 0; b < info.bandCount; ++b) {
      if (!m_client->bandSelection().contains(b)) continue;
      for (uint8_t p = 0; p < 32; ++p) {
        RZ3PlaneDesc d{at.index, b, at.subband, p};
        st = visitor.visit(d, records[size_t{slot} * 32 + p]);
        if (st != VX_OK) return st;
      }
      ++slot;
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
