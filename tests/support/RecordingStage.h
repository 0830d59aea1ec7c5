#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIProgressDelegate.h"

namespace vxtest {

// One protocol call as a recording stage saw it.
struct RecordedCall {
  enum Kind { ReadBegin, ReadStrip, ReadEnd } kind;
  std::vector<int> bandIndexes;  // of the pixel (readBegin) or the buffer (readStrip)
  Vantrel::VXIScene scene;       // the scene (readBegin) or the strip scene
  int bufferCols = 0;
  int bufferRows = 0;
  Vantrel::VXStatus result = 0;
};

// A pass-through filter that logs every readBegin, readStrip and readEnd it
// receives (with what it forwarded and what came back). Several recording
// stages may share one log to show the order of calls across a chain.
class RecordingStage : public Vantrel::VXIImageFilter {
 public:
  struct Entry {
    std::string name;
    RecordedCall call;
  };
  using Log = std::vector<Entry>;

  // A new stage over previous (retained), holding one reference.
  static RecordingStage* create(Vantrel::VXIImageStage* previous, std::string name = "rec",
                                Log* sharedLog = nullptr);

  const Log& log() const { return *m_log; }
  void clear() { m_log->clear(); }
  std::vector<RecordedCall> calls() const;

  static int liveCount() { return s_live; }

  Vantrel::VXStatus readBegin(const Vantrel::VXIPixel& pixel, const Vantrel::VXIScene& scene) override;
  Vantrel::VXStatus readStrip(Vantrel::VXISceneBuffer& buffer, const Vantrel::VXIScene& stripScene) override;
  Vantrel::VXStatus readEnd() override;

 protected:
  RecordingStage(std::string name, Log* sharedLog);
  ~RecordingStage() override;

 private:
  std::string m_name;
  Log m_ownLog;
  Log* m_log;
  static int s_live;
};

// Records every poll; answers answerStatus from poll number answerFrom
// (1-based) on, 0 before it. answerFrom 0 never answers. Decoders may poll
// it from several threads at once.
class RecordingInterruptDelegate : public Vantrel::VXIInterruptDelegate {
 public:
  explicit RecordingInterruptDelegate(int answerFrom = 0, int answerStatus = 51501)
      : m_answerFrom(answerFrom), m_answerStatus(answerStatus) {}
  int getInterruptStatus() override;
  int polls() const { return m_polls.load(); }

 private:
  int m_answerFrom;
  int m_answerStatus;
  std::atomic<int> m_polls{0};
};

// Records every fraction reported; answers answerStatus at report number
// answerAt (1-based), 0 otherwise.
class RecordingProgressDelegate : public Vantrel::VXIProgressDelegate {
 public:
  explicit RecordingProgressDelegate(int answerAt = 0, int answerStatus = 1)
      : m_answerAt(answerAt), m_answerStatus(answerStatus) {}
  int setProgressStatus(float fraction) override;
  const std::vector<float>& fractions() const { return m_fractions; }

 private:
  int m_answerAt;
  int m_answerStatus;
  std::vector<float> m_fractions;
};

}  // namespace vxtest
