#include "foundation/model/VXIImageStageManager.h"

namespace Vantrel {

VXIImageStageManager::VXIImageStageManager() = default;

VXIImageStageManager::~VXIImageStageManager() = default;

VXStatus VXIImageStageManager::getImageStage(int index, VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  return createImageStage(index, stage);
}

VXIImageStage* VXIImageStageManager::getImageStage(int index) {
  VXIImageStage* stage = nullptr;
  (void)createImageStage(index, &stage);  // this form answers null on failure
  return stage;
}

VXStatus VXIImageStageManager::createAuxiliaryImageStage(VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  return VX_OK;
}

void VXIImageStageManager::setNumImages(int count) { m_numImages = count; }

VXIImageStage* VXIImageStageManager::createImageStage(int index) {
  VXIImageStage* stage = nullptr;
  if (createImageStage(index, &stage) != VX_OK && stage != nullptr) {
    // A failing manager should leave null; never hand out a stage with a
    // failure status the caller cannot see.
    stage->release();
    stage = nullptr;
  }
  return stage;
}

VXICountedRef<VXIImageStage> VXIImageStageManager::createImageStageRef(int index, VXStatus* status) {
  VXICountedRef<VXIImageStage> ref;
  const VXStatus st = getImageStage(index, ref.receive());
  if (status != nullptr) *status = st;
  return ref;
}

}  // namespace Vantrel
