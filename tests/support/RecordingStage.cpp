/*
 * Implements the logging filter and the test delegates. Each read call appends its entry before
 * forwarding to VXIImageFilter and stores the returned status into that entry afterwards, so calls
 * made further down a chain during the forward appear after it in a shared log.
 */
#include "tests/support/RecordingStage.h"

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

namespace vxtest {

// Counts stages constructed and not yet destroyed.
int RecordingStage::s_live = 0;

namespace {

std::vector<int> bandIndexesOf(const VXIPixel& pixel) {
  std::vector<int> out;
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) out.push_back(pixel.getSample(i)->getBandIndex());
  return out;
}

}  // namespace

// With no shared log, the stage writes to its own m_ownLog.
RecordingStage::RecordingStage(std::string name, Log* sharedLog)
    : m_name(std::move(name)), m_log(sharedLog ? sharedLog : &m_ownLog) {
  ++s_live;
}

RecordingStage::~RecordingStage() { --s_live; }

RecordingStage* RecordingStage::create(VXIImageStage* previous, std::string name, Log* sharedLog) {
  auto* stage = new RecordingStage(std::move(name), sharedLog);
  (void)stage->init(previous);  // always 0
  return stage;
}

// Picks this stage's entries from a possibly shared log by name, so two stages with the same name
// would mix their calls.
std::vector<RecordedCall> RecordingStage::calls() const {
  std::vector<RecordedCall> out;
  for (const Entry& e : *m_log) {
    if (e.name == m_name) out.push_back(e.call);
  }
  return out;
}

VXStatus RecordingStage::readBegin(const VXIPixel& pixel, const VXIScene& scene) {
  // An index, not a reference, is kept because entries pushed by stages further down may grow the
  // vector and move it.
  const size_t at = m_log->size();
  m_log->push_back({m_name, {RecordedCall::ReadBegin, bandIndexesOf(pixel), scene, 0, 0, 0}});
  const VXStatus st = VXIImageFilter::readBegin(pixel, scene);
  (*m_log)[at].call.result = st;
  return st;
}

VXStatus RecordingStage::readStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const size_t at = m_log->size();
  m_log->push_back({m_name,
                    {RecordedCall::ReadStrip, bandIndexesOf(buffer.getPixelProps()), stripScene,
                     buffer.getNumCols(), buffer.getNumRows(), 0}});
  const VXStatus st = VXIImageFilter::readStrip(buffer, stripScene);
  (*m_log)[at].call.result = st;
  return st;
}

VXStatus RecordingStage::readEnd() {
  const size_t at = m_log->size();
  m_log->push_back({m_name, {RecordedCall::ReadEnd, {}, VXIScene(), 0, 0, 0}});
  const VXStatus st = VXIImageFilter::readEnd();
  (*m_log)[at].call.result = st;
  return st;
}

// With answerFrom 3, polls 1 and 2 answer 0 and every poll from 3 on answers the status.
int RecordingInterruptDelegate::getInterruptStatus() {
  const int poll = ++m_polls;
  return (m_answerFrom > 0 && poll >= m_answerFrom) ? m_answerStatus : 0;
}

int RecordingProgressDelegate::setProgressStatus(float fraction) {
  m_fractions.push_back(fraction);
  // Answers only at that exact report; for example, with answerAt 2, only the second report gets
  // the status.
  return (m_answerAt > 0 && static_cast<int>(m_fractions.size()) == m_answerAt) ? m_answerStatus : 0;
}

}  // namespace vxtest
