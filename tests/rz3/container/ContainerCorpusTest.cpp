// The hostile files of the container fuzz corpus, each with the status that
// opening it must give: the corpus is replayed for crashes, this checks that
// each damage is named the way the container names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

struct CorpusCase {
  const char* file;
  VXStatus open;
};

VXStatus openCorpusFile(const std::string& name) {
  const std::vector<uint8_t> bytes =
      vxtest::readFileBytes(vxtest::sourceDir() + "/tests/corpus/fuzz_rz3_container/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  auto stream = vxtest::memStreamFromBytes(bytes);
  EXPECT_TRUE(stream) << name;
  if (!stream) return VX_ERR_FAILURE;
  RZ3FileSimpleContainer container(stream.get(), true);
  return container.open();
}

}  // namespace

TEST(ContainerCorpus, EachHostileFileGivesItsStatus) {
  const CorpusCase cases[] = {
      {"order5_layout2.rz3", VX_OK},               // the seed the damaged files come from
      {"hostile-short-lead", VX_ERR_RZ3_READ},     // fewer than the 8 lead bytes
      {"hostile-cut-after-lead", VX_OK},           // a lead and no packets: an empty container
      {"hostile-cut-in-header", VX_ERR_RZ3_READ},  // a packet header or body runs short
      {"hostile-wrong-magic", VX_ERR_RZ3_NOT_CONTAINER},
      {"hostile-refused-version", VX_ERR_RZ3_NOT_CONTAINER},  // 3.0.26.112
  };
  for (const CorpusCase& c : cases) EXPECT_EQ(openCorpusFile(c.file), c.open) << c.file;
}
