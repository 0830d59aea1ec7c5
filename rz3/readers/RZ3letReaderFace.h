/*
 * A mixin template that puts the streamed client operations on top of a per-image reader base.
 * initialize records the cache sizes, runs Base's open sequence, and then builds the plane source
 * and decoder tool at once through the overridden createPlaneSource. createImageSource and
 * createPlaneSource replace the file versions with ones that require the streamed container and
 * image source. Every tool operation reaches the tool through netTool and fails with
 * VX_ERR_NOT_INITIALIZED, or returns a sentinel getter value, while no tool exists. Setters, the
 * fetch and the threshold use the interface's mutex; writeData, readData and the tool getters do
 * not take it.
 */
#pragma once

#include <cstdint>
#include <new>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStageManager.h"
#include "foundation/model/VXIScene.h"
#include "rz3/container/RZ3IntRect.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/net/RZ3NetSimpleDecoderTool.h"
#include "rz3/net/RZ3NetSimpleImageSource.h"
#include "rz3/net/RZ3NetSimplePlaneSource.h"
#include "rz3/readers/OrxletImageReaderInterface.h"

namespace Vantrel {

// The streamed form of a per-image RZ3/RZ4 reader (Base is the file twin):
// the same open sequence and decoding over the streamed container, with a
// client plane store and the streamed decoder tool made at once, and the
// streamed face passing to that tool. The interface's mutex guards the
// settings and the fetches; decoding never takes it.
template <typename Base>
class RZ3letReaderFace : public Base, public OrxletImageReaderInterface {
 public:
  // container: the stage manager's streamed container (borrowed).
  VXStatus initialize(VXIImageStageManager* manager, RZ3NetSimpleContainer* container, uint32_t imageId,
                      VXIOStreamInf* worldFile, int32_t memoryUsageHint, int32_t streamUsageHint,
                      uint32_t cacheCapacity, uint32_t hashBuckets) {
    // Stored before anything else so that createPlaneSource, which reads both values, sees the
    // caller's sizes and not the defaults.
    m_cacheCapacity = cacheCapacity;
    m_hashBuckets = hashBuckets;
    VXStatus st = Base::initialize(manager, container, imageId, worldFile, memoryUsageHint, streamUsageHint);
    if (st != VX_OK) return st;
    // The file reader makes these on first need; here they are made during open, so a failure to
    // build them fails initialize.
    return this->createPlaneSource();
  }

  // The downcast relies on m_tool holding the RZ3NetSimpleDecoderTool that createPlaneSource below
  // creates.
  RZ3NetSimpleDecoderTool* netTool() const {
    return static_cast<RZ3NetSimpleDecoderTool*>(this->m_tool.get());
  }

  // With no tool, the answer is false. The threshold is copied under the mutex and the lock is
  // released before the tool is queried, so the tool check itself runs unlocked.
  bool isBestQuality(const VXIScene& scene) override {
    RZ3NetSimpleDecoderTool* tool = netTool();
    if (tool == nullptr) return false;
    RZ3IntRect rect;
    int level = 0;
    regionOf(scene, rect, level);
    float threshold;
    {
      VXKernelMutexGuard guard(this->getMutex());
      threshold = m_qualityThreshold;
    }
    return tool->isBestQuality(rect, level, threshold);
  }

  // changed is reset first so that it reads false on every early return. The lock is held across
  // the whole fetch, so setters wait for a fetch that is in progress.
  VXStatus fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection, bool& changed) override {
    changed = false;
    RZ3NetSimpleDecoderTool* tool = netTool();
    if (tool == nullptr) return VX_ERR_NOT_INITIALIZED;
    if (connection == nullptr) return VX_ERR_NULL_ARG;
    RZ3IntRect rect;
    int level = 0;
    regionOf(scene, rect, level);
    VXKernelMutexGuard guard(this->getMutex());
    return tool->fetchDataForRegion(rect, level, *connection, changed);
  }

  // Serialisation goes straight to the tool without taking the mutex.
  VXStatus writeData(VXIOStreamInf& stream) override {
    RZ3NetSimpleDecoderTool* tool = netTool();
    return tool != nullptr ? tool->writeData(stream) : VX_ERR_NOT_INITIALIZED;
  }
  VXStatus readData(VXIOStreamInf& stream) override {
    RZ3NetSimpleDecoderTool* tool = netTool();
    return tool != nullptr ? tool->readData(stream) : VX_ERR_NOT_INITIALIZED;
  }

  // The four weight setters run under the mutex through withTool and report only whether a tool
  // exists, because the tool's setters return nothing. Their getters read without the lock and
  // give -1 when there is no tool.
  VXStatus setLumaWeight(float w) override {
    return withTool([&](auto& t) { t.setLumaWeight(w); });
  }
  float getLumaWeight() const override { return netTool() ? netTool()->getLumaWeight() : -1.0f; }
  VXStatus setFourthBandWeight(float w) override {
    return withTool([&](auto& t) { t.setFourthBandWeight(w); });
  }
  float getFourthBandWeight() const override { return netTool() ? netTool()->getFourthBandWeight() : -1.0f; }
  VXStatus setLevelWeight(float w) override {
    return withTool([&](auto& t) { t.setLevelWeight(w); });
  }
  float getLevelWeight() const override { return netTool() ? netTool()->getLevelWeight() : -1.0f; }
  VXStatus setEstimateBlend(float b) override {
    return withTool([&](auto& t) { t.setEstimateBlend(b); });
  }
  float getEstimateBlend() const override { return netTool() ? netTool()->getEstimateBlend() : -1.0f; }

  // The value is sign-extended to int64 before becoming uint64, so -1 turns into all 64 bits set
  // and 1000 stays 1000. A refusal from the tool becomes VX_ERR_FAILURE.
  VXStatus setTargetSize(int32_t bytes) override {
    RZ3NetSimpleDecoderTool* tool = netTool();
    if (tool == nullptr) return VX_ERR_NOT_INITIALIZED;
    VXKernelMutexGuard guard(this->getMutex());
    return tool->setTargetSize(static_cast<uint64_t>(static_cast<int64_t>(bytes))) ? VX_OK : VX_ERR_FAILURE;
  }
  // A stored value of all bits comes back as -1, which mirrors the conversion done in
  // setTargetSize.
  int64_t getTargetSize() const override {
    return netTool() ? static_cast<int64_t>(netTool()->getTargetSize()) : -1;
  }
  VXStatus setQualityThreshold(float threshold) override {
    // Accepts (0, 1], so 0.0 is rejected and 1.0 is accepted. The negated form also rejects NaN,
    // because every comparison with NaN is false. No tool is needed, since the value lives on the
    // reader.
    if (!(threshold > 0.0f && threshold <= 1.0f)) return VX_ERR_FAILURE;
    VXKernelMutexGuard guard(this->getMutex());
    m_qualityThreshold = threshold;
    return VX_OK;
  }
  float getQualityThreshold() const override {
    VXKernelMutexGuard guard(this->getMutex());
    return m_qualityThreshold;
  }
  // All bits set (the value of a reader nobody limited) means no limit.
  VXStatus setMaxRequestSize(uint32_t bytes) override {
    RZ3NetSimpleDecoderTool* tool = netTool();
    if (tool == nullptr) return VX_ERR_NOT_INITIALIZED;
    VXKernelMutexGuard guard(this->getMutex());
    // Any value above 0x7FFFFFFF becomes -1, not only all bits; for example, 0x80000000 also
    // becomes -1, while 4096 passes through unchanged.
    const int32_t limit = bytes > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(bytes);
    return tool->setMaxRequestSize(limit) ? VX_OK : VX_ERR_FAILURE;
  }
  uint32_t getMaxRequestSize() const override {
    // Converting the tool's -1 back gives 0xFFFFFFFF, which is the same value reported when there
    // is no tool.
    return netTool() ? static_cast<uint32_t>(netTool()->getMaxRequestSize()) : 0xFFFFFFFFu;
  }

 protected:
  RZ3letReaderFace() = default;
  ~RZ3letReaderFace() override = default;

  VXStatus createImageSource() override {
    // A container of another kind is refused with RZ3_ERR_MISSING instead of being cast blindly.
    auto* net = dynamic_cast<RZ3NetSimpleContainer*>(this->m_container);
    if (net == nullptr) return RZ3_ERR_MISSING;
    auto* source = new (std::nothrow) RZ3NetSimpleImageSource(*net, this->m_imageId);
    if (source == nullptr) return VX_ERR_NO_MEMORY;
    // The reader owns the source before it is initialised, so a source whose initialize failed
    // remains in m_imageSource.
    this->m_imageSource.reset(source);
    return source->initialize();
  }

  // The memory-usage hint plays no part: the client plane store is a cache.
  VXStatus createPlaneSource() override {
    try {
      // Needs the streamed image source from createImageSource; without it the result is
      // RZ3_ERR_MISSING.
      auto* imageSource = dynamic_cast<RZ3NetSimpleImageSource*>(this->m_imageSource.get());
      if (imageSource == nullptr) return RZ3_ERR_MISSING;
      // Only the missing parts are built, so repeated calls leave existing objects as they are.
      if (!this->m_planeSource) {
        auto* planes =
            new (std::nothrow) RZ3NetSimplePlaneSource(*imageSource, m_hashBuckets, m_cacheCapacity);
        if (planes == nullptr) return VX_ERR_NO_MEMORY;
        this->m_planeSource.reset(planes);
        const VXStatus st = planes->initialize();
        // A plane source whose initialize failed is discarded, so the next call builds a fresh
        // one.
        if (st != VX_OK) {
          this->m_planeSource.reset();
          return st;
        }
      }
      if (!this->m_tool) {
        RZ3NetSimpleDecoderTool* tool = RZ3NetSimpleDecoderTool::create();
        if (tool == nullptr) return VX_ERR_NO_MEMORY;
        // Taking ownership at once releases the tool if initialize fails or throws. It is stored
        // in m_tool only after success, so netTool never returns an uninitialised tool.
        VXICountedRef<RZ3DecoderTool> held = VXICountedRef<RZ3DecoderTool>::adopting(tool);
        const VXStatus st =
            tool->initialize(*imageSource, static_cast<RZ3NetSimplePlaneSource&>(*this->m_planeSource));
        if (st != VX_OK) return st;
        this->m_tool = held;
        // Runs after m_tool is set, because it hands the reader's delegates, threads and strip
        // height to the new tool.
        this->configureTool();
      }
      return VX_OK;
    } catch (const VXUtilException& e) {
      return e.getCode();
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
  }

 private:
  // Shared body of the weight setters: it fails without a tool, otherwise it applies f under the
  // mutex.
  template <typename F>
  VXStatus withTool(F&& f) {
    RZ3NetSimpleDecoderTool* tool = netTool();
    if (tool == nullptr) return VX_ERR_NOT_INITIALIZED;
    VXKernelMutexGuard guard(this->getMutex());
    f(*tool);
    return VX_OK;
  }

  static void regionOf(const VXIScene& scene, RZ3IntRect& rect, int& level) {
    // The corners come back as integers from getIntCorners, and the level is derived from the
    // scene's magnification.
    int fc = 0, fr = 0, lc = -1, lr = 0;
    scene.getIntCorners(fc, fr, lc, lr);
    rect = RZ3IntRect{fc, fr, lc, lr};
    level = levelFromMagnification(scene.getMagnification());
  }

  // Defaults that initialize always overwrites with the caller's values.
  uint32_t m_cacheCapacity = 50000;
  uint32_t m_hashBuckets = 9973;
  // Starts at the top of the range that setQualityThreshold accepts.
  float m_qualityThreshold = 1.0f;
};

}  // namespace Vantrel
