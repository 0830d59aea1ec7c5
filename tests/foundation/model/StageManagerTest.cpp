/*
 * Drives the stage-creation contract through FakeStageManager. Every successful call hands out a
 * new stage whose single reference the caller owns and must release. A failed call leaves a null
 * out-pointer and returns a status. A live stage keeps its manager alive.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStageManager.h"
#include "tests/support/FakeStageManager.h"

using namespace Vantrel;
using vxtest::FakeStageManager;

TEST(StageManager, EachCallMakesADistinctStageOwnedByTheCaller) {
  VXICountedRef<FakeStageManager> manager;
  // adopt takes over the reference that create returns. The fake makes stage i 64 + i wide, so
  // each stage can be told apart.
  manager.adopt(FakeStageManager::create(3));
  EXPECT_EQ(manager->getNumImages(), 3);
  std::set<VXIImageStage*> stages;
  for (int i = 0; i < 3; ++i) {
    VXIImageStage* stage = nullptr;
    ASSERT_EQ(manager->getImageStage(i, &stage), VX_OK);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getRefCount(), 1);
    EXPECT_EQ(stage->getWidth(), 64u + i);
    stages.insert(stage);
  }
  EXPECT_EQ(stages.size(), 3u);
  for (VXIImageStage* s : stages) s->release();

  // The one-argument form hands out a new reference too.
  VXIImageStage* again = manager->getImageStage(1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getRefCount(), 1);
  again->release();
  VXIImageStage* oneArgument = manager->createImageStage(0);
  ASSERT_NE(oneArgument, nullptr);
  EXPECT_EQ(oneArgument->getRefCount(), 1);
  oneArgument->release();
  // Seeded with a non-OK value so the test can see that success is written back.
  VXStatus st = 1;
  auto ref = manager->createImageStageRef(2, &st);
  EXPECT_EQ(st, VX_OK);
  EXPECT_EQ(ref->getRefCount(), 1);
}

TEST(StageManager, FailureLeavesNullBehind) {
  VXICountedRef<FakeStageManager> manager;
  manager.adopt(FakeStageManager::create(3));
  manager->failIndex(1, 42);
  // A non-null sentinel shows that the failing call clears the out-pointer rather than leaving it
  // untouched.
  VXIImageStage* stage = reinterpret_cast<VXIImageStage*>(0x1);
  EXPECT_EQ(manager->getImageStage(1, &stage), 42);
  EXPECT_EQ(stage, nullptr);
  EXPECT_EQ(manager->getImageStage(1), nullptr);
  EXPECT_EQ(manager->createImageStage(1), nullptr);
  // Index 7 lies outside the three images, and a null out-pointer is rejected with its own status.
  EXPECT_EQ(manager->getImageStage(7, &stage), VX_ERR_BAD_PARAM);
  EXPECT_EQ(manager->getImageStage(0, nullptr), VX_ERR_NULL_ARG);
}

TEST(StageManager, ManagerLivesUntilItsLastStageIsReleased) {
  const int before = FakeStageManager::liveCount();
  FakeStageManager* manager = FakeStageManager::create(2);
  VXIImageStage* stage = nullptr;
  ASSERT_EQ(manager->getImageStage(0, &stage), VX_OK);
  // The stage holds a reference to its manager, so the count is 2. The manager therefore outlives
  // its own release until the stage is released.
  EXPECT_EQ(manager->getRefCount(), 2);
  manager->release();
  EXPECT_EQ(FakeStageManager::liveCount(), before + 1);
  stage->release();
  EXPECT_EQ(FakeStageManager::liveCount(), before);
}

TEST(StageManager, AuxiliaryImageIsNoneByDefault) {
  VXICountedRef<FakeStageManager> manager;
  manager.adopt(FakeStageManager::create(1));
  VXIImageStage* aux = reinterpret_cast<VXIImageStage*>(0x1);
  // Without offerAuxiliary the call still succeeds but yields null, so callers must test the
  // pointer, not the status.
  EXPECT_EQ(manager->createAuxiliaryImageStage(&aux), VX_OK);
  EXPECT_EQ(aux, nullptr);
  manager->offerAuxiliary(true);
  EXPECT_EQ(manager->createAuxiliaryImageStage(&aux), VX_OK);
  ASSERT_NE(aux, nullptr);
  aux->release();
}
