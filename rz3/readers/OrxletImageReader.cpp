/*
 * Opens an Orxlet stream through a new stage manager and answers the streamed interface from the
 * single image's reader or across a mosaic of images. With one image, every call is passed
 * straight to that reader's face. With a mosaic, quality tests and fetches walk the images inside
 * a scene through callbacks. Settings reach only RZ3/RZ4 images: they are read from the first such
 * image and written to all of them. RZ2 images are fetched through a foreign-message wrapper, and
 * mosaic paths hold the interface mutex while they run.
 */
#include "rz3/readers/OrxletImageReader.h"

#include <new>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXKernelMutex.h"
#include "foundation/model/VXIScene.h"
#include "rz3/readers/ForeignMessageServerConnection.h"
#include "rz3/readers/OrvexSingleImageReaderBase.h"
#include "rz3/readers/OrxletImageStageManager.h"

namespace Vantrel {

namespace {

// Null when the stage is not a streamed reader; callers then report VX_ERR_WAVELET_FORMAT_KIND or
// give up.
OrxletImageReaderInterface* faceOf(VXIImageStage* stage) {
  return dynamic_cast<OrxletImageReaderInterface*>(stage);
}

class IsBestQualityCallback : public VXIMosaicFilter::InSceneCallback {
 public:
  explicit IsBestQualityCallback(OrxletImageStageManager& manager) : m_manager(manager) {}
  VXStatus call(const VXIScene& scene, int32_t index, VXIImageStage* pipeline,
                VXIImageStage* stage) override {
    // Once one image falls short, the scene's answer is false and the remaining images are passed
    // over untested.
    if (!result) return VX_OK;
    const OrvexImageStageManager::ImageRecord* record = m_manager.getImageRecord(index);
    OrxletImageReaderInterface* face = faceOf(stage);
    // Accepts only generations 1 to 3. Any other record, or a stage without the streamed face,
    // ends the walk with an error, which isBestQuality turns into false.
    if (record == nullptr || face == nullptr || record->generation < 1 || record->generation > 3)
      return VX_ERR_WAVELET_FORMAT_KIND;
    VXIScene own;
    // The test is asked in the image's own reader scene. When there is no pipeline or it cannot
    // translate the scene, the mosaic scene is used as is.
    if (pipeline == nullptr || !pipeline->getReaderScene(scene, own)) own = scene;
    result = face->isBestQuality(own);
    return VX_OK;
  }
  bool result = true;

 private:
  OrxletImageStageManager& m_manager;
};

class DataForSceneCallback : public VXIMosaicFilter::InSceneCallback {
 public:
  DataForSceneCallback(OrxletImageStageManager& manager, VXIServerConnection* connection, uint32_t maxRequest,
                       bool& changed)
      : m_manager(manager), m_connection(connection), m_maxRequest(maxRequest), m_changed(changed) {}
  VXStatus call(const VXIScene& scene, int32_t index, VXIImageStage* pipeline,
                VXIImageStage* stage) override {
    const OrvexImageStageManager::ImageRecord* record = m_manager.getImageRecord(index);
    OrxletImageReaderInterface* face = faceOf(stage);
    if (record == nullptr || face == nullptr) return VX_ERR_WAVELET_FORMAT_KIND;
    VXIScene own;
    if (pipeline == nullptr || !pipeline->getReaderScene(scene, own)) own = scene;
    bool changed = false;
    VXStatus st = VX_OK;
    // RZ2 images speak their own protocol, so their requests go through a connection tagged with
    // the image id. They are fetched without a quality test first. The mosaic's size limit is
    // pushed to each image just before its fetch.
    if (record->generation == OrvexImageStageManager::kRecordRZ2) {
      st = face->setMaxRequestSize(m_maxRequest);
      ForeignMessageServerConnection foreign(m_connection, record->imageId);
      if (st == VX_OK) st = face->fetchDataForScene(own, &foreign, changed);
    } else if (record->generation == OrvexImageStageManager::kRecordRZ3 ||
               record->generation == OrvexImageStageManager::kRecordRZ4) {
      // RZ3/RZ4 images that already reach the quality threshold are not fetched at all, leaving
      // their changed flag false.
      if (!face->isBestQuality(own)) {
        st = face->setMaxRequestSize(m_maxRequest);
        if (st == VX_OK) st = face->fetchDataForScene(own, m_connection, changed);
      }
    } else {
      return VX_ERR_WAVELET_FORMAT_KIND;
    }
    if (st != VX_OK) return st;
    // Accumulates across images: any one image receiving data marks the whole scene changed.
    m_changed = m_changed || changed;
    return VX_OK;
  }

 private:
  OrxletImageStageManager& m_manager;
  VXIServerConnection* m_connection;
  uint32_t m_maxRequest;
  bool& m_changed;
};

}  // namespace

OrxletImageReader* OrxletImageReader::create() { return new (std::nothrow) OrxletImageReader(); }

VXStatus OrxletImageReader::initialize(VXIServerConnection* connection, int32_t memoryUsageHint,
                                       int32_t streamUsageHint) {
  OrxletImageStageManager* manager = OrxletImageStageManager::create();
  if (manager == nullptr) return VX_ERR_NO_MEMORY;
  // Adopted before open, so a failed open still releases the manager along with this reader.
  m_manager.adopt(manager);
  const VXStatus st = manager->open(connection, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) return st;
  return initializeCommon(nullptr, false);
}

OrxletImageReaderInterface* OrxletImageReader::singleFace() const {
  return m_single ? faceOf(m_single.get()) : nullptr;
}

OrxletImageReaderInterface* OrxletImageReader::firstStreamedFace() const {
  if (!m_mosaic || !m_manager) return nullptr;
  // Stops at the first record that is not RZ2. If the stage lookup for that image fails, the
  // result is null rather than a try at the next image.
  for (int i = 0; i < m_manager->getNumImages(); ++i) {
    const OrvexImageStageManager::ImageRecord* r = m_manager->getImageRecord(i);
    if (r == nullptr || r->generation == OrvexImageStageManager::kRecordRZ2) continue;
    VXIImageStage* pipeline = nullptr;
    VXIImageStage* stage = nullptr;
    if (m_mosaic->getImageStage(i, &pipeline, &stage) != VX_OK) return nullptr;
    return faceOf(stage);
  }
  return nullptr;
}

template <typename F>
VXStatus OrxletImageReader::forEachStreamedImage(F&& f) {
  // Without a mosaic (a single image, or not opened) the call answers kNotImplemented.
  if (!m_mosaic || !m_manager) return kNotImplemented;
  for (int i = 0; i < m_manager->getNumImages(); ++i) {
    const OrvexImageStageManager::ImageRecord* r = m_manager->getImageRecord(i);
    // RZ2 images and missing records are skipped. The walk stops at the first failing lookup or
    // callback, so images before it keep the new value.
    if (r == nullptr || r->generation == OrvexImageStageManager::kRecordRZ2) continue;
    VXIImageStage* pipeline = nullptr;
    VXIImageStage* stage = nullptr;
    VXStatus st = m_mosaic->getImageStage(i, &pipeline, &stage);
    if (st != VX_OK) return st;
    OrxletImageReaderInterface* face = faceOf(stage);
    if (face == nullptr) return VX_ERR_WAVELET_FORMAT_KIND;
    st = f(*face);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

bool OrxletImageReader::isBestQuality(const VXIScene& scene) {
  if (OrxletImageReaderInterface* face = singleFace()) return face->isBestQuality(scene);
  // A reader that is not opened has no data that could be best quality.
  if (!m_mosaic) return false;
  VXKernelMutexGuard guard(getMutex());
  IsBestQualityCallback cb(static_cast<OrxletImageStageManager&>(*m_manager));
  // A walk error, such as an image of unexpected kind, counts as not best quality.
  if (m_mosaic->forEachImageStageInScene(scene, cb) != VX_OK) return false;
  return cb.result;
}

VXStatus OrxletImageReader::fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection,
                                              bool& changed) {
  // Cleared up front so a failure before any fetch leaves it false; the mosaic callback only ORs
  // into it.
  changed = false;
  if (OrxletImageReaderInterface* face = singleFace()) {
    // An RZ2 image held in a container speaks its own protocol wrapped in
    // foreign messages even when it is the only image of the stream.
    auto* manager = static_cast<OrxletImageStageManager*>(m_manager.get());
    const OrvexImageStageManager::ImageRecord* record = manager->getImageRecord(0);
    // The container test tells a contained RZ2 image apart from a bare RZ2 stream, which has no
    // container and is fetched directly.
    if (manager->getNetContainer() != nullptr && record != nullptr &&
        record->generation == OrvexImageStageManager::kRecordRZ2) {
      ForeignMessageServerConnection foreign(connection, record->imageId);
      return face->fetchDataForScene(scene, &foreign, changed);
    }
    return face->fetchDataForScene(scene, connection, changed);
  }
  if (!m_mosaic) return kNotImplemented;
  VXKernelMutexGuard guard(getMutex());
  // m_maxRequestSize holds the largest uint32 value until setMaxRequestSize stores another.
  DataForSceneCallback cb(static_cast<OrxletImageStageManager&>(*m_manager), connection, m_maxRequestSize,
                          changed);
  return m_mosaic->forEachImageStageInScene(scene, cb);
}

VXStatus OrxletImageReader::writeData(VXIOStreamInf& stream) {
  if (OrxletImageReaderInterface* face = singleFace()) return face->writeData(stream);
  // A mosaic has no single cache to save or load, so it reports a wrong mode; an unopened reader
  // reports kNotImplemented.
  return m_mosaic ? VX_ERR_NOT_IN_MODE : kNotImplemented;
}

VXStatus OrxletImageReader::readData(VXIOStreamInf& stream) {
  if (OrxletImageReaderInterface* face = singleFace()) return face->readData(stream);
  return m_mosaic ? VX_ERR_NOT_IN_MODE : kNotImplemented;
}

// For a single image the call goes to its reader without locking. For a mosaic the value is given
// to every RZ3/RZ4 image under the mutex.
#define VX_FORWARD_SETTER(Name, Type)                                                           \
  VXStatus OrxletImageReader::set##Name(Type v) {                                               \
    if (OrxletImageReaderInterface* face = singleFace()) return face->set##Name(v);             \
    VXKernelMutexGuard guard(getMutex());                                                       \
    return forEachStreamedImage([&](OrxletImageReaderInterface& f) { return f.set##Name(v); }); \
  }
// Reads from the single image, or else from the first RZ3/RZ4 image of the mosaic. With neither,
// the given Default is returned.
#define VX_FORWARD_GETTER(Name, Type, Default)                                     \
  Type OrxletImageReader::get##Name() const {                                      \
    if (OrxletImageReaderInterface* face = singleFace()) return face->get##Name(); \
    VXKernelMutexGuard guard(getMutex());                                          \
    OrxletImageReaderInterface* face = firstStreamedFace();                        \
    return face != nullptr ? face->get##Name() : Default;                          \
  }
// The target size getter answers int64_t while its setter takes int32_t, as in the interface.
VX_FORWARD_SETTER(LumaWeight, float)
VX_FORWARD_GETTER(LumaWeight, float, -1.0f)
VX_FORWARD_SETTER(FourthBandWeight, float)
VX_FORWARD_GETTER(FourthBandWeight, float, -1.0f)
VX_FORWARD_SETTER(LevelWeight, float)
VX_FORWARD_GETTER(LevelWeight, float, -1.0f)
VX_FORWARD_SETTER(EstimateBlend, float)
VX_FORWARD_GETTER(EstimateBlend, float, -1.0f)
VX_FORWARD_SETTER(TargetSize, int32_t)
VX_FORWARD_GETTER(TargetSize, int64_t, -1)
VX_FORWARD_SETTER(QualityThreshold, float)
VX_FORWARD_GETTER(QualityThreshold, float, -1.0f)
#undef VX_FORWARD_SETTER
#undef VX_FORWARD_GETTER

VXStatus OrxletImageReader::setMaxRequestSize(uint32_t bytes) {
  if (OrxletImageReaderInterface* face = singleFace()) return face->setMaxRequestSize(bytes);
  if (!m_mosaic) return kNotImplemented;
  VXKernelMutexGuard guard(getMutex());
  // A mosaic only stores the limit; DataForSceneCallback passes it to each image just before that
  // image is fetched.
  m_maxRequestSize = bytes;
  return VX_OK;
}

uint32_t OrxletImageReader::getMaxRequestSize() const {
  if (OrxletImageReaderInterface* face = singleFace()) return face->getMaxRequestSize();
  // An unopened reader reports 0 rather than a limit.
  if (!m_mosaic) return 0;
  VXKernelMutexGuard guard(getMutex());
  return m_maxRequestSize;
}

}  // namespace Vantrel
