#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXStatusText.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXNetStatus.h"
#include "sources/net/VXUrlCache.h"
#include "tests/support/TestPaths.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace Vantrel {
namespace {

using vxtest::HttpFault;
using vxtest::HttpReply;
using vxtest::HttpRequest;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Every file name and content below folder, for searching secrets.
std::string everythingUnder(const std::string& folder) {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    all += e.path().string() + "\n";
    if (e.is_regular_file()) all += readFile(e.path().string());
  }
  return all;
}

size_t entryCount(const std::string& folder) {
  size_t n = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxtest::useLoopbackOnly();
    m_folder = vxtest::freshCacheFolder("dl");
    ASSERT_TRUE(m_server.start());
  }
  SimpleDownloader downloader(int32_t receiveTimeoutMs = 1000) const {
    VXDownloadOptions o;
    o.cacheFolder = m_folder;
    o.receiveTimeoutMs = receiveTimeoutMs;
    o.maxBodyBytes = kBodyLimit;
    return SimpleDownloader(o);
  }
  static constexpr uint64_t kBodyLimit = 1u << 20;
  VXParsedUrl url(const std::string& path) const { return VXParsedUrl((m_server.baseUrl() + path).c_str()); }

  std::string m_folder;
  vxtest::LoopbackHttpServer m_server;
};

TEST_F(DownloaderTest, StatusOfEachReplyAndWhetherItIsStored) {
  m_server.serve("/ok", "hello");
  m_server.handle("/nostore", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("secret page");
    r.headers.emplace_back("Cache-Control", "private, no-store");
    return r;
  });
  m_server.handle("/login", [](const HttpRequest&) {
    HttpReply r = HttpReply::withStatus(401);
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"t\"");
    return r;
  });
  m_server.handle("/tofile", [](const HttpRequest&) { return HttpReply::redirect("file:///etc/passwd"); });
  m_server.handle("/toftp", [](const HttpRequest&) { return HttpReply::redirect("ftp://127.0.0.1/x"); });
  m_server.handle("/hop", [](const HttpRequest&) { return HttpReply::redirect("/ok"); });
  m_server.handle("/loop", [](const HttpRequest&) { return HttpReply::redirect("/loop"); });
  m_server.handle("/stall", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("never sent");
    r.fault = HttpFault::Stall;
    return r;
  });
  m_server.handle("/drip", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("slow but steady");
    r.fault = HttpFault::SlowDrip;
    return r;
  });
  m_server.handle("/short", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok(std::string(5000, 'x'));
    r.fault = HttpFault::ShortBody;
    return r;
  });
  m_server.handle("/long-drip", [](const HttpRequest&) {
    // 50 bytes a second: a byte often enough for any stall rule, but a
    // megabyte would take six hours.
    HttpReply r = HttpReply::ok(std::string(200, 'd'));
    r.fault = HttpFault::SlowDrip;
    return r;
  });
  m_server.handle("/endless", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok(std::string(64 * 1024, 'e'));
    r.fault = HttpFault::Endless;
    return r;
  });
  m_server.handle("/endless-error", [](const HttpRequest&) {
    HttpReply r = HttpReply::withStatus(500);
    r.body = std::string(64 * 1024, 'e');
    r.fault = HttpFault::Endless;
    return r;
  });
  m_server.handle("/endless-headers", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("never reached");
    r.fault = HttpFault::EndlessHeaders;
    return r;
  });
  m_server.handle("/declared-too-large",
                  [](const HttpRequest&) { return HttpReply::ok(std::string(kBodyLimit + 1, 'l')); });
  m_server.handle("/at-the-limit",
                  [](const HttpRequest&) { return HttpReply::ok(std::string(kBodyLimit, 'l')); });
  m_server.handle("/chunked", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok(std::string(5000, 'c'));
    r.fault = HttpFault::Chunked;
    return r;
  });
  m_server.handle("/unframed", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("ends with the connection");
    r.fault = HttpFault::Unframed;
    return r;
  });
  m_server.handle("/error", [](const HttpRequest&) { return HttpReply::withStatus(500); });
  m_server.handle("/garbage", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok("SSH-2.0-not-a-web-server\r\n");
    r.fault = HttpFault::NotHttp;
    return r;
  });

  // The drip within the limit ends in 0.3 s, below the speed floor all the
  // while: only a whole transfer inside the receive window is delivered.
  // A window of 10 s keeps it inside on a loaded machine (one of 1 s timed
  // out there); the drip below the floor keeps the window of 1 s, which
  // its 4 s outlast on any machine.
  constexpr int32_t kDripWindowMs = 10000;
  struct Case {
    const char* name;
    std::string url;
    VXStatus status;
    size_t requests;
    bool stored;
    int32_t receiveTimeoutMs = 1000;
  };
  const std::vector<Case> cases = {
      {"200 is stored", m_server.baseUrl() + "/ok", VX_OK, 1, true},
      {"no-store", m_server.baseUrl() + "/nostore", VX_ERR_FAILURE, 1, false},
      {"404", m_server.baseUrl() + "/missing", httpReplyStatus(404), 1, false},
      {"500", m_server.baseUrl() + "/error", httpReplyStatus(500), 1, false},
      {"refused login", m_server.baseUrl() + "/login", VX_NET_LOGIN_DECLINED, 1, false},
      {"redirect to file", m_server.baseUrl() + "/tofile", VX_NET_BAD_SCHEME, 1, false},
      {"redirect to ftp", m_server.baseUrl() + "/toftp", VX_NET_BAD_SCHEME, 1, false},
      {"redirect on the server", m_server.baseUrl() + "/hop", VX_OK, 2, true},
      {"endless redirects", m_server.baseUrl() + "/loop", VX_NET_TOO_MANY_REDIRECTS, 11, false},
      {"stall", m_server.baseUrl() + "/stall", VX_NET_TIMEOUT, 1, false},
      {"slow drip within the limit", m_server.baseUrl() + "/drip", VX_OK, 1, true, kDripWindowMs},
      {"drip below the speed floor", m_server.baseUrl() + "/long-drip", VX_NET_TIMEOUT, 1, false},
      {"endless body", m_server.baseUrl() + "/endless", VX_NET_TOO_LARGE, 1, false},
      {"endless error page", m_server.baseUrl() + "/endless-error", VX_NET_TOO_LARGE, 1, false},
      {"endless headers", m_server.baseUrl() + "/endless-headers", VX_NET_TOO_LARGE, 1, false},
      {"declared longer than the limit", m_server.baseUrl() + "/declared-too-large", VX_NET_TOO_LARGE, 1,
       false},
      {"as long as the limit", m_server.baseUrl() + "/at-the-limit", VX_OK, 1, true},
      {"chunked is framed", m_server.baseUrl() + "/chunked", VX_OK, 1, true},
      {"ended by the connection is not kept", m_server.baseUrl() + "/unframed", VX_OK, 1, false},
      {"short body", m_server.baseUrl() + "/short", VX_NET_CONNECTION_ABORTED, 1, false},
      {"not HTTP", m_server.baseUrl() + "/garbage", VX_NET_BAD_REPLY, 1, false},
      {"ftp", "ftp://127.0.0.1/x", VX_NET_BAD_SCHEME, 0, false},
      {"jpip", "jpip://127.0.0.1/x", VX_NET_BAD_SCHEME, 0, false},
      {"file", "file:///etc/passwd", VX_NET_BAD_SCHEME, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.clearLog();
    const size_t before = entryCount(m_folder);
    SimpleDownloader d = downloader(c.receiveTimeoutMs);
    VXParsedUrl u(c.url.c_str());
    VXFilePath path;
    EXPECT_EQ(d.download(u, path), c.status);
    EXPECT_EQ(m_server.requestCount(), c.requests);
    EXPECT_EQ(entryCount(m_folder), before + (c.stored ? 1 : 0));
    if (c.status == VX_OK) {
      EXPECT_TRUE(std::filesystem::exists(path.systemPath()));
    }
    // The other two operations apply the same scheme test.
    if (c.status == VX_NET_BAD_SCHEME && c.requests == 0) {
      std::unique_ptr<VXIOStreamInf> stream;
      EXPECT_EQ(d.openStream(u, stream), VX_NET_BAD_SCHEME);
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(d.invalidate(u), VX_NET_BAD_SCHEME);
    }
  }
}

// A tool that tells a failed transfer (vx-host, vx-scene) prints its words
// beside the code.
TEST(NetStatus, EveryTransferResultHasAText) {
  for (VXStatus s :
       {VX_NET_OUT_OF_MEMORY, VX_NET_WRITE_FAULT, VX_NET_DISK_FULL, VX_NET_TOO_LARGE, VX_NET_LOGIN_DECLINED,
        VX_NET_TIMEOUT, VX_NET_INTERNAL, VX_NET_BAD_SCHEME, VX_NET_NAME_NOT_RESOLVED, VX_NET_CANNOT_CONNECT,
        VX_NET_CONNECTION_ABORTED, VX_NET_CONNECTION_RESET, VX_NET_CERTIFICATE, VX_NET_BAD_REPLY,
        VX_NET_TOO_MANY_REDIRECTS, VX_NET_TLS_CONNECT, httpReplyStatus(404), httpReplyStatus(599)})
    EXPECT_STRNE(statusText(s), "unknown status") << std::hex << int32_t(s);
  // A server's error reply, told with its status, its reason and the address.
  const struct {
    VXStatus status;
    const char* said;
  } replies[] = {
      {httpReplyStatus(404),
       "the server answered 404 Not Found for http://h/x.tif: it has no file at that address"},
      {httpReplyStatus(503),
       "the server answered 503 Service Unavailable for http://h/x.tif: the server failed; try again later"},
      {httpReplyStatus(299), "the server answered 299 for http://h/x.tif"},
  };
  for (const auto& r : replies) {
    EXPECT_TRUE(isTransferFailure(r.status));
    EXPECT_EQ(httpReplyText(r.status, "http://h/x.tif"), r.said);
  }
  EXPECT_EQ(httpStatusOf(VX_NET_BAD_REPLY), 0);
  EXPECT_EQ(httpReplyText(VX_ERR_FAILURE, "http://h/x.tif"), statusText(VX_ERR_FAILURE));
}

TEST(NetStatus, NewTransferResultsHaveTheirOwnText) {
  for (VXStatus s : {VX_NET_TOO_MANY_REDIRECTS, VX_NET_TOO_LARGE}) {
    EXPECT_STRNE(statusText(s), "unknown status") << std::hex << int32_t(s);
    EXPECT_STRNE(statusText(s), statusText(VX_NET_INTERNAL));
  }
}

// A body that just ends with its connection may have been cut: it answers
// the request that fetched it, and the next request fetches it again.
TEST_F(DownloaderTest, ReplyEndedByItsConnectionServesOneRequestOnly) {
  int version = 0;
  m_server.handle("/plain", [&](const HttpRequest&) {
    HttpReply r = HttpReply::ok("take " + std::to_string(++version));
    r.fault = HttpFault::Unframed;
    return r;
  });
  SimpleDownloader d = downloader();
  for (int round = 1; round <= 2; ++round) {
    VXParsedUrl u = url("/plain");
    std::unique_ptr<VXIOStreamInf> stream;
    ASSERT_EQ(d.openStream(u, stream), VX_OK);
    char buf[16] = {};
    const uint32_t n = stream->read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "take " + std::to_string(round));
  }
  VXParsedUrl u = url("/plain");
  VXFilePath path;
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "take 3");
  EXPECT_NE(std::string(path.systemPath()).rfind(m_folder, 0), 0u);
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "take 4");
  EXPECT_EQ(m_server.requestCount(), 4u);
  EXPECT_EQ(entryCount(m_folder), 0u);
}

// Whoever can write to the cache folder can plant a reply that is served as
// a hit; a folder that is a link, or not this user's, is no cache, and a
// loose one of ours is closed.
TEST_F(DownloaderTest, CacheFolderThatIsNotPrivateIsNotUsed) {
  m_server.handle("/doc", [](const HttpRequest&) { return HttpReply::ok("from the server"); });
  const std::string key = urlCacheKey(url("/doc"));
  const std::string planted = "planted reply";
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  auto plant = [&](const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string file = VXUrlCache(folder).pathFor(key);
    std::ofstream(file, std::ios::binary) << planted;
    return file;
  };

  const std::string base = vxtest::freshCacheFolder("private");
  const std::string elsewhere = base + "/elsewhere";
  plant(elsewhere);
  std::filesystem::create_directories(base + "/linked");
  std::filesystem::create_symlink(elsewhere, base + "/linked/urlcache");
  std::filesystem::create_directories(base + "/parent");
  std::filesystem::create_symlink(elsewhere, base + "/parent/Vantrel");
  struct Case {
    const char* name;
    std::string folder;
  };
  std::vector<Case> cases = {
      {"the folder is a link", base + "/linked/urlcache"},
      {"its own parent level is a link", base + "/parent/Vantrel/urlcache"},
  };
  if (root) {
    const std::string foreign = base + "/foreign";
    plant(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    cases.push_back({"another user's folder", foreign});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.clearLog();
    VXDownloadOptions o;
    o.cacheFolder = c.folder;
    SimpleDownloader d(o);
    for (int round = 0; round < 2; ++round) {
      VXParsedUrl u = url("/doc");
      std::unique_ptr<VXIOStreamInf> stream;
      ASSERT_EQ(d.openStream(u, stream), VX_OK);
      char buf[32] = {};
      EXPECT_EQ(std::string(buf, stream->read(buf, sizeof buf)), "from the server");
    }
    EXPECT_EQ(m_server.requestCount(), 2u);
  }
  EXPECT_EQ(entryCount(elsewhere), 1u);
  EXPECT_EQ(readFile(VXUrlCache(elsewhere).pathFor(key)), planted);

  // An existing folder of ours that others may write to is closed before
  // use; an entry someone else wrote there is not one.
  const std::string loose = base + "/loose";
  const std::string plantedFile = plant(loose);
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  if (root) {
    ASSERT_EQ(::chown(plantedFile.c_str(), kNobody, kNobody), 0);
  } else {
    std::filesystem::remove(plantedFile);
  }
  m_server.clearLog();
  VXDownloadOptions o;
  o.cacheFolder = loose;
  SimpleDownloader d(o);
  VXParsedUrl u = url("/doc");
  VXFilePath path;
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "from the server");
  EXPECT_EQ(m_server.requestCount(), 1u);
  EXPECT_EQ(std::filesystem::status(loose).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(DownloaderTest, ClosedPortIsRefusedAndUnknownHostIsNotResolved) {
  vxtest::LoopbackHttpServer closed;
  ASSERT_TRUE(closed.start());
  const std::string base = closed.baseUrl();
  closed.stop();
  SimpleDownloader d = downloader();
  VXParsedUrl u((base + "/x").c_str());
  VXFilePath path;
  EXPECT_EQ(d.download(u, path), VX_NET_CANNOT_CONNECT);
  // ".invalid" never resolves (a reserved name), so no traffic leaves the host.
  VXParsedUrl bad("http://no-such-host.invalid/x");
  EXPECT_EQ(d.download(bad, path), VX_NET_NAME_NOT_RESOLVED);
}

TEST_F(DownloaderTest, HitSendsNothingUntilInvalidatedAndAGoneFileIsFetchedAgain) {
  int version = 1;
  m_server.handle("/doc", [&](const HttpRequest&) { return HttpReply::ok("v" + std::to_string(version)); });
  SimpleDownloader d = downloader();
  VXParsedUrl u = url("/doc");
  VXFilePath path;
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "v1");
  version = 2;
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(m_server.requestCount(), 1u);
  EXPECT_EQ(readFile(path.systemPath()), "v1");  // the cache answers, even though the page changed

  ASSERT_EQ(d.invalidate(u), VX_OK);
  std::unique_ptr<VXIOStreamInf> stream;
  ASSERT_EQ(d.openStream(u, stream), VX_OK);
  EXPECT_EQ(m_server.requestCount(), 2u);
  char buf[8] = {};
  EXPECT_EQ(stream->read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "v2");

  std::filesystem::remove(path.systemPath());
  version = 3;
  ASSERT_EQ(d.download(u, path), VX_OK);
  EXPECT_EQ(m_server.requestCount(), 3u);
  EXPECT_EQ(readFile(path.systemPath()), "v3");
}

// Replies whose headers claim a framing the transport did not use: each is
// cut (or unreadable), so none may become an entry that later opens trust
// without asking the server.
TEST_F(DownloaderTest, ReplyFramedOnlyByItsHeaderTextIsNeverKept) {
  const std::string part(100, 'p');
  auto raw = [](std::string reply) {
    HttpReply r;
    r.body = std::move(reply);
    r.fault = HttpFault::Raw;
    return r;
  };
  struct Case {
    const char* name;
    std::string reply;
    VXStatus status;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"HTTP/2 status line on an HTTP/1.1 connection",
       "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\n" + part, VX_OK, false},
      {"length beside a transfer coding",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nTransfer-Encoding: identity\r\n\r\n" + part, VX_OK, false},
      {"length beside chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + part +
           "\r\n0\r\n\r\n",
       VX_OK, false},
      {"two different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 100\r\n\r\n" + part, VX_NET_BAD_REPLY,
       false},
      // What a sound server sends is still kept.
      {"one length said twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 100\r\n\r\n" + part, VX_OK, true},
      {"HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + part, VX_OK, true},
      {"chunks alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + part + "\r\n0\r\n\r\n",
       VX_OK, true},
      // Chunks whose trailer, handed on as header text, tells another story
      // at the end than at the start: a length beside the chunks, or a line
      // that reads as a new response framed by a length alone. The text of
      // the second looks whole; only the transport knows it decoded chunks
      // and used no length. Either way the reply is not read at all.
      {"chunks, then a length in the trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + part +
           "\r\n0\r\nContent-Length: 0\r\n\r\n",
       VX_NET_BAD_REPLY, false},
      {"chunks, then a trailer that reads as a response with a length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + part +
           "\r\n0\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 0\r\n\r\n",
       VX_NET_BAD_REPLY, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/trick" + std::to_string(n++);
    m_server.handle(path, [&](const HttpRequest&) { return raw(c.reply); });
    m_server.clearLog();
    SimpleDownloader d = downloader();
    for (int round = 0; round < 2; ++round) {
      VXParsedUrl u = url(path);
      std::unique_ptr<VXIOStreamInf> stream;
      ASSERT_EQ(d.openStream(u, stream), c.status);
      if (c.status != VX_OK) continue;
      char buf[200] = {};
      EXPECT_EQ(std::string(buf, stream->read(buf, sizeof buf)), part);
    }
    EXPECT_EQ(m_server.requestCount(), c.stored ? 1u : 2u);
    EXPECT_EQ(entryCount(m_folder), c.stored ? 1u : 0u);
    std::filesystem::remove_all(m_folder);
  }
}

// A server that stays above the receive window's floor, with a steady drip
// or with bursts far apart, would hold a transfer for as long as its reply
// lasts; the average since the start ends it once the grace time is over.
TEST_F(DownloaderTest, SlowServerEndsWhenItsAverageFallsBelowTheFloor) {
  using Clock = std::chrono::steady_clock;
  constexpr int kFloor = 4000, kGraceMs = 1000;
  // The servers give up by themselves long after the limit, so a client
  // without it still ends, only late.
  constexpr auto kServerGivesUp = std::chrono::seconds(12);
  constexpr size_t kDeclared = kBodyLimit;  // more than is sent before the server gives up
  struct Case {
    const char* name;
    size_t pieceBytes;  // sent every everyMs
    int everyMs;
  };
  const std::vector<Case> cases = {
      {"a steady 2 KB/s", 200, 100},
      {"bursts far apart", 1500, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/slow") + std::to_string(c.everyMs);
    m_server.handle(path, [&](const HttpRequest&) {
      HttpReply r = HttpReply::ok(std::string(c.pieceBytes, 's'));
      r.fault = HttpFault::EndlessDeclared;
      r.declaredBytes = kDeclared;
      r.dripMs = c.everyMs;
      const auto start = Clock::now();
      r.more = [start, kServerGivesUp, n = c.pieceBytes](std::string& piece) {
        piece.assign(n, 's');
        return Clock::now() - start < kServerGivesUp;
      };
      return r;
    });
    VXDownloadOptions o = downloader().options();
    o.lowSpeedBytesPerSecond = 100;  // both stay above the window's floor
    o.averageFloorBytesPerSecond = kFloor;
    o.averageGraceMs = kGraceMs;
    SimpleDownloader d(o);
    VXParsedUrl u = url(path);
    VXFilePath file;
    const auto start = Clock::now();
    // Without the floor the transfer would end only when the server gives
    // up, with the connection aborted. With it, the transport checks about
    // once a second: a sanitizer build with every core busy ends 1.0 to
    // 1.2 s after the start; the bound leaves room for a busier machine and
    // stays well before the server gives up.
    EXPECT_EQ(d.download(u, file), VX_NET_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kGraceMs) + std::chrono::seconds(6));
    EXPECT_EQ(entryCount(m_folder), 0u);
  }
}

// The whole reply has a deadline of its own, however fast its server sends.
TEST_F(DownloaderTest, ReplyLimitEndsATransferThatKeepsSending) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kDeclared = size_t(64) << 20;  // more than is sent before the server gives up
  m_server.handle("/steady", [](const HttpRequest&) {
    HttpReply r = HttpReply::ok(std::string(20000, 's'));
    r.fault = HttpFault::EndlessDeclared;
    r.declaredBytes = kDeclared;
    r.dripMs = 50;
    const auto start = Clock::now();
    r.more = [start](std::string& piece) {
      piece.assign(20000, 's');
      return Clock::now() - start < std::chrono::seconds(12);
    };
    return r;
  });
  VXDownloadOptions o = downloader().options();
  o.maxBodyBytes = 0;
  o.replyTimeoutMs = 1000;
  SimpleDownloader d(o);
  VXParsedUrl u = url("/steady");
  VXFilePath file;
  // Without the limit the transfer would end only when the server gives up,
  // with the connection aborted. A sanitizer build with every core busy
  // ends it about 1.0 s after the start; the bound leaves room for a busier
  // machine.
  const auto start = Clock::now();
  EXPECT_EQ(d.download(u, file), VX_NET_TIMEOUT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(7));
  EXPECT_EQ(entryCount(m_folder), 0u);
}

TEST(UrlCacheKey, DefaultPortIsClearedByEveryOperationAndOtherPortsAreKept) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {
      {"http://h.example:80/a/b?x=1", "http://h.example/a/b?x=1"},
      {"http://h.example/a/b?x=1", "http://h.example/a/b?x=1"},
      {"http://h.example:8080/a", "http://h.example:8080/a"},
      {"https://h.example:443/a", "https://h.example/a"},
      {"https://h.example:80/a", "https://h.example:80/a"},
      {"http://user:pw@h.example:80/a", "http://h.example/a"},
  };
  VXDownloadOptions o;
  o.cacheFolder = vxtest::freshCacheFolder("keys");
  SimpleDownloader d(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    VXParsedUrl u(c.url);
    EXPECT_EQ(d.invalidate(u), VX_OK);
    EXPECT_EQ(urlCacheKey(u), c.key);
  }
}

TEST_F(DownloaderTest, RequestLineCannotBeSplitByTheUrl) {
  m_server.serve("/a b", "never");
  VXParsedUrl u = url("/a b\r\nX-Injected: 1\x80?q=1 2");
  SimpleDownloader d = downloader();
  VXFilePath path;
  (void)d.download(u, path);  // any answer will do; the wire is what counts
  ASSERT_EQ(m_server.requestCount(), 1u);
  const HttpRequest req = m_server.requests()[0];
  EXPECT_EQ(req.target, "/a%20b%0D%0AX-Injected:%201%80?q=1%202");
  EXPECT_EQ(req.header("X-Injected"), "");
}

TEST_F(DownloaderTest, CredentialsReachOnlyTheirHostAndNeverTheCache) {
  vxtest::LoopbackHttpServer other;
  ASSERT_TRUE(other.start());
  other.serve("/landing", "elsewhere");
  const std::string otherUrl = other.baseUrl() + "/landing";
  m_server.handle("/private", [](const HttpRequest& r) {
    // "user:s3cr3t-pw" in Base64.
    if (r.header("Authorization") == "Basic dXNlcjpzM2NyM3QtcHc=") return HttpReply::ok("members only");
    HttpReply reply = HttpReply::withStatus(401);
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"t\"");
    return reply;
  });
  m_server.handle("/away", [&](const HttpRequest&) { return HttpReply::redirect(otherUrl); });
  const std::string authority = "http://user:s3cr3t-pw@127.0.0.1:" + std::to_string(m_server.port());
  SimpleDownloader d = downloader();
  VXFilePath path;

  VXParsedUrl good((authority + "/private").c_str());
  ASSERT_EQ(d.download(good, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "members only");

  VXParsedUrl wrong(
      ("http://user:wrong-pw@127.0.0.1:" + std::to_string(m_server.port()) + "/private").c_str());
  ASSERT_EQ(d.invalidate(wrong), VX_OK);
  EXPECT_EQ(d.download(wrong, path), VX_NET_LOGIN_DECLINED);

  VXParsedUrl away((authority + "/away").c_str());
  ASSERT_EQ(d.download(away, path), VX_OK);
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");

  const std::string all = everythingUnder(m_folder);
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(all.find("wrong-pw"), std::string::npos);
}

TEST_F(DownloaderTest, CachedFileEqualsTheCurlCommandLine) {
  if (!vxtest::haveProgram("curl")) GTEST_SKIP() << "curl not installed";
  const std::string body = randomBytes(300000, 7);
  m_server.serve("/blob.bin", body);
  SimpleDownloader d = downloader();
  VXParsedUrl u = url("/blob.bin");
  VXFilePath path;
  ASSERT_EQ(d.download(u, path), VX_OK);
  std::string fromCurl;
  ASSERT_EQ(vxtest::runCommand("curl -s --noproxy '*' '" + m_server.baseUrl() + "/blob.bin'", &fromCurl), 0);
  EXPECT_EQ(fromCurl.size(), body.size());
  EXPECT_TRUE(readFile(path.systemPath()) == fromCurl);
}

TEST_F(DownloaderTest, SelfSignedCertificateFailsUntilItsAuthorityIsConfigured) {
  if (!vxtest::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  std::string cert, key;
  ASSERT_TRUE(vxtest::makeTestCertificate(vxtest::scratchDir() + "/tls", cert, key));
  vxtest::LoopbackHttpServer tls;
  ASSERT_TRUE(tls.start(cert, key));
  tls.serve("/secure", "over tls");
  VXParsedUrl u((tls.baseUrl() + "/secure").c_str());
  VXFilePath path;
  SimpleDownloader plain = downloader();
  EXPECT_EQ(plain.download(u, path), VX_NET_CERTIFICATE);
  EXPECT_EQ(tls.requestCount(), 0u);
  EXPECT_EQ(entryCount(m_folder), 0u);

  VXDownloadOptions o = plain.options();
  o.caFile = cert;
  SimpleDownloader trusting(o);
  ASSERT_EQ(trusting.download(u, path), VX_OK);
  EXPECT_EQ(readFile(path.systemPath()), "over tls");

  // The wrong protocol on either side: a plain server cannot shake hands, a
  // TLS server drops a plain request.
  VXParsedUrl tlsToPlain(("https://127.0.0.1:" + std::to_string(m_server.port()) + "/x").c_str());
  EXPECT_EQ(trusting.download(tlsToPlain, path), VX_NET_TLS_CONNECT);
  VXParsedUrl plainToTls(("http://127.0.0.1:" + std::to_string(tls.port()) + "/secure").c_str());
  EXPECT_EQ(trusting.download(plainToTls, path), VX_NET_CONNECTION_ABORTED);
}

TEST_F(DownloaderTest, CacheThatCannotBeWrittenIsAWriteFault) {
  m_server.serve("/doc", "body");
  for (const char* folder : {"/proc/self/no-such-folder/cache", "relative/cache"}) {
    SCOPED_TRACE(folder);
    m_server.clearLog();
    VXDownloadOptions o;
    o.cacheFolder = folder;
    SimpleDownloader d(o);
    VXParsedUrl u = url("/doc");
    VXFilePath path;
    EXPECT_EQ(d.download(u, path), VX_NET_WRITE_FAULT);
    EXPECT_EQ(m_server.requestCount(), 1u);
  }
}

TEST_F(DownloaderTest, CacheStaysUnderItsCapButKeepsWhatWasJustStored) {
  m_server.handle("/page", [](const HttpRequest& r) {
    return HttpReply::ok(std::string(4096, char('a' + r.query.size() % 26)));
  });
  SimpleDownloader d = downloader();
  VXUrlCache& cache = VXUrlCache::forFolder(m_folder);
  constexpr uint64_t kCap = 64 * 1024;
  cache.setLimits(kCap, 0);
  for (int i = 0; i < 200; ++i) {
    VXParsedUrl u = url("/page?n=" + std::to_string(i));
    VXFilePath path;
    ASSERT_EQ(d.download(u, path), VX_OK);
    ASSERT_LE(cache.currentSize(), kCap);
  }
  EXPECT_GE(cache.currentSize(), kCap - 4096);
  // The newest entry is still there; the oldest went.
  VXFilePath path;
  EXPECT_TRUE(d.findCachedFile(urlCacheKey(url("/page?n=199")), path));
  EXPECT_FALSE(d.findCachedFile(urlCacheKey(url("/page?n=0")), path));

  // Within the protection window nothing is evicted, whatever the cap.
  cache.setLimits(4096, VXUrlCache::kDefaultProtectSeconds);
  const size_t before = entryCount(m_folder);
  for (int i = 200; i < 203; ++i) {
    VXParsedUrl u = url("/page?n=" + std::to_string(i));
    ASSERT_EQ(d.download(u, path), VX_OK);
  }
  EXPECT_EQ(entryCount(m_folder), before + 3);
  // No temporary file is left behind, and every entry is private.
  for (const auto& e : std::filesystem::directory_iterator(m_folder)) {
    EXPECT_EQ(e.path().filename().string().size(), 64u);
    EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(std::filesystem::status(m_folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

std::string bodyOfQuery(const std::string& query) {
  return std::string(3000 + query.size() * 97, query.back());
}
constexpr int kSharedUrls = 40;

// The work of one process of ProcessesShareOneCache, which starts this
// program again with the folder, the server and an id in the environment.
TEST(UrlCacheChild, WorkerOfProcessesShareOneCache) {
  const char* folder = std::getenv("VX_CHILD_CACHE");
  const char* base = std::getenv("VX_CHILD_BASE");
  const char* id = std::getenv("VX_CHILD_ID");
  if (!folder || !base || !id) GTEST_SKIP() << "run by ProcessesShareOneCache only";
  VXUrlCache::forFolder(folder).setLimits(40 * 1024, 0);
  VXDownloadOptions o;
  o.cacheFolder = folder;
  SimpleDownloader d(o);
  const int c = std::atoi(id);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < kSharedUrls; ++i) {
      const std::string query = "n=" + std::to_string(i);
      VXParsedUrl u((std::string(base) + "/p?" + query).c_str());
      if ((i + c) % 5 == 0) {
        EXPECT_EQ(d.invalidate(u), VX_OK);
      }
      std::unique_ptr<VXIOStreamInf> s;
      const VXStatus st = d.openStream(u, s);
      if (st == VX_ERR_FAILURE) continue;  // evicted by another process in between
      ASSERT_EQ(st, VX_OK);
      std::string got(20000, '\0');
      got.resize(s->read(got.data(), uint32_t(got.size())));
      EXPECT_TRUE(got == bodyOfQuery(query)) << query;
    }
}

// Several processes fill and trim one cache at once: each sees whole files
// only, and the folder ends without temporary files and with every entry
// holding its own URL's body.
TEST_F(DownloaderTest, ProcessesShareOneCache) {
  m_server.handle("/p", [](const HttpRequest& r) { return HttpReply::ok(bodyOfQuery(r.query)); });
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command, wait = "s=0;";
  for (int c = 0; c < 3; ++c) {
    const std::string n = std::to_string(c);
    command += "VX_CHILD_CACHE='" + m_folder + "' VX_CHILD_BASE='" + m_server.baseUrl() +
               "' VX_CHILD_ID=" + n + " '" + self + "' --gtest_filter='UrlCacheChild.*' >/dev/null 2>&1 & p" +
               n + "=$!; ";
    wait += " wait $p" + n + " || s=1;";
  }
  EXPECT_EQ(vxtest::runCommand(command + wait + " exit $s"), 0);
  EXPECT_GE(m_server.requestCount(), size_t(kSharedUrls));

  VXUrlCache cache(m_folder);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_folder))
    EXPECT_EQ(e.path().filename().string().size(), 64u) << e.path();
  for (int i = 0; i < kSharedUrls; ++i) {
    const std::string query = "n=" + std::to_string(i);
    const std::string file = cache.pathFor(urlCacheKey(url("/p?" + query)));
    if (!std::filesystem::exists(file)) continue;
    ++entries;
    EXPECT_TRUE(readFile(file) == bodyOfQuery(query)) << query;
  }
  EXPECT_GT(entries, 0u);
}

TEST(UrlCacheName, IsTheSha256OfTheKey) {
  // Checked against the coreutils tool, an independent implementation.
  if (!vxtest::haveProgram("sha256sum")) GTEST_SKIP();
  for (const std::string& key : {std::string(), std::string("http://h/a?b=c"), std::string(1000, 'q')}) {
    const std::string file = vxtest::scratchDir() + "/key.txt";
    std::ofstream(file, std::ios::binary) << key;
    std::string out;
    ASSERT_EQ(vxtest::runCommand("sha256sum '" + file + "'", &out), 0);
    VXUrlCache cache("/nowhere");
    EXPECT_EQ(cache.pathFor(key), "/nowhere/" + out.substr(0, 64));
  }
}

}  // namespace
}  // namespace Vantrel
