#include "viewer/VXIThreadedViewer.h"

#include "viewer/VXIControl.h"

namespace Vantrel {

VXIThreadedViewer::VXIThreadedViewer() = default;

VXIThreadedViewer::~VXIThreadedViewer() { stopBackgroundJobs(); }

void VXIThreadedViewer::stopBackgroundJobs() {
  (void)m_threadPool.cancelAndWait(2);  // always 0
  m_threadPool.destroy();
}

VXStatus VXIThreadedViewer::initialize(int poolArgument, ActivityDelegate* delegate, int32_t resamplerKind,
                                       bool alwaysSelectBands) {
  if (VXStatus st = setResampler(resamplerKind); st != VX_OK) return st;
  m_delegate = delegate;
  m_alwaysSelectBands = alwaysSelectBands;
  return m_threadPool.start(poolArgument);
}

void VXIThreadedViewer::onDecodeStart(VXIPixelCacheFilter* /*cache*/, VXIImageStage* stage,
                                      const VXIScene& scene) {
  if (m_runningDecodes.fetch_add(1) + 1 == 1 && m_delegate != nullptr) m_delegate->onDecodingChanged(true);
  notifyObservers(Observer::kDecodeStart, [&](Observer* o) { o->onDecodeStart(stage, scene); });
}

void VXIThreadedViewer::onDecodeFinish(VXIPixelCacheFilter* cache, VXIImageStage* stage,
                                       const VXIScene& scene, VXStatus status) {
  if (status != VX_OK && m_delegate != nullptr) m_delegate->onDecodeError(status);
  if (m_runningDecodes.fetch_sub(1) - 1 == 0 && m_delegate != nullptr) m_delegate->onDecodingChanged(false);
  if (!hasImage()) return;
  // A tile of a network image may have been drawn from what had arrived
  // then, and fail to read once more came (its data damaged): the cache
  // then shows it as failed, and the view is painted again to show so. A
  // file's tile that fails never showed anything; a failed transfer keeps
  // what the tile showed.
  const bool failedAfterData = status != VX_OK && status != VX_SIG_INTERRUPTED &&
                               !isTransferFailure(status) && cache != nullptr &&
                               cache->readsAgainAsDataArrive();
  if (status == VX_OK || failedAfterData) {
    // Locked so that the image and the control binding cannot change while
    // the tile is weighed and the control told; taken after the tile
    // cache's lock was released, in the viewer-then-control order.
    VXKernelMutexGuard guard(&m_mutex);
    VXIControl* control = getControl();
    if (hasImage() && control != nullptr && mattersToView(scene, stage)) {
      control->bumpChangeCount();
      control->postRefresh();
    }
  }
  notifyObservers(Observer::kDecodeFinish, [&](Observer* o) { o->onDecodeFinish(stage, scene, status); });
}

void VXIThreadedViewer::onUpdateStart(VXIPixelCacheFilter* /*cache*/, const VXIScene& /*scene*/) {
  if (m_runningUpdates.fetch_add(1) + 1 == 1 && m_delegate != nullptr) m_delegate->onUpdatingChanged(true);
}

void VXIThreadedViewer::onUpdateFinish(VXIPixelCacheFilter* /*cache*/, const VXIScene& /*scene*/,
                                       VXStatus status) {
  if (m_delegate != nullptr) {
    if (status != VX_OK) {
      m_delegate->onUpdateError(status);
    } else {
      m_delegate->onUpdateSucceeded();
    }
  }
  if (m_runningUpdates.fetch_sub(1) - 1 == 0 && m_delegate != nullptr) m_delegate->onUpdatingChanged(false);
}

}  // namespace Vantrel
