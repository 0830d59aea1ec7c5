// ThreadSanitizer's in-process symbolizer reads the list of loaded modules
// once, at its first report (suppressed ones count), so frames of a module
// opened after that print as <null> and no suppression by file or function
// can match them: the scheduler's own hand-offs inside the plug-in module's
// decoder then show up as races. Opening the module before any test and
// keeping it open puts it in that list; the hosts' own dlopen/dlclose calls
// only count references on it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "PluginFixtures.h"
#include "foundation/base/VXTsanHandoff.h"

#if defined(VX_TSAN_ENABLED)
namespace {

class KeepModuleLoaded : public ::testing::Environment {
 public:
  void SetUp() override { m_module = dlopen(vxtest::pluginModulePath().c_str(), RTLD_NOW | RTLD_LOCAL); }
  void TearDown() override {
    if (m_module) (void)dlclose(m_module);  // the process ends next; nothing to do about a failure
  }

 private:
  void* m_module = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kKeepModuleLoaded =
    ::testing::AddGlobalTestEnvironment(new KeepModuleLoaded);

}  // namespace
#endif
