#pragma once

#include <atomic>

#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXIThreadPool.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

// A viewer whose tiles decode on worker threads: it owns the job state of
// its background work and repaints the control when a finished tile matters
// to the view.
class VXIThreadedViewer : public VXIViewer, public VXIPixelCacheFilterNotificationCallback {
 public:
  // Told when background work starts and stops, and about failures.
  class ActivityDelegate {
   public:
    virtual void onDecodingChanged(bool busy) = 0;
    virtual void onUpdatingChanged(bool busy) = 0;
    virtual void onDecodeError(VXStatus status) = 0;
    virtual void onUpdateError(VXStatus status) = 0;
    // An update that brought no failure: what a failed one showed is over.
    virtual void onUpdateSucceeded() {}

   protected:
    ~ActivityDelegate() = default;
  };

  VXIThreadedViewer();
  // Cancels this viewer's jobs and waits for the running ones.
  ~VXIThreadedViewer() override;

  // The delegate is borrowed and may be null.
  VXStatus initialize(int poolArgument, ActivityDelegate* delegate, int32_t resamplerKind,
                      bool alwaysSelectBands);

  void onDecodeStart(VXIPixelCacheFilter* cache, VXIImageStage* stage, const VXIScene& scene) override;
  void onDecodeFinish(VXIPixelCacheFilter* cache, VXIImageStage* stage, const VXIScene& scene,
                      VXStatus status) override;
  void onUpdateStart(VXIPixelCacheFilter* cache, const VXIScene& scene) override;
  void onUpdateFinish(VXIPixelCacheFilter* cache, const VXIScene& scene, VXStatus status) override;

  // Before initialize: where the jobs run (tests pass a manual executor).
  VXIThreadPool& getThreadPool() { return m_threadPool; }
  bool getAlwaysSelectBands() const { return m_alwaysSelectBands; }
  int32_t getRunningDecodes() const { return m_runningDecodes.load(); }
  int32_t getRunningUpdates() const { return m_runningUpdates.load(); }

 protected:
  // Subclass destructors call it before tearing down their pipeline, so no
  // job reaches a half-destroyed viewer.
  void stopBackgroundJobs();

 private:
  ActivityDelegate* m_delegate = nullptr;
  std::atomic<int32_t> m_runningDecodes{0};
  std::atomic<int32_t> m_runningUpdates{0};
  VXIThreadPool m_threadPool;
  bool m_alwaysSelectBands = false;
};

}  // namespace Vantrel
