#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIReferenceCountedObject.h"

namespace Vantrel {

// Factory of the image stages of a source that holds several images, by
// image index (0-based, below getNumImages()).
//
// Ownership: every operation here that hands out a stage hands out a NEW
// reference, which the caller releases (or adopts into a VXICountedRef).
// Nothing is cached: each call makes a new stage. A stage so made holds a
// reference to its manager, so the manager lives until its creator and every
// stage it made have released it.
class VXIImageStageManager : public VXIReferenceCountedObject {
 public:
  VXIImageStageManager();

  // *stage := null, then createImageStage decides both the stage and the
  // status (so a failure leaves null behind).
  virtual VXStatus getImageStage(int index, VXIImageStage** stage);
  // createImageStage's stage, its status dropped; null on failure.
  virtual VXIImageStage* getImageStage(int index);
  // What a concrete manager implements: a new stage for image index, its
  // first reference handed to the caller; *stage null on failure.
  virtual VXStatus createImageStage(int index, VXIImageStage** stage) = 0;
  // The extra image that belongs with the source but is not numbered; null
  // and 0 when there is none.
  virtual VXStatus createAuxiliaryImageStage(VXIImageStage** stage);
  virtual void setNumImages(int count);

  int getNumImages() const noexcept { return m_numImages; }

  // The one-argument form: a new reference for the caller, null on failure
  // (the status is dropped). Subclasses that override the two-argument form
  // add `using VXIImageStageManager::createImageStage;` to keep it visible.
  VXIImageStage* createImageStage(int index);

  // The same as getImageStage (index, &stage), the new reference already in
  // a holder.
  VXICountedRef<VXIImageStage> createImageStageRef(int index, VXStatus* status = nullptr);

 protected:
  ~VXIImageStageManager() override;

 private:
  int32_t m_numImages = 0;
};

}  // namespace Vantrel
