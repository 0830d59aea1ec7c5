/*
 * Exercises the intrusive reference count of VXIReferenceCountedObject and the VXICountedRef
 * holder. Each test uses Tracked objects whose destructor bumps a counter owned by the test, so it
 * can check exactly when destruction happens. The raw tests check retain and release counts
 * directly. The holder tests check that adopt, assign, copy, move and detach each leave the count
 * right. The last test runs retain and release from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIReferenceCountedObject.h"

using namespace Vantrel;

namespace {

// Counts destructions so tests can see exactly when the object goes.
class Tracked : public VXIReferenceCountedObject {
 public:
  explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}

 protected:
  // Protected, so a test cannot delete a Tracked directly; release is the only path shown that
  // ends its life.
  ~Tracked() override { ++*m_destroyed; }

 private:
  // Points at the test's local counter, which must outlive the object.
  int* m_destroyed;
};

}  // namespace

TEST(ReferenceCount, FreshObjectHasOneReferenceAndOneReleaseDestroysIt) {
  int destroyed = 0;
  auto* o = new Tracked(&destroyed);
  EXPECT_EQ(o->getRefCount(), 1);
  o->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, RetainReturnsNewCountAndOnlyTheLastReleaseDestroys) {
  int destroyed = 0;
  auto* o = new Tracked(&destroyed);
  // retain returns the count after incrementing, so 1 becomes 2.
  EXPECT_EQ(o->retain(), 2);
  o->release();
  EXPECT_EQ(destroyed, 0);
  o->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, CountedRefAssignSameObjectKeepsCountAndObject) {
  int destroyed = 0;
  auto* o = new Tracked(&destroyed);
  {
    VXICountedRef<Tracked> ref;
    ref.adopt(o);  // takes over the creator's reference
    EXPECT_EQ(o->getRefCount(), 1);
    ref.assign(o);  // retain first, then release: never reaches 0
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(o->getRefCount(), 1);
    VXICountedRef<Tracked> copy(ref);
    EXPECT_EQ(o->getRefCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, CountedRefAdoptOfTheHeldObjectKeepsOneReference) {
  int destroyed = 0;
  auto* o = new Tracked(&destroyed);
  {
    VXICountedRef<Tracked> ref;
    ref.adopt(o);
    o->retain();   // a second reference handed over for the same object
    ref.adopt(o);  // the holder's old reference goes, the new one stays
    EXPECT_EQ(o->getRefCount(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, CountedRefAssignNullReleasesAndEmptyHolderDoesNothing) {
  int destroyed = 0;
  // Constructing from a raw pointer retains, so the count is 2 while the creator still holds its
  // own reference.
  VXICountedRef<Tracked> ref(new Tracked(&destroyed));  // assign: count 2
  Tracked* o = ref.get();
  o->release();  // creator's reference gone, holder's remains
  EXPECT_EQ(destroyed, 0);
  ref.assign(nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(ref);
  { VXICountedRef<Tracked> empty; }
}

TEST(ReferenceCount, CountedRefDetachAndMoveHandOverWithoutCounting) {
  int destroyed = 0;
  // adopting takes over the creator's reference without retaining, so the count stays 1 through
  // the move below.
  auto ref = VXICountedRef<Tracked>::adopting(new Tracked(&destroyed));
  VXICountedRef<Tracked> moved(std::move(ref));
  EXPECT_FALSE(ref);
  EXPECT_EQ(moved->getRefCount(), 1);
  Tracked* raw = moved.detach();
  EXPECT_FALSE(moved);
  EXPECT_EQ(destroyed, 0);
  raw->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, ConcurrentRetainReleaseDestroysExactlyOnce) {
  int destroyed = 0;
  auto* o = new Tracked(&destroyed);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // Each thread gets its own reference up front, so the count stays at least 1 until every worker
  // has made its final release. Once all threads have joined, the count is back to 1.
  for (int i = 0; i < kThreads; ++i) o->retain();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([o] {
      for (int i = 0; i < kRounds; ++i) {
        o->retain();
        o->release();
      }
      o->release();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(o->getRefCount(), 1);
  o->release();
  EXPECT_EQ(destroyed, 1);
}
