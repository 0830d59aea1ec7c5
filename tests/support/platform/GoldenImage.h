#pragma once

#include <string>

#include "platform/ui/VXWinDesktop.h"

namespace vxtest {

// Compares a captured picture with the checked-in PNG <folder>/<name>.png
// under the source tree. Returns an empty string when they are equal, else
// what differs (size, first differing pixel, count). With VX_UPDATE_GOLDEN=1
// in the environment the file is (re)written from the picture instead, and
// a copy of every mismatching picture goes to the scratch folder.
std::string compareWithGolden(const Vantrel::win::VXWinImage& image, const std::string& folder,
                              const std::string& name);

}  // namespace vxtest
