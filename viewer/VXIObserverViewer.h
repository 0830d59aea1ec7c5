#pragma once

#include <atomic>

#include "viewer/VXIViewer.h"

namespace Vantrel {

// A viewer without a pipeline of its own: it reads every scene through the
// viewer it observes and repaints when that viewer's image changes or a tile
// it needs has been decoded.
//
// Its observer side is a member object rather than a second base: the
// observer's control-moved callback has the viewer's own operation's name
// and arguments with another result, which one class cannot override both.
class VXIObserverViewer : public VXIViewer {
 public:
  static constexpr uint32_t kObservedFlags =
      Observer::kImageChanged | Observer::kViewChanged | Observer::kControlMoved | Observer::kDecodeFinish;

  VXIObserverViewer();
  ~VXIObserverViewer() override;

  // Null observes nothing.
  VXStatus setObservedViewer(VXIViewer* viewer);
  // Borrowed; null when none.
  VXIViewer* getObservedViewer() const { return m_observed.load(); }
  // The listener registered with the observed viewer.
  Observer* asObserver() { return &m_observerPart; }

  const VXIGeoCoord* getGeoCoord() override;
  const VXIPixel* getPixelProps() override;
  uint32_t getWidth() override;
  uint32_t getHeight() override;
  double getMinMagnification() override;
  double getMaxMagnification() override;
  VXStatus readScene(const VXIScene& scene, VXIResampler* resampler, VXISceneBuffer& buffer) override;
  VXStatus buildPipeline() override;
  VXStatus resetPipeline() override;
  const VXIPixel* getBackgroundPixel() override;

  // What the observed viewer reports.
  virtual void onObservedImageChanged(void* source);
  virtual void onObservedViewChanged(const double* centre, double magnification) {}
  virtual void onObservedControlMoved(VXIIntPoint position, VXIIntPoint size) {}
  virtual void onObservedDecodeFinish(VXIImageStage* stage, const VXIScene& scene, VXStatus status);

 private:
  class ObserverPart : public Observer {
   public:
    explicit ObserverPart(VXIObserverViewer& owner)
        : Observer(kObservedFlags, kObservedFlags), m_owner(owner) {}
    void onImageChanged(void* source) override { m_owner.onObservedImageChanged(source); }
    void onViewChanged(const double* centre, double magnification) override {
      m_owner.onObservedViewChanged(centre, magnification);
    }
    void onControlMoved(VXIIntPoint position, VXIIntPoint size) override {
      m_owner.onObservedControlMoved(position, size);
    }
    void onDecodeFinish(VXIImageStage* stage, const VXIScene& scene, VXStatus status) override {
      m_owner.onObservedDecodeFinish(stage, scene, status);
    }

   private:
    VXIObserverViewer& m_owner;
  };

  std::atomic<VXIViewer*> m_observed{nullptr};
  ObserverPart m_observerPart{*this};
};

// The preview of the image-properties dialog: the whole image fitted into
// its control, the observed viewer's visible area drawn as the highlight,
// and a drag of that frame moving the observed view.
class VXIOverviewViewer : public VXIObserverViewer {
 public:
  VXIOverviewViewer();
  ~VXIOverviewViewer() override;

  void setMode(int32_t mode) override;
  void fitImage() override;
  void setCenterAndMagnification(const double* centre, double magnification) override;
  bool onMouseDown(VXIIntPoint point, uint32_t mask) override;
  bool onMouseDrag(VXIIntPoint point, uint32_t mask) override;
  bool onMouseUp(VXIIntPoint point, uint32_t mask) override;
  VXStatus onControlMoved(VXIIntPoint position, VXIIntPoint size) override;

  void onObservedImageChanged(void* source) override;
  void onObservedViewChanged(const double* centre, double magnification) override;
  void onObservedControlMoved(VXIIntPoint position, VXIIntPoint size) override;

  // Frames the observed view (centre, magnification M) in this control.
  void updateHighlight(const double* centre, double magnification);

 private:
  bool dragFrame(VXIIntPoint point, VXIIntPoint saved, uint32_t mask);
  void updateHighlightFromObserved();
};

}  // namespace Vantrel
