#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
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

// The two ways a file is replaced between reads: another file renamed over
// it, or other bytes written over it in place.
struct ReplacementCase {
  const char* name;
  bool inPlace;
};
std::vector<ReplacementCase> replacementCases();
// Puts bytes at path the case's way. False when that fails.
bool replaceFile(const ReplacementCase& how, const std::string& path, const std::vector<uint8_t>& bytes);

// A stage of the file at path, opened as the reader under test opens it;
// null when the open fails.
using OpenStage = std::function<Vantrel::VXICountedRef<Vantrel::VXIImageStage>(const std::string& path)>;

// What one change to a file while a read holds it came to
// (readThroughChange).
struct ChangeDuringRead {
  bool opened = false;                       // before stood at the path and open gave a stage
  bool ran = false;                          // the change came before the read handed its strip back
  bool changed = false;                      // and was made
  Vantrel::VXStatus read = Vantrel::VX_OK;   // what the read ended with
  Vantrel::VXStatus later = Vantrel::VX_OK;  // a read of the same stage afterwards
  std::unique_ptr<Vantrel::VXISceneBuffer> delivered;  // the read's samples
};

// Puts before at path (by rename), opens it, reads scene with the case's
// change made (after written over it, before again with its times put back,
// or the file removed) before the read hands its strip back, then reads
// later from the same stage.
ChangeDuringRead readThroughChange(const FileChangeCase& change, const std::string& path,
                                   const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                   const OpenStage& open, const Vantrel::VXIScene& scene,
                                   const Vantrel::VXIScene& later);

}  // namespace vxtest
