#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VXAutoResetEvent.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

namespace Vantrel {

class VXIScene;

// A JPEG 2000 source whose data arrive over JPIP: our client fetches
// data-bins for a window of interest, and each decode reads the codestream
// rebuilt from what has arrived so far; a tile whose bins the rebuild
// finds damaged fails its own reads, as a file's damaged tile does. One
// codestream, no metadata boxes, no world file. The JP2 header boxes a
// server sends in metadata-bin 0 describe the image's colours as a file's
// do (JP2HeaderReader, then JP2Colour, the same code); a server that sends
// none leaves them unknown, and the components are drawn as they are. An
// empty metadata-bin 0 says the target is a raw codestream.
class Jpeg2000ReaderJPIPSource : public Jpeg2000ReaderSource {
 public:
  // More than this many received bytes since the last signal sets the event.
  static constexpr uint64_t kSignalBytes = 0x8000;
  static constexpr int kPollMs = 100;

  explicit Jpeg2000ReaderJPIPSource(const JPIPClientOptions& options = JPIPClientOptions());
  ~Jpeg2000ReaderJPIPSource() override;

  // server, request and channel transport must be given (1); when the
  // client is not alive afterwards, the status of the server's answer
  // (JPIPClient::failureStatus: 0x80190194 for a 404), else 50971. Proxy
  // and cache directory are not used.
  VXStatus connect(const char* server, const char* proxy, const char* request, const char* transport,
                   const char* cacheDirectory);
  // Everything connect sets up except the channel: replies then reach the
  // client through JPIPClient::absorbReply (the fuzz harness replays them
  // so, down the same path to the decode).
  VXStatus openWithoutNetwork();

  const char* getName() override { return m_name.c_str(); }
  // Waits for the main header (50971 when the connection is lost or the
  // header is not whole the client's header wait after the call; a server
  // given up for its answer, that answer's status as connect gives it), then, at
  // the first open, for metadata-bin 0 within the same wait: none of it by
  // the end of the reply under way is none sent; one begun is waited for
  // while the client works. A whole bin is read, with the statuses of a
  // file's header boxes (50910 for a box that leaves the bin).
  VXStatus openCodestream(int index) override;
  // Takes the latest rebuilt codestream for the next decode.
  VXStatus prepareCodestream(int index) override;
  uint64_t getCodestreamVersion(int index) const override {
    (void)index;
    return m_version;
  }

  // 0 posted, 1 when the window cannot be computed (codestream 0 not open).
  // serial, when given, gets the client's serial of the window.
  int postWindow(const VXIScene& scene, uint64_t* serial = nullptr);
  bool isAlive() const { return m_client.isAlive(); }
  bool isIdle() const { return m_client.isIdle(); }
  VXAutoResetEvent& getEvent() { return m_event; }
  JPIPClient& getClient() { return m_client; }

  // Sets the event after more than kSignalBytes since the last signal, when
  // the client is idle, or when a reply failed or one succeeded after a
  // failure (JPIPClient::failureChanges); only reads counts (network
  // thread). A reply that succeeds after failures is also told to the
  // recovery notice: the view that rested while its server failed reads
  // again.
  class Notifier {
   public:
    Notifier(const JPIPClient& client, VXAutoResetEvent& event) : m_client(client), m_event(event) {}
    void notify();
    void notify(uint64_t received, bool idle, uint32_t failureChanges = 0);
    // Called on the network thread (null: none); set and cleared from any
    // thread, and a clear waits for a call under way, so that what the
    // notice uses may go once it is cleared.
    void setRecoveryNotice(std::function<void()> notice);

   private:
    const JPIPClient& m_client;
    VXAutoResetEvent& m_event;
    std::atomic<uint64_t> m_lastSignal{0};
    std::atomic<uint32_t> m_lastFailures{0};
    std::mutex m_noticeLock;
    std::function<void()> m_recoveryNotice;
  };
  // See Notifier::setRecoveryNotice (after the open).
  void setRecoveryNotice(std::function<void()> notice) {
    if (m_notifier) m_notifier->setRecoveryNotice(std::move(notice));
  }

 protected:
  VXIOStreamInf* byteStream() const override { return m_bytes.get(); }
  uint64_t byteStreamSize() const override { return m_bytes ? m_bytes->length() : 0; }

 private:
  VXStatus refresh();
  // The status of a client that gave its server up.
  VXStatus givenUpStatus() const;
  // The colour description from metadata-bin 0, waited for until deadline.
  VXStatus readColourDescription(std::chrono::steady_clock::time_point deadline);

  std::string m_name;
  JPIPClient m_client;
  VXAutoResetEvent m_event;
  std::unique_ptr<Notifier> m_notifier;
  // The latest rebuilt codestream, with the tiles its rebuild found
  // damaged.
  std::unique_ptr<J2KBytesStream> m_bytes;
  uint64_t m_version = UINT64_MAX;
  bool m_colourRead = false;
};

}  // namespace Vantrel
