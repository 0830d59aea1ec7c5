#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/base/VXStatusText.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

// Every code the library declares has a text, so that a tool never prints a
// bare number; read from the declarations so that a new code without a
// text fails here.
TEST(StatusText, EveryDeclaredCodeHasAText) {
  std::ifstream in(vxtest::sourceDir() + "/foundation/base/VXStatus.h");
  ASSERT_TRUE(in) << "VXStatus.h not found";
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::string marker = "inline constexpr VXStatus ";
  int seen = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t eq = text.find(" = ", at);
    ASSERT_NE(eq, std::string::npos);
    const std::string name = text.substr(at + marker.size(), eq - at - marker.size());
    const VXStatus code = std::stoi(text.substr(eq + 3));
    ++seen;
    EXPECT_STRNE(statusText(code), "unknown status") << name << " = " << code;
  }
  EXPECT_GT(seen, 150);
}

TEST(StatusText, RangesAndGaps) {
  EXPECT_STREQ(statusText(0), "success");
  // A code inside a range shares the range's text; codes between entries
  // and beyond both ends are unknown.
  EXPECT_STREQ(statusText(8013), statusText(8011));
  EXPECT_STREQ(statusText(8016), statusText(8011));
  for (VXStatus unknown : {-1, 6, 2003, 8017 + 1000000, 999999999})
    EXPECT_STREQ(statusText(unknown), "unknown status") << unknown;
}
