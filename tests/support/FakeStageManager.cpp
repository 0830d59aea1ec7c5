/*
 * Makes SyntheticImageReader stages for a fixed number of images, each from its own configuration.
 * Tests can inject statuses per index and offer a 16 x 16 auxiliary image. s_live counts managers
 * not yet destroyed, so tests can check that none outlive their references.
 */
#include "tests/support/FakeStageManager.h"

using namespace Vantrel;

namespace vxtest {

int FakeStageManager::s_live = 0;

FakeStageManager::FakeStageManager(int numImages, ConfigFor configFor) : m_configFor(std::move(configFor)) {
  setNumImages(numImages);
  ++s_live;
}

FakeStageManager::~FakeStageManager() { --s_live; }

FakeStageManager* FakeStageManager::create(int numImages, ConfigFor configFor) {
  if (!configFor) {
    // The default changes only the width, so image 3 is 67 pixels wide.
    configFor = [](int index) {
      SyntheticImageReader::Config c;
      c.width = 64 + static_cast<uint32_t>(index);
      return c;
    };
  }
  return new FakeStageManager(numImages, std::move(configFor));
}

VXStatus FakeStageManager::createImageStage(int index, VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  // An injected status is checked before the range check, so even an out-of-range index can fail
  // with a chosen status. The output stays null.
  if (auto it = m_failures.find(index); it != m_failures.end()) return it->second;
  if (index < 0 || index >= getNumImages()) return VX_ERR_BAD_PARAM;
  SyntheticImageReader* reader = SyntheticImageReader::create(m_configFor(index));
  if (reader == nullptr) return VX_ERR_NO_MEMORY;
  reader->setStageManager(this);
  // Only successful creations count, and auxiliary stages are not counted.
  ++m_created;
  *stage = reader;
  return VX_OK;
}

VXStatus FakeStageManager::createAuxiliaryImageStage(VXIImageStage** stage) {
  // Without an offer, the base class decides the outcome.
  if (!m_offerAuxiliary) return VXIImageStageManager::createAuxiliaryImageStage(stage);
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  SyntheticImageReader::Config c;
  c.width = 16;
  c.height = 16;
  SyntheticImageReader* reader = SyntheticImageReader::create(c);
  if (reader == nullptr) return VX_ERR_NO_MEMORY;
  reader->setStageManager(this);
  *stage = reader;
  return VX_OK;
}

}  // namespace vxtest
