#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/model/VXIScene.h"
#include "sources/jpeg2000/J2KRounding.h"

namespace Vantrel {

using j2k::ceilDiv;
using j2k::ceilShift;

void Jpeg2000ReaderJPIPSource::Notifier::notify() {
  const uint32_t changes = m_client.failureChanges();
  const bool recovered = m_lastFailures.load() != changes && !m_client.lastReplyFailed();
  notify(m_client.receivedBytes(), m_client.isIdle(), changes);
  if (recovered) {
    std::lock_guard<std::mutex> lock(m_noticeLock);
    if (m_recoveryNotice) m_recoveryNotice();
  }
}

void Jpeg2000ReaderJPIPSource::Notifier::setRecoveryNotice(std::function<void()> notice) {
  std::lock_guard<std::mutex> lock(m_noticeLock);
  m_recoveryNotice = std::move(notice);
}

void Jpeg2000ReaderJPIPSource::Notifier::notify(uint64_t received, bool idle, uint32_t failureChanges) {
  const bool failuresChanged = m_lastFailures.exchange(failureChanges) != failureChanges;
  const uint64_t last = m_lastSignal.load();
  if (received > last + kSignalBytes || idle || failuresChanged) {
    m_lastSignal.store(received);
    m_event.set();
  }
}

Jpeg2000ReaderJPIPSource::Jpeg2000ReaderJPIPSource(const JPIPClientOptions& options) : m_client(options) {}

Jpeg2000ReaderJPIPSource::~Jpeg2000ReaderJPIPSource() {
  // The notifier runs on the client's thread: stop that first.
  m_client.close();
  m_codestreams.clear();
}

VXStatus Jpeg2000ReaderJPIPSource::connect(const char* server, const char* proxy, const char* request,
                                           const char* transport, const char* cacheDirectory) {
  (void)proxy;
  (void)cacheDirectory;
  if (server == nullptr || request == nullptr || transport == nullptr || *server == '\0')
    return VX_ERR_FAILURE;
  if (VXStatus st = openWithoutNetwork(); st != VX_OK) return st;
  // Named before the client starts: its thread may fail at once (a bin
  // the cache can never hold, say), and the words of that failure name the
  // source all the same. The name never carries the credentials of the
  // address.
  const std::string r = request[0] == '/' ? request + 1 : request;
  m_name = JPIPClient::hostOf(server) + "/" + r;
  if (m_client.connect(server, request) != VX_OK || !m_client.isAlive()) return givenUpStatus();
  return VX_OK;
}

VXStatus Jpeg2000ReaderJPIPSource::givenUpStatus() const {
  const VXStatus answered = m_client.failureStatus();
  return answered != VX_OK ? answered : VX_ERR_JPIP_NOT_CONNECTED;
}

VXStatus Jpeg2000ReaderJPIPSource::openWithoutNetwork() {
  m_control.reset(new (std::nothrow) Jpeg2000CompressedSourceControlBase());
  m_bytes.reset(new (std::nothrow) J2KBytesStream(std::vector<uint8_t>()));
  if (m_control == nullptr || m_bytes == nullptr) return VX_ERR_NO_MEMORY;
  m_notifier = std::make_unique<Notifier>(m_client, m_event);
  Notifier* notifier = m_notifier.get();
  m_client.setNotifier([notifier] { notifier->notify(); });
  m_codestreams.resize(1);
  m_codestreamCount = 1;
  m_colourOrigin = J2KColourOrigin::kUnknown;  // until metadata-bin 0 says
  return VX_OK;
}

VXStatus Jpeg2000ReaderJPIPSource::refresh() {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> damaged;
  uint64_t version = 0;
  if (VXStatus st = m_client.snapshot(bytes, version, &damaged); st != VX_OK) {
    // A rebuild refused: the open's refusal, or the failed reads' words.
    Codestream& cs = m_codestreams[0];
    cs.completionWords = m_client.snapshotWords();
    if (!cs.open) cs.figures.refusal = cs.completionWords;
    return st;
  }
  if (version == m_version) return VX_OK;
  std::unique_ptr<J2KBytesStream> made(new (std::nothrow) J2KBytesStream(std::move(bytes)));
  if (made == nullptr) return VX_ERR_NO_MEMORY;
  // The damaged tiles go with the bytes, as a file's completion carries
  // them: the survey of these bytes, and any completion made of them, fail
  // the tiles' reads.
  made->setDamagedTiles(std::move(damaged));
  m_bytes = std::move(made);
  Codestream& cs = m_codestreams[0];
  cs.begin = 0;
  cs.end = m_bytes->length();
  m_version = version;
  if (cs.open) {
    // Nothing made of the last rebuild outlives it: a completion of it
    // (made where the first rebuild's survey was past the rule), or a
    // failure of it. A rebuild has had its packet headers counted, so its
    // survey alone tells its tiles (see surveyRange); a tile damaged in
    // the last one and whole in this one reads again.
    cs.completed.reset();
    cs.completion = VX_OK;
    surveyRange(0);
  }
  return VX_OK;
}

VXStatus Jpeg2000ReaderJPIPSource::openCodestream(int index) {
  if (index < 0 || index >= m_codestreamCount) return VX_ERR_J2K_COMPONENT_INDEX;
  if (m_codestreams[size_t(index)].open) return VX_OK;
  // Counted from the open: a server that keeps sending bytes that never
  // complete the main header must not hold the open for ever.
  const JPIPClientOptions& options = m_client.options();
  const auto deadline = options.now() + std::chrono::milliseconds(options.headerWaitMs);
  while (!m_client.mainHeaderComplete()) {
    if (!m_client.isAlive()) return givenUpStatus();
    if (options.now() >= deadline) return VX_ERR_JPIP_NOT_CONNECTED;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Read at the first open only: every stage of the source has the same
  // bands.
  if (!m_colourRead) {
    if (VXStatus st = readColourDescription(deadline); st != VX_OK) return st;
    m_colourRead = true;
  }
  if (VXStatus st = refresh(); st != VX_OK) return st;
  return readCodestreamHeader(index);
}

VXStatus Jpeg2000ReaderJPIPSource::readColourDescription(std::chrono::steady_clock::time_point deadline) {
  // Servers send metadata-bin 0 with the main header, before the bins of
  // any window. One that has sent none of it by the end of the reply that
  // is under way now (the main header is whole) sends none; one begun is
  // waited for while the client works (a window done, the client is idle),
  // within the header's wait.
  const uint64_t replies = m_client.repliesEnded();
  std::vector<uint8_t> bin;
  bool complete = false;
  for (;;) {
    // Told before the bin is looked at: what a reply brought is in the
    // cache once it counts as ended, or the client as idle.
    const bool replyEnded = m_client.repliesEnded() > replies;
    const bool over = !m_client.isAlive() || m_client.isIdle() || m_client.options().now() >= deadline;
    const bool begun = m_client.metadataBinZero(bin, complete);  // absent: empty and not whole
    if (complete || over || (!begun && replyEnded)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  m_colourOrigin = J2KColourOrigin::kUnknown;
  m_layer = J2KLayerDescription();
  if (!complete) return VX_OK;
  // An empty bin: the target has no boxes, a raw codestream.
  if (bin.empty()) {
    m_colourOrigin = J2KColourOrigin::kComponents;
    return VX_OK;
  }
  J2KBytesStream boxes(std::move(bin));
  bool found = false;
  if (VXStatus st = JP2HeaderReader::readTopLevel(&boxes, boxes.length(), m_layer, found); st != VX_OK)
    return st;
  if (found) m_colourOrigin = J2KColourOrigin::kHeaderBoxes;
  return VX_OK;
}

VXStatus Jpeg2000ReaderJPIPSource::prepareCodestream(int index) {
  if (VXStatus st = Jpeg2000ReaderSource::prepareCodestream(index); st != VX_OK) return st;
  return refresh();
}

int Jpeg2000ReaderJPIPSource::postWindow(const VXIScene& scene, uint64_t* serial) {
  const J2KCodestreamInfo* info = getCodestreamInfo(0);
  if (info == nullptr) return 1;
  const int r = levelFromMagnification(scene.getMagnification());
  if (r < 0 || r > 31) return 1;
  const int64_t x0 = ceilShift(info->x0, r), y0 = ceilShift(info->y0, r);
  const int64_t x1 = ceilShift(info->x1, r), y1 = ceilShift(info->y1, r);
  if (x1 <= x0 || y1 <= y0 || scene.getNumCols() <= 0 || scene.getNumRows() <= 0 || info->components.empty())
    return 1;
  // The frame is the reference grid at the level; the scene's pixels are
  // component 0's samples there, each its sub-sampling's step of the frame.
  const int64_t dx = std::max<uint32_t>(info->components[0].dx, 1);
  const int64_t dy = std::max<uint32_t>(info->components[0].dy, 1);
  const int64_t ox = ceilDiv(info->x0, dx << r), oy = ceilDiv(info->y0, dy << r);
  const int64_t col = std::max(scene.getFirstCol(), 0), row = std::max(scene.getFirstRow(), 0);
  const int64_t left = std::max<int64_t>((col + ox) * dx - x0, 0),
                top = std::max<int64_t>((row + oy) * dy - y0, 0);
  const uint64_t posted =
      m_client.postWindow(uint32_t(x1 - x0), uint32_t(y1 - y0), uint32_t(std::min<int64_t>(left, UINT32_MAX)),
                          uint32_t(std::min<int64_t>(top, UINT32_MAX)),
                          uint32_t(std::min<int64_t>(int64_t(scene.getNumCols()) * dx, UINT32_MAX)),
                          uint32_t(std::min<int64_t>(int64_t(scene.getNumRows()) * dy, UINT32_MAX)));
  if (serial != nullptr) *serial = posted;
  return 0;
}

}  // namespace Vantrel
