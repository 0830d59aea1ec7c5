/*
 * Runs eight threads through EPSG lookup, WKT reverse lookup, user-input parsing and MGRS readout
 * at the same time. Each answer is checked against values computed first on the main thread. Every
 * thread owns its own VXGeoReadout, so only the process-wide functions and caches are shared, and
 * failures are counted in an atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"

using namespace Vantrel;

// Many threads at once through the geo layer: the process-wide lock and the
// shared caches must give every thread the answers one thread alone gets.
TEST(GeoConcurrency, ThreadsGetTheSingleThreadedAnswers) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  const int codes[] = {32610, 32633, 26910, 4326};

  // Reference answers are taken on one thread before any worker starts, so a race cannot taint
  // both sides of a comparison.
  std::vector<std::string> expectedWkt;
  for (int code : codes) {
    char* wkt = nullptr;
    ASSERT_EQ(wktFromEpsgCode(code, &wkt), VX_OK);
    expectedWkt.emplace_back(wkt);
    std::free(wkt);
  }
  std::string expectedMgrs;
  {
    VXGeoReadout readout;
    ASSERT_EQ(readout.init(expectedWkt[3].c_str()), VX_OK);
    char text[kMgrsTextCapacity] = "";
    double lat, lon;
    ASSERT_EQ(readout.toMgrs(-77.0365, 38.8977, &lat, &lon, text), VX_OK);
    expectedMgrs = text;
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VXGeoReadout readout;
      if (readout.init(expectedWkt[3].c_str()) != VX_OK) ++mismatches;
      for (int round = 0; round < kRounds; ++round) {
        // (t + round) % 4 starts each thread at a different code and cycles through all four; for
        // example, thread 3 in round 2 uses codes[1].
        const size_t i = static_cast<size_t>(t + round) % 4;
        char* wkt = nullptr;
        if (wktFromEpsgCode(codes[i], &wkt) != VX_OK || expectedWkt[i] != wkt) ++mismatches;
        std::free(wkt);
        int32_t code = 0;
        bool exact = false;
        if (lookupEpsgCode(expectedWkt[i].c_str(), &code, &exact) != VX_OK || code != codes[i] || !exact)
          ++mismatches;
        wkt = nullptr;
        const std::string input = "EPSG:" + std::to_string(codes[i]);
        if (wktFromUserInput(input.c_str(), &wkt) != VX_OK) ++mismatches;
        std::free(wkt);
        char text[kMgrsTextCapacity] = "";
        double lat, lon;
        // Alternate hemispheres so the zone transformer is rebuilt.
        if (readout.toMgrs(-77.0365, round % 2 ? -38.8977 : 38.8977, &lat, &lon, text) != VX_OK) ++mismatches;
        // Only even rounds use the northern point the reference was made from. Odd rounds need
        // only succeed.
        if (round % 2 == 0 && expectedMgrs != text) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}
