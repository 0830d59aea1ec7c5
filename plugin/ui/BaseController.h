#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/VXIExportSamples.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatus.h"
#include "platform/VXPlatformReplacement.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "viewer/VXIThreadedViewer.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

class VXIControl;
class VXIImageStage;
class VXIPixel;
class VXIScene;
class OrxletImageReader;
class VXISingleImageStageViewer;
class MouseOverlay;

// What one plug-in instance does, apart from its windows: parameters,
// opening the image, navigation. Runs on the window thread only.
//
// It is a viewer overlay only by inheritance (every callback declines); it
// is never registered as one.
class BaseController : public VXIViewer::Overlay {
 public:
  BaseController();
  ~BaseController() override;
  BaseController(const BaseController&) = delete;
  BaseController& operator=(const BaseController&) = delete;

  // ---- Parameters (names without regard to case) ----
  // 3 (kept in lastStatus) for an unknown name; 0 otherwise.
  VXStatus SetParameter(const char* name, const char* value);
  // The image address as a browser's stream gives it, decoded once here
  // with its '+' kept (SetParameter would decode a '%' left in it again).
  void SetStreamAddress(const char* url);

  // Binds the drawing control: makes the viewer and the measuring overlay.
  VXStatus SetupViewer(VXIControl* control);

  // Drops the old image (waiting for its background work) and opens
  // imageUrl.
  virtual VXStatus OpenImage();

  // ---- Navigation (nothing without a viewer) ----
  void FitImage();
  // Non-finite values or a scale that is not positive leave the view and
  // set lastStatus to 3.
  void NavigateTo(double x, double y, double scale);
  // Fractions of the image; non-finite values, right <= left or
  // bottom <= top leave the view and set lastStatus to 3.
  void ShowPartialImage(double left, double top, double right, double bottom);
  void Refresh();
  void SetMode(int32_t viewerMode);

  // ---- Services of the windowed controller ----
  virtual VXStatus ReadServerPrefs(float* breakpoint, uint32_t* targetSize, char* transportFormat) = 0;
  virtual VXStatus ReadMeasurePrefs(int32_t* displayUnits, int32_t* geoUnits, bool* latLon, bool* mgrs,
                                    bool* native, bool* pixel) = 0;
  // pixel: a pair or null; native: a pair or null; texts may be null;
  // length < 0: no segment.
  virtual void UpdateCoordinateReadout(const int32_t* pixel, const double* native, const char* latLonText,
                                       const char* mgrsText, double length, int32_t unitKind) = 0;
  virtual VXStatus DrawMeasurement(const std::vector<VXIGeoPoint>& points) = 0;

  // The open image's stage (borrowed), or null.
  VXIImageStage* GetContextImage() const;
  // Empties the measured segments and repaints.
  void ClearMeasurements();

  // ---- Save As and Print (window thread; failures go to lastStatus) ----
  // Each returns its failure, for the person to be told of it; 0 when done
  // and when the Save As dialog was cancelled (1 is still kept).
  VXStatus SaveAs();
  VXStatus Print();
  // The visible part of the image at the shown magnification, clipped to
  // the image: 4 without a viewer or context, 3 when nothing is visible.
  VXStatus ExportScene(VXIScene& scene);
  // The filters from the context's image down to pixel; the caller releases
  // the stage. Pixels whose opacity is below half become what masked says
  // (Save As: no-data or black; Print: white, as the view shows them). 4
  // without a context or viewer, 8 out of memory.
  VXStatus BuildExportChain(const VXIPixel& pixel, VXIExportSamples::Masked masked, VXIImageStage*& stage);
  // 8-bit RGB for colour images shown in colour, else 8-bit gray.
  static VXIPixel ChooseExportPixel(const VXIImageStage* image, bool colourDisplay);
  // Passes the per-user streaming settings to an RZ3/RZ4 stream's reader.
  VXStatus ApplyOrxletSettings(OrxletImageReader* reader);
  // The dialogs of the windowed controller: 0 chosen, 1 cancelled; the
  // print result of the printer writer. AskSaveAsFile opens with the name
  // in typed and, when there is one, the type of writerIndex (else empty,
  // with the first type), and returns the name typed, its type and the file
  // they mean (path: the name with the type's extension). PrintImage takes
  // the context's read lock around the write only, never across its dialog.
  virtual VXStatus AskSaveAsFile(std::string& typed, int32_t& writerIndex, std::string& path);
  virtual VXStatus PrintImage(VXIImageStage* stage, const VXIScene& scene, bool fitToPage);

  // ---- State ----
  VXStatus lastStatus() const { return m_lastStatus.load(); }
  // The specific cause of lastStatus in words, where the failure named one
  // (an open refused: the file's kind by its bytes, the system's reason it
  // cannot be opened, where a wavelet file is cut short); empty when it
  // named none, so that the status's own text stands alone. status, when
  // given, gets the lastStatus the words were read with.
  std::string lastFailureWords(VXStatus* status = nullptr) const;
  // The file that the last Save As or Print failed on and the system's
  // errno for it (0: the failure was not the system's); an empty path when
  // the failure concerned no file.
  const VXWriteFailure& exportFailure() const { return m_exportFailure; }
  // Whether the last Save As failed because the image could not be read
  // (its file deleted or damaged, its server gone), not its file written.
  bool exportReadFailed() const { return m_exportReadFailed; }
  // Why the image's data for the last Save As or Print did not come, in
  // words naming what is missing (a network source); empty otherwise.
  const std::string& exportSourceWords() const { return m_exportSourceWords; }
  // The failure of the view's own reads that stands now, with the
  // reader's words for it (empty where it keeps none): data that did not
  // come (a network source whose server fails; over once an update brings
  // its data again) before damage (a tile that could not be read: it stays
  // failed until the image is opened again); 0 while the view is whole.
  // Save As and Print, whose failures About also shows, read apart from
  // the view and are not counted.
  VXStatus viewFailure(std::string* words = nullptr) const;
  // Keeps a failure that a face found before asking the controller.
  void NoteFailure(VXStatus status, std::string words = std::string()) {
    noteWords(status, std::move(words));
  }
  const VXParsedUrl& imageUrl() const { return m_imageUrl; }
  const VXParsedUrl& helpUrl() const { return m_helpUrl; }
  const std::string& mimeType() const { return m_mimeType; }
  int32_t toolLocation() const { return m_toolLocation; }
  bool hasContext() const { return m_context != nullptr; }
  ImageFormatContext* context() const { return m_context.get(); }
  VXISingleImageStageViewer* viewer() const { return m_viewer.get(); }
  VXIControl* control() const { return m_control.get(); }
  MouseOverlay* overlay() const { return m_overlay.get(); }
  const uint16_t* bandMap() const { return m_bandMap; }
  bool colourDisplay() const { return m_colourDisplay; }

 protected:
  // Keeps a failure for the About box; 0 changes nothing. keep passes the
  // status on, note is for failures that go no further.
  VXStatus keep(VXStatus status) {
    note(status);
    return status;
  }
  void note(VXStatus status) {
    if (status != VX_OK) noteWords(status, std::string());
  }
  // Keeps a failure with the words of its specific cause.
  void noteWords(VXStatus status, std::string words) {
    if (status == VX_OK) return;
    std::lock_guard<std::mutex> guard(m_wordsLock);
    m_lastWords = std::move(words);
    m_lastWordsStatus = status;
    m_lastStatus.store(status);
  }
  // A read of the view failed (a worker's): kept for About with the
  // reader's words, and as the view's failure.
  void noteViewFailure(VXStatus status);
  // The view's updates bring their data again.
  void viewDataCame();
  // Takes the control over (the controller deletes it after the viewer).
  void adoptControl(std::unique_ptr<VXIControl> control);
  // Ends the viewer's background work and drops its pipeline, so nothing
  // runs against the image, the imagelet or any window any more.
  void StopBackgroundWork();
  // Deletes viewer, overlay, control and context, in that order.
  void DestroyViewer();

  // What the viewer's worker threads report. A tile that failed to decode
  // is kept for the About box like any other failure. A network image's
  // update that failed (its data did not come: the source asks again on
  // its waits) is shown there while it fails: once an update succeeds
  // again, the About box goes back to what it held before, unless another
  // failure was kept meanwhile. Busy or idle shows nowhere.
  class BackgroundWork final : public VXIThreadedViewer::ActivityDelegate {
   public:
    explicit BackgroundWork(BaseController& owner) : m_owner(owner) {}
    void onDecodingChanged(bool /*busy*/) override {}
    void onUpdatingChanged(bool /*busy*/) override {}
    void onDecodeError(VXStatus status) override {
      if (!m_stopping.load()) m_owner.noteViewFailure(status);
    }
    // One update runs at a time for a viewer: these two are never called
    // at once.
    void onUpdateError(VXStatus status) override {
      if (m_stopping.load()) return;
      if (m_updateFailure.exchange(status) == VX_OK) m_beforeUpdateFailure.store(m_owner.m_lastStatus.load());
      m_owner.noteViewFailure(status);
    }
    void onUpdateSucceeded() override {
      const VXStatus failed = m_updateFailure.exchange(VX_OK);
      VXStatus shown = failed;
      if (failed == VX_OK) return;
      m_owner.m_lastStatus.compare_exchange_strong(shown, m_beforeUpdateFailure.load());
      m_owner.viewDataCame();
    }
    // While the controller stops the work itself: a decoder may report the
    // interrupt that cuts it short as a failure of its own (the wavelet
    // decoder of second-generation files does), and none happened.
    void setStopping(bool stopping) { m_stopping.store(stopping); }

   private:
    BaseController& m_owner;
    std::atomic<bool> m_stopping{false};
    // The failure of the updates now failing (0: none), and what the About
    // box held before they began to fail.
    std::atomic<VXStatus> m_updateFailure{VX_OK};
    std::atomic<VXStatus> m_beforeUpdateFailure{VX_OK};
  };

  // Declared before the viewer, which reports to it until its jobs end.
  BackgroundWork m_backgroundWork{*this};
  std::unique_ptr<VXISingleImageStageViewer> m_viewer;
  std::unique_ptr<VXIControl> m_control;
  std::unique_ptr<ImageFormatContext> m_context;
  int32_t m_toolLocation = 0;
  std::unique_ptr<MouseOverlay> m_overlay;
  VXParsedUrl m_imageUrl;
  VXParsedUrl m_helpUrl;
  std::string m_mimeType;
  // Also written by the viewer's worker threads (a failed tile decode);
  // read on the window thread.
  std::atomic<VXStatus> m_lastStatus{VX_OK};
  // The words of m_lastWordsStatus, which they describe only while it is
  // still the last status (a failed update's status is taken back without
  // them).
  mutable std::mutex m_wordsLock;
  std::string m_lastWords;
  VXStatus m_lastWordsStatus = VX_OK;
  // The view's failures (viewFailure), under m_wordsLock.
  VXStatus m_viewDataMissing = VX_OK;
  VXStatus m_viewDamage = VX_OK;
  std::string m_viewDamageWords;
  VXWriteFailure m_exportFailure;
  bool m_exportReadFailed = false;
  std::string m_exportSourceWords;
  // What the next Save As dialog opens with: the name typed for a save that
  // failed and its type, so that a person mends the name rather than typing
  // the whole path again; empty once a save succeeds.
  std::string m_saveAsTyped;
  int32_t m_saveAsWriter = 0;
  uint16_t m_bandMap[3] = {0, 0, 0};
  bool m_colourDisplay = false;
};

// The toolbar sides of "toolLocation".
enum ToolLocation : int32_t { kToolTop = 0, kToolLeft = 1, kToolBottom = 2, kToolRight = 3 };

// The viewer mode of a scripting SetMode code (small codes and context-menu
// command ids both count; anything else is no mouse mode).
int32_t ViewerModeOfScriptMode(int32_t nMode);

}  // namespace Vantrel
