#pragma once

#include <functional>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace vxtest {

// Reads scene from stage strip by strip, as a writer does, into out (the
// stage's pixel, the scene's size), and runs hook once: at the first
// progress the stage reports once its first strip's read began, which is
// after the strip's bytes are read and before readStrip hands its samples
// back. What a writer over a file in place does then, in a test's own time
// instead of a race's. ran tells whether the hook ran. The first failure
// of the read, readEnd's too.
Vantrel::VXStatus readWithHookBeforeDelivery(Vantrel::VXIImageStage& stage, const Vantrel::VXIScene& scene,
                                             const std::function<void()>& hook, bool& ran,
                                             std::unique_ptr<Vantrel::VXISceneBuffer>* out = nullptr);

}  // namespace vxtest
