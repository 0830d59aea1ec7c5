#pragma once

#include <string>

namespace vxtest {

// What the test plug-in module (tests/platform/ui/npmodule) has logged so
// far, when the process has it loaded; empty otherwise. The module is not
// loaded by asking.
std::string testModuleLog(const std::string& modulePath);

}  // namespace vxtest
