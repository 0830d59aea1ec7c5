#pragma once

#include <functional>
#include <map>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStageManager.h"
#include "tests/support/SyntheticImageReader.h"

namespace vxtest {

// A stage manager over synthetic images: image i is a SyntheticImageReader
// made from configFor(i) (by default 64 x 48 RGB uint8 plus i columns, so
// images can be told apart). Each stage it makes holds a reference to it.
// Statuses can be injected per index; an auxiliary image can be offered.
class FakeStageManager : public Vantrel::VXIImageStageManager {
 public:
  using ConfigFor = std::function<SyntheticImageReader::Config(int index)>;

  // A new manager holding one reference.
  static FakeStageManager* create(int numImages, ConfigFor configFor = {});

  using Vantrel::VXIImageStageManager::createImageStage;
  Vantrel::VXStatus createImageStage(int index, Vantrel::VXIImageStage** stage) override;
  Vantrel::VXStatus createAuxiliaryImageStage(Vantrel::VXIImageStage** stage) override;

  void failIndex(int index, Vantrel::VXStatus st) { m_failures[index] = st; }
  void offerAuxiliary(bool offer) { m_offerAuxiliary = offer; }
  int stagesCreated() const { return m_created; }

  static int liveCount() { return s_live; }

 protected:
  FakeStageManager(int numImages, ConfigFor configFor);
  ~FakeStageManager() override;

 private:
  ConfigFor m_configFor;
  std::map<int, Vantrel::VXStatus> m_failures;
  bool m_offerAuxiliary = false;
  int m_created = 0;
  static int s_live;
};

}  // namespace vxtest
