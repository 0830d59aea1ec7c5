#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"

namespace vxgeotest {

// Runs a shell command (gdal_create, gdal_translate) and fails the test when
// it does not succeed.
void mustRun(const std::string& command);

// Bytes of a file.
std::vector<uint8_t> fileBytes(const std::string& path);

// An open memory stream holding the bytes, positioned at 0.
std::unique_ptr<Vantrel::VXIOStreamInf> memoryStream(const std::vector<uint8_t>& bytes);

// An open file stream over the path, or null.
std::unique_ptr<Vantrel::VXIOStreamInf> fileStream(const std::string& path);

}  // namespace vxgeotest
