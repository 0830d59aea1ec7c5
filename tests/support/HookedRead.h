#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What a writer does to a file while a read holds it: other bytes written
// over it in place (cp), its own bytes written again with its times put
// back (touch -r, cp -p and rsync --inplace -t), or the file removed.
enum class FileChange { kAnotherInPlace, kSameBytesTimesPutBack, kRemoved };

struct FileChangeCase {
  const char* name;
  FileChange change;
  Vantrel::VXStatus read;  // what the read the change comes into ends with
};

// Each change with the status of the read it comes into: 145014 for a file
// written over, removed for a file removed (145015 from a reader that opens
// its file only while it reads bytes, VX_OK from one that reads on from the
// file it holds open).
std::vector<FileChangeCase> fileChangeCases(Vantrel::VXStatus removed);

// Makes change to the file at path, whose bytes are before: after written
// over it in place, before written again with its times put back, or the
// file removed. False when that fails.
bool changeFile(FileChange change, const std::string& path, const std::vector<uint8_t>& before,
                const std::vector<uint8_t>& after);

}  // namespace vxtest
