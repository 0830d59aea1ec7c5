// The files of the wavelet reader's fuzz corpus, each with the status that
// initialising the top-level reader over it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

struct CorpusCase {
  const char* file;
  VXStatus init;
};

VXStatus initializeOver(const std::string& name) {
  const std::vector<uint8_t> bytes =
      vxtest::readFileBytes(vxtest::sourceDir() + "/tests/corpus/fuzz_wavelet_reader/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  auto stream = vxtest::memStreamFromBytes(bytes);
  EXPECT_TRUE(stream) << name;
  if (!stream) return VX_ERR_FAILURE;
  auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  return reader->initialize(stream.get(), nullptr, 1, 2);
}

}  // namespace

TEST(ReaderCorpus, EachFileGivesItsStatus) {
  const CorpusCase cases[] = {
      {"rz3-yiq", VX_OK},
      {"rz4-yiq", VX_OK},
      {"rz4-geo-wkt", VX_OK},
      {"rz4-three-tiles", VX_OK},
      // This program does not link the RZ2 codec, so no RZ2 maker is installed.
      {"rz2-lead", OrvexRZ2ReaderFactory::kRZ2ReadersUnavailable},
      {"nonraster-lead", VX_ERR_WAVELET_STREAM_V4},
      {"hostile-wrong-magic", VX_ERR_WAVELET_NOT_READABLE},
      {"hostile-refused-version", VX_ERR_RZ3_NOT_CONTAINER},  // the container's status passes through
      {"hostile-cut-after-lead", VX_ERR_BAD_PARAM},           // an empty container has no image 0
      {"hostile-cut-in-packets", VX_ERR_RZ3_READ},
      {"hostile-cut-in-data", VX_ERR_RZ3_READ},
      // Damage in a planeset is met by the reads, not by the open.
      {"rz4-interleaved-zeroed", VX_OK},
      {"rz4-header-area-zeroed", VX_OK},
      {"rz4-inserted-16", VX_ERR_RZ3_NOT_CONTAINER},  // the walk meets reserved bits where a header should be
  };
  for (const CorpusCase& c : cases) EXPECT_EQ(initializeOver(c.file), c.init) << c.file;
}
