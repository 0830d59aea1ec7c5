#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXIScene.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"

namespace Vantrel {

// A JPIP source with the imagelet face the tile cache drives: each update
// posts the scene as the window of interest when it changed and waits until
// some data for it have arrived. An export fetches the data of its scene
// through it and waits for the window to end (fetch).
class JPIPDownloader : public Jpeg2000ReaderJPIPSource, public VXIImagelet {
 public:
  // One wait on the event.
  static constexpr int kWaitMs = 1000;
  // An update returns (busy) after this long at most, so that shutting the
  // viewer down never waits on a slow server.
  static constexpr int kUpdateLimitMs = 5000;
  // Level pixels taken around an export's scene: the resampling of a
  // magnification between levels reads a pixel or so beside it.
  static constexpr int kFetchMargin = 2;

  explicit JPIPDownloader(const JPIPClientOptions& options = JPIPClientOptions())
      : Jpeg2000ReaderJPIPSource(options) {}

  // busy (changed) is true while the client is still fetching the window.
  // A window whose last reply failed, or that ended without all it was
  // asked for, gives its status (JPIPClient::windowStatus), so that the
  // view shows it, and is not busy: the client asks again after its waits
  // on its own, and its recovery notice (setRecoveryNotice) tells the view
  // when a reply succeeds again. 51510 a failed wait, 51511 the client is
  // no longer alive (given up at the open); a window that cannot be posted
  // gives its status. While an export fetches, no window is posted.
  VXStatus update(const VXIScene& scene, bool& busy) override;
  VXStatus isBestQuality(const VXIScene& scene, bool& best) override;
  // Changes whenever data arrive in the client's cache, whatever the scene.
  VXStatus getUpdateCount(const VXIScene& scene, int32_t& count) override;

  // For an export of a scene (at any magnification: the window is that of
  // the level the reader decodes for it, kFetchMargin wider): posts it and
  // waits until the window ends. 0 when the server sent all it was asked
  // for. Otherwise the status (JPIPClient::windowStatus; 51511 for a
  // client given up) and why in words: a server that still fails once
  // every wait of the series has passed, a window ended without all it
  // was asked for. The view's next update posts its own window again.
  VXStatus fetch(const VXIScene& scene, std::string& why);

 private:
  // Guards the last scene and the export's hold on the window.
  std::mutex m_postLock;
  VXIScene m_lastScene{0, 0, 0, 0, -1.0};
  bool m_fetching = false;
};

}  // namespace Vantrel
