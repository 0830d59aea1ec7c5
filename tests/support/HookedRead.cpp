/*
 * Drives a stage's strip-by-strip read with a one-shot callback placed in the stage's progress
 * delegate chain. On this, readThroughChange builds the file-change cases: it puts a file in
 * place, opens it, runs a read during which changeFile alters the file, then reads again from the
 * same stage. The wrapping delegate is taken out again when the read ends.
 */
#include "tests/support/HookedRead.h"

#include <cstdio>
#include <memory>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIProgressDelegate.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

using namespace Vantrel;

namespace {

// Runs the hook on the first progress report after being armed, and passes every report on to the
// delegate it replaced, returning 0 when there is none. It holds the hook by reference, so the
// hook must outlive it.
class HookDelegate final : public VXIProgressDelegate {
 public:
  HookDelegate(const std::function<void()>& hook, VXIProgressDelegate* previous)
      : m_hook(hook), m_previous(previous) {}

  int setProgressStatus(float fraction) override {
    // Disarming before the call keeps the hook from running twice if the hook itself causes
    // another progress report.
    if (armed) {
      armed = false;
      ran = true;
      m_hook();
    }
    return m_previous != nullptr ? m_previous->setProgressStatus(fraction) : 0;
  }

  VXIProgressDelegate* previous() const { return m_previous; }

  bool armed = false;
  bool ran = false;

 private:
  const std::function<void()>& m_hook;
  VXIProgressDelegate* m_previous;
};

}  // namespace

VXStatus readWithHookBeforeDelivery(VXIImageStage& stage, const VXIScene& scene,
                                    const std::function<void()>& hook, bool& ran,
                                    std::unique_ptr<VXISceneBuffer>* out) {
  ran = false;
  const VXIPixel* props = stage.getPixelProps();
  if (props == nullptr) return VX_ERR_PIXEL_BANDS;
  // The buffer covers the whole scene, and each strip below writes into a view of it.
  auto buffer = std::make_unique<VXISceneBuffer>(*props, scene.getNumCols(), scene.getNumRows());
  HookDelegate delegate(hook, stage.getProgressDelegate());
  stage.setProgressDelegate(&delegate);
  VXStatus st = stage.readBegin(*props, scene);
  if (st == VX_OK) {
    // Armed only after readBegin, so progress reported while the read opens cannot trigger the
    // hook.
    delegate.armed = true;
    const VXIScene read = stage.getReadScene();
    for (int i = 0; i < stage.getNumStrips() && st == VX_OK; ++i) {
      const VXIScene strip = stage.getStripScene(i);
      // The view's row offset is the strip's top minus the read scene's top, rounded to a pixel. A
      // strip at row 64 of a read starting at row 32 goes to buffer row 32.
      VXISceneBuffer view(*buffer, 0, VXIScene::roundToPixel(strip.getY() - read.getY()), strip.getNumCols(),
                          strip.getNumRows());
      st = stage.readStrip(view, strip);
    }
    // readEnd runs even after a strip fails, and its status counts only when every strip
    // succeeded.
    const VXStatus ended = stage.readEnd();
    if (st == VX_OK) st = ended;
  }
  // The previous delegate goes back in on every path past setProgressDelegate, because delegate
  // lives in this stack frame.
  stage.setProgressDelegate(delegate.previous());
  ran = delegate.ran;
  // The buffer is handed back even when the read failed.
  if (out != nullptr) *out = std::move(buffer);
  return st;
}

std::vector<FileChangeCase> fileChangeCases(VXStatus removed) {
  return {{"another picture in place", FileChange::kAnotherInPlace, VX_ERR_STREAM_FILE_CHANGED},
          {"the same bytes, times put back", FileChange::kSameBytesTimesPutBack, VX_ERR_STREAM_FILE_CHANGED},
          {"removed", FileChange::kRemoved, removed}};
}

bool changeFile(FileChange change, const std::string& path, const std::vector<uint8_t>& before,
                const std::vector<uint8_t>& after) {
  switch (change) {
    case FileChange::kAnotherInPlace:
      return writeFileInPlace(path, after);
    case FileChange::kSameBytesTimesPutBack:
      return writeFileInPlaceKeepingTimes(path, before);
    case FileChange::kRemoved:
      return std::remove(path.c_str()) == 0;
  }
  // Reached only for a value outside the enum.
  return false;
}

std::vector<ReplacementCase> replacementCases() { return {{"renamed", false}, {"in place", true}}; }

bool replaceFile(const ReplacementCase& how, const std::string& path, const std::vector<uint8_t>& bytes) {
  return how.inPlace ? writeFileInPlace(path, bytes) : replaceFileByRename(path, bytes);
}

ChangeDuringRead readThroughChange(const FileChangeCase& change, const std::string& path,
                                   const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                   const OpenStage& open, const VXIScene& scene, const VXIScene& later) {
  ChangeDuringRead r;
  // before is put in place by rename, so every case starts from a fresh file. If that fails,
  // opened stays false.
  if (!replaceFileByRename(path, before)) return r;
  VXICountedRef<VXIImageStage> stage = open(path);
  if (stage.get() == nullptr || stage->getPixelProps() == nullptr) return r;
  r.opened = true;
  // Captures r by reference, so changed is set on r while the read runs.
  const auto hook = [&] { r.changed = changeFile(change.change, path, before, after); };
  r.read = readWithHookBeforeDelivery(*stage, scene, hook, r.ran, &r.delivered);
  VXISceneBuffer buffer(*stage->getPixelProps(), later.getNumCols(), later.getNumRows());
  // The later read goes to the same stage after the change, to show how the stage behaves once the
  // file differs.
  r.later = stage->read(later, buffer);
  return r;
}

}  // namespace vxtest
