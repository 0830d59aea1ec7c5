/*
 * Client side of a streamed image: builds distortion and data request streams for a region,
 * absorbs each reply into the client plane store, reports how complete a region is, saves what was
 * received as a container file and loads such a file back. initialize must run first; it captures
 * both sources, the store and the image info, and makes two plane store clients, one handed to the
 * base decoder tool and one kept for building requests and saving. Each public entry point takes
 * m_mutex and then calls a Locked helper. fetchDataForRegion goes through these public calls one
 * step at a time, so the lock is never held while a message is sent. toLevelZero puts every region
 * into level-0 terms before the store is asked anything.
 */
#include "rz3/net/RZ3NetSimpleDecoderTool.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileTarget.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/base/VXUtilException.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3LevelMath.h"
#include "rz3/container/RZ3MetadataSupport.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3ClientPlaneStoreClient.h"
#include "rz3/net/RZ3ClientPlaneWriter.h"
#include "rz3/net/RZ3DataReplyMessage.h"
#include "rz3/net/RZ3ErrorMessage.h"
#include "rz3/net/RZ3MSEReplyMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/net/RZ3NetSimpleImageSource.h"
#include "rz3/net/RZ3NetSimplePlaneSource.h"
#include "rz3/net/RZ3NetStatus.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestMessage.h"
#include "rz3/net/VXIServerConnection.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptVisitor.h"
#include "rz3/writer/RZ3OptimizerSettings.h"
#include "rz3/writer/RZ3ProgressCounter.h"
#include "rz3/writer/RZ3WriterDriver.h"

namespace Vantrel {

namespace {

// The same order is given to the request builder, the client plane writer and the optimizer
// visitor, so all three agree on the order of planes.
constexpr uint8_t kRequestOrder = RZ3SubblockIter::kOrderSubbandBySubband;
// A serialized distortion record: flag byte, length varint (8 bytes at
// most) and the 16-bit value.
constexpr uint64_t kMaxDistortionRecord = 11;

// Compares only the fields listed here, and imageId is not among them; readDataLocked checks the
// id on its own through getImageDesc.
bool sameImage(const RZ3ImageInfo& a, const RZ3ImageInfo& b) {
  return a.levelCount == b.levelCount && a.width == b.width && a.height == b.height &&
         a.subblockSize == b.subblockSize && a.bandCount == b.bandCount && a.planeCount == b.planeCount &&
         a.subbandCount == b.subbandCount && a.rangeMin == b.rangeMin && a.rangeMax == b.rangeMax &&
         a.colorCode == b.colorCode && a.auxByteA == b.auxByteA && a.transformCode == b.transformCode &&
         a.codingByte == b.codingByte && a.codingWord == b.codingWord && a.auxByteB == b.auxByteB &&
         a.localValueA == b.localValueA && a.localValueB == b.localValueB && a.sampleType == b.sampleType &&
         a.isCropped == b.isCropped && a.validX0 == b.validX0 && a.validY0 == b.validY0 &&
         a.validX1 == b.validX1 && a.validY1 == b.validY1 && a.levelOffset == b.levelOffset &&
         a.has16BitField == b.has16BitField;
}

}  // namespace

// The constructor is protected, so this is how a tool is made; it returns nullptr on allocation
// failure instead of throwing.
RZ3NetSimpleDecoderTool* RZ3NetSimpleDecoderTool::create() {
  return new (std::nothrow) RZ3NetSimpleDecoderTool();
}

RZ3NetSimpleDecoderTool::RZ3NetSimpleDecoderTool() = default;

RZ3NetSimpleDecoderTool::~RZ3NetSimpleDecoderTool() = default;

VXStatus RZ3NetSimpleDecoderTool::initialize(RZ3NetSimpleImageSource& imageSource,
                                             RZ3NetSimplePlaneSource& planeSource) {
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_imageSource = &imageSource;
    m_planeSource = &planeSource;
    m_store = planeSource.clientStore();
    m_info = planeSource.getImageInfo();
    // clientStore() stays null until the plane source's initialize has run, so an uninitialized
    // plane source fails here with RZ3_ERR_MISSING.
    if (m_store == nullptr || m_info == nullptr) return RZ3_ERR_MISSING;
    m_imageId = imageSource.getImageId();
    m_requestClient = planeSource.createPlaneStoreClient();
    // The second client goes to the base tool for decoding, so request building and decoding never
    // share a client.
    std::unique_ptr<RZ3PlaneStoreClient> decodeClient = planeSource.createPlaneStoreClient();
    if (!m_requestClient || !decodeClient) return RZ3_ERR_CREATE;
    // The settings are built fresh from the image info; a target size set before this call stays
    // in m_targetSize but is not copied into the new settings.
    m_settings.reset(new (std::nothrow) RZ3OptimizerSettings(*m_info));
    if (!m_settings) return RZ3_ERR_CREATE;
    // The decode client is released as it is handed over, so this function no longer deletes it;
    // the base is initialized last, so any earlier failure leaves it untouched.
    return RZ3DecoderTool::initialize(imageSource, planeSource, decodeClient.release(), true);
  });
}

bool RZ3NetSimpleDecoderTool::setTargetSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_targetSize = size;
  m_targetSet = true;
  // Before initialize there are no settings yet, and the value is only recorded.
  if (m_settings) m_settings->setTargetSize(size);
  return true;
}

uint64_t RZ3NetSimpleDecoderTool::getTargetSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_targetSize;
}

bool RZ3NetSimpleDecoderTool::setMaxRequestSize(int32_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The default of -1 is passed unchanged to builder.begin on every request.
  m_maxRequestSize = size;
  return true;
}

int32_t RZ3NetSimpleDecoderTool::getMaxRequestSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxRequestSize;
}

// Defines the four float setters, each forwarding to the settings. Before initialize they change
// nothing and still return true.
#define VX_SETTING(Name)                             \
  bool RZ3NetSimpleDecoderTool::set##Name(float v) { \
    std::lock_guard<std::mutex> lock(m_mutex);       \
    if (m_settings) m_settings->set##Name(v);        \
    return true;                                     \
  }
VX_SETTING(LumaWeight)
VX_SETTING(FourthBandWeight)
VX_SETTING(LevelWeight)
VX_SETTING(EstimateBlend)
#undef VX_SETTING

float RZ3NetSimpleDecoderTool::getLumaWeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // -1.0f is what every one of these getters returns before initialize.
  return m_settings ? m_settings->lumaWeight() : -1.0f;
}
float RZ3NetSimpleDecoderTool::getFourthBandWeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings ? m_settings->fourthBandWeight() : -1.0f;
}
float RZ3NetSimpleDecoderTool::getLevelWeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings ? m_settings->levelWeight() : -1.0f;
}
float RZ3NetSimpleDecoderTool::getEstimateBlend() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings ? m_settings->estimateBlend() : -1.0f;
}

// Takes no lock itself; every caller already holds m_mutex.
bool RZ3NetSimpleDecoderTool::toLevelZero(RZ3IntRect& rect, int& level) const {
  const int32_t w = m_imageSource->getWidth();
  const int32_t h = m_imageSource->getHeight();
  // Levels outside [-64, 62] are refused before the cast to int8_t, so the cast cannot wrap.
  if (level < -64 || level > 62) return false;
  // A scene may reach past the image; only its part inside the image is
  // mapped and asked for.
  if (RZ3LevelMath::clipRectToLevel(w, h, rect, static_cast<int8_t>(level)) != VX_OK) return false;
  if (rect.isEmpty()) return false;
  // A level of -2 is mapped two levels down to level 0; levels of 0 and above are kept as they
  // are.
  if (level < 0) {
    RZ3IntRect out;
    if (RZ3LevelMath::mapRectBetweenLevels(rect, -level, w, h, 0, out) != VX_OK) return false;
    rect = out;
    level = 0;
  }
  // The mapped rectangle can still come out empty, and then nothing is asked for.
  return !rect.isEmpty();
}

template <class Message, class Fill>
VXStatus RZ3NetSimpleDecoderTool::buildRequestLocked(const RZ3IntRect& r, int level, VXIOStreamInf& stream,
                                                     bool& wanted, Fill&& fill) {
  // writer.begin writes the stream head, and writer.end closes it even when no message was
  // written, so the caller always gets a complete stream.
  RZ3MessageWriter writer(&stream);
  VXStatus st = writer.begin();
  if (st != VX_OK) return st;
  RZ3PlaneRequestBuilder builder;
  st = builder.begin(kRequestOrder, m_maxRequestSize);
  if (st != VX_OK) return st;
  RZ3IntRect rect = r;
  // When the region lies wholly outside the image, fill is skipped and the builder is finished
  // with nothing added.
  if (toLevelZero(rect, level)) {
    st = fill(rect, level, builder);
    if (st != VX_OK) return st;
  }
  st = builder.finish();
  if (st != VX_OK) return st;
  // Only when the builder wants something is a message written, carrying the image id and the
  // builder's plane list.
  wanted = builder.wantsSomething();
  if (wanted) {
    Message m(m_imageId, &builder);
    st = writer.writeMessage(m);
    if (st != VX_OK) return st;
  }
  return writer.end();
}

VXStatus RZ3NetSimpleDecoderTool::buildMSERequest(const RZ3IntRect& r, int level, VXIOStreamInf& stream,
                                                  bool& wanted) {
  // wanted is cleared before the lock is taken, so it reads false after any early failure.
  wanted = false;
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Distortion requests need only the store; data requests also need the settings.
    if (m_store == nullptr) return VX_ERR_NOT_INITIALIZED;
    return buildRequestLocked<RZ3MSERequestMessage>(
        r, level, stream, wanted,
        [&](const RZ3IntRect& rect, int rectLevel, RZ3PlaneRequestBuilder& builder) -> VXStatus {
          // The store alone picks the planes whose distortion records the region needs.
          return m_store->buildMSERequest(rect, rectLevel, builder);
        });
  });
}

VXStatus RZ3NetSimpleDecoderTool::buildDataRequest(const RZ3IntRect& r, int level, VXIOStreamInf& stream,
                                                   bool& wanted) {
  wanted = false;
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    return buildDataRequestLocked(r, level, stream, wanted);
  });
}

VXStatus RZ3NetSimpleDecoderTool::buildDataRequestLocked(const RZ3IntRect& r, int level,
                                                         VXIOStreamInf& stream, bool& wanted) {
  if (m_store == nullptr || !m_settings) return VX_ERR_NOT_INITIALIZED;
  return buildRequestLocked<RZ3DataRequestMessage>(
      r, level, stream, wanted,
      [&](const RZ3IntRect& rect, int rectLevel, RZ3PlaneRequestBuilder& builder) -> VXStatus {
        // The region is set on the shared settings, so it stays there after this call;
        // writeDataLocked uses settings of its own and is not affected.
        VXStatus st =
            m_settings->setRegionOfInterest(rect, rectLevel, m_info->levelCount - m_info->levelOffset, false);
        if (st != VX_OK) return st;
        // The plane writer feeds the builder rather than a stream, so each plane the optimizer
        // picks becomes an entry in the request.
        RZ3ClientPlaneWriter planeWriter(kRequestOrder, &builder);
        std::unique_ptr<RZ3OptAlg> alg(
            createOptimizer(*m_settings, nullptr, &planeWriter, m_requestClient.get()));
        if (!alg) return RZ3_ERR_CREATE;
        alg->setRequestMode(true);
        RZ3ProgressCounter counter(nullptr, nullptr);
        std::unique_ptr<RZ3OptVisitor> visitor(
            alg->createVisitor(kRequestOrder, m_requestClient.get(), &counter));
        if (!visitor) return RZ3_ERR_CREATE;
        // The visitor walks m_requestClient in request order; the plane writer, algorithm and
        // visitor are all local, while the builder they fill outlives them.
        return visitor->run();
      });
}

VXStatus RZ3NetSimpleDecoderTool::getSceneCompleteness(const RZ3IntRect& r, int level, bool& allKnown,
                                                       uint32_t& planesKnown, uint32_t& planesPresent,
                                                       uint32_t& bytesKnown, uint32_t& bytesPresent) {
  // The outputs are preset to "all known, nothing counted", so a region outside the image returns
  // VX_OK with zeros, which isBestQuality treats as not best.
  allKnown = true;
  planesKnown = planesPresent = bytesKnown = bytesPresent = 0;
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_store == nullptr) return VX_ERR_NOT_INITIALIZED;
    RZ3IntRect rect = r;
    if (!toLevelZero(rect, level)) return VX_OK;
    return m_store->getSceneCompleteness(rect, level, allKnown, planesKnown, planesPresent, bytesKnown,
                                         bytesPresent);
  });
}

VXStatus RZ3NetSimpleDecoderTool::absorbPair(RZ3MessageReader& rq, RZ3MessageReader& rp) {
  // An error reply with the request's id ends the walk, whatever its type.
  if (rp.type == RZ3Message::kError && rp.id == rq.id) {
    RZ3ErrorMessage e;
    // The server's refusal is the answer whether or not its text reads.
    (void)rp.readBody(e);
    return RZ3_ERR_SERVER_ERROR;
  }
  // A reply's type must be its request's type plus one, with the same id; any other pairing gives
  // RZ3_ERR_RANGE.
  if (rp.type != rq.type + 1 || rp.id != rq.id) return RZ3_ERR_RANGE;
  if (rq.type != RZ3Message::kMSERequest && rq.type != RZ3Message::kDataRequest)
    return RZ3_ERR_UNKNOWN_REQUEST;
  // Either kind of request body is read into an RZ3MSERequestMessage, whose received payload lists
  // the planes that were asked for.
  RZ3MSERequestMessage request;
  VXStatus st = rq.readBody(request);
  if (st != VX_OK) return st;
  RZ3PlaneRequestReader* payload = request.receivedPayload();
  if (payload == nullptr) return RZ3_ERR_MISSING;
  if (rq.type == RZ3Message::kMSERequest) {
    // A compressed reply may inflate to no more than the records the request
    // asked for.
    uint64_t wantedPlanes = 0;
    st = payload->countWanted(wantedPlanes);
    if (st != VX_OK) return st;
    const uint64_t planes = m_info->totalSubblocks * m_info->bandCount * 32;
    RZ3MSEReplyMessage reply;
    // For example, 100 wanted planes against a cap of 3200 gives an inflate limit of 100 × 11 =
    // 1100 bytes.
    reply.setInflateLimit((wantedPlanes < planes ? wantedPlanes : planes) * kMaxDistortionRecord);
    st = rp.readBody(reply);
    if (st != VX_OK) return st;
    return m_store->absorb(*payload, *reply.received(), false);
  }
  RZ3DataReplyMessage reply;
  st = rp.readBody(reply);
  if (st != VX_OK) return st;
  // The request's payload tells the store which planes the received reply covers.
  return m_store->absorb(*payload, *reply.received(), false);
}

VXStatus RZ3NetSimpleDecoderTool::absorbReply(VXIOStreamInf& request, VXIOStreamInf& reply) {
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_store == nullptr) return VX_ERR_NOT_INITIALIZED;
    RZ3MessageReader rq(&request);
    RZ3MessageReader rp(&reply);
    VXStatus st = rq.open();
    if (st != VX_OK) return st;
    st = rp.open();
    if (st != VX_OK) return st;
    // The i-th reply is matched to the i-th request. The walk stops at the first failure or when
    // either stream runs out, so extra messages on the longer side are ignored.
    while (rq.hasMessage() && rp.hasMessage()) {
      st = absorbPair(rq, rp);
      if (st != VX_OK) return st;
      st = rq.next();
      if (st != VX_OK) return st;
      st = rp.next();
      if (st != VX_OK) return st;
    }
    return VX_OK;
  });
}

bool RZ3NetSimpleDecoderTool::isBestQuality(const RZ3IntRect& rect, int level, float threshold) {
  bool allKnown = false;
  uint32_t known = 0, present = 0, bytesKnown = 0, bytesPresent = 0;
  if (getSceneCompleteness(rect, level, allKnown, known, present, bytesKnown, bytesPresent) != VX_OK)
    return false;
  // A zero known count is refused here, before the division below.
  if (!allKnown || known == 0 || bytesKnown == 0) return false;
  // For example, 9 present of 10 known with a threshold of 0.9 gives 0.9 >= 0.9, which is true.
  // present == known covers thresholds above 1.
  return static_cast<float>(present) / static_cast<float>(known) >= threshold || present == known;
}

namespace {

// One request/reply exchange over fresh memory streams.
template <typename Build>
VXStatus exchange(RZ3NetSimpleDecoderTool& tool, VXIServerConnection& connection, Build&& build, bool& sent) {
  sent = false;
  std::unique_ptr<VXIODynamicMemStream> request(new (std::nothrow) VXIODynamicMemStream());
  if (!request) return VX_ERR_NO_MEMORY;
  VXStatus st = request->initWithGrowth(4096, 2.0f);
  if (st == VX_OK) st = request->open();
  if (st != VX_OK) return st;
  bool wanted = false;
  st = build(*request, wanted);
  // When nothing is wanted, no message is sent, and the call returns VX_OK with sent still false.
  if (st != VX_OK || !wanted) return st;
  // Building leaves the position at the end, so the stream is rewound before it is sent.
  if (request->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  std::unique_ptr<VXIOStreamInf> reply;
  st = connection.sendMessage(*request, reply);
  if (st != VX_OK) return st;
  if (!reply) return RZ3_ERR_READ;
  // Both streams are rewound, so absorbReply reads the request from its head alongside the reply.
  if (request->seek(0, VX_SEEK_BEGIN) != VX_OK || reply->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  // sent is set before absorbing, so it is true even if absorption fails; the caller then gets the
  // error status.
  sent = true;
  return tool.absorbReply(*request, *reply);
}

}  // namespace

VXStatus RZ3NetSimpleDecoderTool::fetchDataForRegion(const RZ3IntRect& rect, int level,
                                                     VXIServerConnection& connection, bool& changed) {
  changed = false;
  bool sent = false;
  // The distortion exchange runs first, so its records are in the store when the data request's
  // optimizer chooses planes.
  VXStatus st = exchange(
      *this, connection,
      [&](VXIOStreamInf& s, bool& wanted) { return buildMSERequest(rect, level, s, wanted); }, sent);
  if (st != VX_OK) return st;
  // This second call clears sent again, so changed reflects only the data exchange.
  st = exchange(
      *this, connection,
      [&](VXIOStreamInf& s, bool& wanted) { return buildDataRequest(rect, level, s, wanted); }, sent);
  if (st != VX_OK) return st;
  changed = sent;
  return VX_OK;
}

VXStatus RZ3NetSimpleDecoderTool::writeData(VXIOStreamInf& stream) {
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    return writeDataLocked(stream);
  });
}

VXStatus RZ3NetSimpleDecoderTool::writeDataLocked(VXIOStreamInf& stream) {
  if (m_store == nullptr || m_imageSource == nullptr) return VX_ERR_NOT_INITIALIZED;
  const RZ3ImageInfo* info = m_imageSource->getImageInfo();
  if (info == nullptr) return RZ3_ERR_MISSING;
  // The packet DB collects the header, metadata and planeset packets and writes them in one
  // writeAll call.
  RZ3PacketDB db;
  db.setVersion(m_imageSource->getContainerVersion());

  // The save's own settings: no target and no region, so the algorithm is
  // lossless and writes every plane that holds data.
  RZ3OptimizerSettings settings(*m_info);
  std::unique_ptr<RZ3DataFirstPlaneWriter> planeWriter(new (std::nothrow) RZ3DataFirstPlaneWriter(
      RZ3SubblockIter::kOrderPipelined, &stream, nullptr, info->has16BitField));
  if (!planeWriter || !planeWriter->isReady()) return RZ3_ERR_CREATE;
  std::unique_ptr<RZ3OptAlg> alg(
      createOptimizer(settings, nullptr, planeWriter.get(), m_requestClient.get()));
  if (!alg) return RZ3_ERR_CREATE;

  // The image source's info is copied, not changed; the copy takes the streamed image id, which
  // readDataLocked later looks up.
  std::unique_ptr<RZ3ImageInfo> headerInfo(new (std::nothrow) RZ3ImageInfo(*info));
  if (!headerInfo) return RZ3_ERR_CREATE;
  headerInfo->imageId = m_imageId;
  std::unique_ptr<RZ3HeaderPacket> header(new (std::nothrow)
                                              RZ3HeaderPacket(RZ3HeaderPacket::headerFor(*headerInfo)));
  if (!header) return RZ3_ERR_CREATE;
  header->setInfo(std::move(headerInfo));
  // The header is released to the DB only once the DB has taken it.
  if (db.addObject(header.release()) == nullptr) return RZ3_ERR_CREATE;

  // A support of its own for each save: a support schedules every packet
  // once, so the container's would refuse a second save.
  RZ3MetadataSupport metadata(&m_imageSource->netContainer());
  VXStatus st = metadata.findAll();
  if (st == VX_OK) st = metadata.scheduleAll(false);
  if (st == VX_OK) st = metadata.execute(&db);
  if (st != VX_OK) return st;

  RZ3ProgressCounter counter(nullptr, nullptr);
  RZ3OptVisitor* visitor =
      alg->createVisitor(RZ3SubblockIter::kOrderPipelined, m_requestClient.get(), &counter);
  if (visitor == nullptr) return RZ3_ERR_CREATE;
  auto* driver = new (std::nothrow) RZ3OptimizerWriterDriver(planeWriter.get(), visitor, alg.get());
  // If the driver cannot be made, the visitor is deleted here, since nothing else holds it yet.
  if (driver == nullptr) {
    delete visitor;
    return RZ3_ERR_CREATE;
  }
  const RZ3PacketType planesetHeader(kRZ3PacketPlaneset, 0, 0, m_imageId, 0, 1);
  if (db.addIndirectObject(planesetHeader, driver) == nullptr) return RZ3_ERR_CREATE;
  // Writes every collected packet into the same stream the plane writer was given.
  return db.writeAll(stream);
}

VXStatus RZ3NetSimpleDecoderTool::writeDataToFile(const char* path) {
  if (path == nullptr) return VX_ERR_NULL_ARG;
  const VXFilePath file(path, VX_TEXT_UTF8);
  // A path that fails to convert leaves text() null, and this is reported as out of memory.
  if (file.text() == nullptr) return VX_ERR_NO_MEMORY;
  // writeData takes the lock itself, so no lock is held here.
  return replaceFileWith(file, [&](VXIOStreamInf& stream) { return writeData(stream); });
}

VXStatus RZ3NetSimpleDecoderTool::readData(VXIOStreamInf& stream) {
  return statusOfCall([&]() -> VXStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    return readDataLocked(stream);
  });
}

VXStatus RZ3NetSimpleDecoderTool::readDataLocked(VXIOStreamInf& stream) {
  if (m_store == nullptr || m_imageSource == nullptr) return VX_ERR_NOT_INITIALIZED;
  RZ3FileSimpleContainer container(&stream, true);
  VXStatus st = container.open();
  if (st != VX_OK) return st;
  // A saved file holds one image under the streamed image's own id.
  RZ3ImageDesc desc;
  st = container.getImageDesc(m_imageId, desc);
  // Any failure to find the image under this id is reported as a mismatch.
  if (st != VX_OK) return RZ3_ERR_INFO_MISMATCH;
  RZ3FileSimpleImageSource imageSource(container, m_imageId);
  st = imageSource.initialize();
  if (st != VX_OK) return st;
  // Each local here refers to the one declared before it; locals are destroyed in reverse order,
  // so the client goes first and the container last.
  RZ3FileSimplePlaneSource planeSource(imageSource, kRZ3MemoryModelAutomatic);
  st = planeSource.initialize();
  if (st != VX_OK) return st;
  const RZ3ImageInfo* saved = imageSource.getImageInfo();
  const RZ3ImageInfo* mine = m_imageSource->getImageInfo();
  if (saved == nullptr || mine == nullptr || !sameImage(*saved, *mine)) return RZ3_ERR_INFO_MISMATCH;
  std::unique_ptr<RZ3PlaneStoreClient> client = planeSource.createPlaneStoreClient();
  if (!client) return RZ3_ERR_CREATE;
  // The file's planes are copied into the client store through the file plane source's client.
  return m_store->loadFrom(*client);
}

}  // namespace Vantrel
