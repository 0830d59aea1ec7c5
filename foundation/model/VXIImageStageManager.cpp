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
  (void)createImageStage(index, &stage);
  return stage;
}

VXStatus VXIImageStageManager::createAuxiliaryImageStage(VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  return VX_OK;
}

void VXIImageStageManager::setNumImages(int count) { m_numImages = count; }

VXICountedRef<VXIImageStage> VXIImageStageManager::createImageStageRef(int index, VXStatus* status) {
  VXICountedRef<VXIImageStage> ref;
  const VXStatus st = getImageStage(index, ref.receive());
  if (status != nullptr) *status = st;
  return ref;
}

}  // namespace Vantrel
