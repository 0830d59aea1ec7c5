/*
 * Helpers for geo tests that run shell tools and feed bytes or files to the stream readers.
 */
#include "tests/foundation/geo/GeoTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "tests/support/TestPaths.h"

namespace vxgeotest {

void mustRun(const std::string& command) {
  std::string out;
  // stderr is merged into the captured output, so a failing command's message appears in the
  // assertion text.
  int rc = vxtest::runCommand(command + " 2>&1", &out);
  ASSERT_EQ(rc, 0) << command << "\n" << out;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies the bytes into a new memory stream rewound to the start, or returns null if creating,
// writing or seeking fails. Empty input gives an empty stream.
std::unique_ptr<Vantrel::VXIOStreamInf> memoryStream(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<Vantrel::VXIOStreamInf> stream(Vantrel::newMemoryStream());
  if (!stream) return nullptr;
  if (!bytes.empty() && stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
    return nullptr;
  if (stream->seek(0, Vantrel::VX_SEEK_BEGIN) != Vantrel::VX_OK) return nullptr;
  return stream;
}

std::unique_ptr<Vantrel::VXIOStreamInf> fileStream(const std::string& path) {
  Vantrel::VXFilePath p(path.c_str(), Vantrel::VX_TEXT_UTF8);
  return std::unique_ptr<Vantrel::VXIOStreamInf>(Vantrel::openFileStream(p, "rb"));
}

}  // namespace vxgeotest
