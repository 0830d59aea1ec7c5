#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestPaths.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace {

std::string toolPath(const char* name) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/" + name + "/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An RZ4 made by vx-encode, served by Python's own static server, is read
// by vx-scene through the URL cache exactly as the local file is.
TEST(SceneToolOverHttp, RemoteFileDecodesLikeTheLocalOne) {
  const std::string scene = toolPath("vx-scene"), encoder = toolPath("vx-encode");
  if (!vxtest::haveProgram(scene) || !vxtest::haveProgram(encoder)) GTEST_SKIP() << "tools not built";
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  vxtest::useLoopbackOnly();
  const std::string dir = vxtest::scratchDir() + "/served";
  std::filesystem::create_directories(dir);
  {
    // A binary PPM with a pattern every band of which differs.
    std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
    ppm << "P6\n70 45\n255\n";
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 70; ++x) ppm << char(x * 3 + y) << char(y * 5 ^ x) << char((x * y) & 0xFF);
  }
  std::string log;
  ASSERT_EQ(vxtest::runCommand(encoder + " " + dir + "/in.ppm " + dir + "/pic.rz4 --levels 3 2>&1", &log), 0)
      << log;

  vxtest::ChildServer http;
  ASSERT_TRUE(vxtest::startStaticServer(http, dir));
  const std::string cache = vxtest::freshCacheFolder("scene");
  const std::string env = "XDG_CACHE_HOME='" + cache + "' ";
  const std::string url = http.baseUrl() + "/pic.rz4";
  for (const char* mag : {"1", "0.25"}) {
    SCOPED_TRACE(mag);
    const std::string remote = dir + "/remote.ppm", local = dir + "/local.ppm";
    ASSERT_EQ(vxtest::runCommand(env + scene + " " + url + " --mag " + mag + " -o " + remote + " 2>&1", &log),
              0)
        << log;
    ASSERT_EQ(
        vxtest::runCommand(scene + " " + dir + "/pic.rz4 --mag " + mag + " -o " + local + " 2>&1", &log), 0)
        << log;
    EXPECT_FALSE(readFile(local).empty());
    EXPECT_TRUE(readFile(remote) == readFile(local));
  }
  // Downloaded once, into the cache the environment names.
  size_t files = 0;
  std::string cached;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cache))
    if (e.is_regular_file()) {
      ++files;
      cached = e.path().string();
    }
  EXPECT_EQ(files, 1u);
  // The cached copy is the source: an export onto it (here through a link
  // of an output's name) is refused, and the copy stays whole.
  const std::string before = readFile(cached);
  std::filesystem::remove(dir + "/onto.ppm");
  std::filesystem::create_symlink(cached, dir + "/onto.ppm");
  EXPECT_EQ(vxtest::runCommand(env + scene + " " + url + " --mag 1 -o " + dir + "/onto.ppm 2>&1", &log), 2);
  EXPECT_NE(log.find("is the file being read (the cached copy of " + url + ")"), std::string::npos) << log;
  EXPECT_TRUE(readFile(cached) == before);

  http.stop();
  const std::string withLogin = "http://user:s3cr3t@127.0.0.1:" + std::to_string(http.port()) + "/other.rz4";
  ASSERT_NE(vxtest::runCommand(env + scene + " " + withLogin + " --info 2>&1", &log), 0);
  EXPECT_NE(log.find("0x80072EFD"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

// A server that sends in bursts far apart keeps above the receive window's
// floor; vx-scene still ends the download once its average since the start
// is under the floor, with the time-out status.
TEST(SceneToolOverHttp, BurstingServerEndsAtTheAverageFloor) {
  using Clock = std::chrono::steady_clock;
  const std::string scene = toolPath("vx-scene");
  if (!vxtest::haveProgram(scene)) GTEST_SKIP() << "vx-scene not built";
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  constexpr size_t kDeclared = size_t(1) << 20;  // more than is sent before the server gives up
  server.handle("/pic.rz4", [](const vxtest::HttpRequest&) {
    vxtest::HttpReply r = vxtest::HttpReply::ok(std::string(1500, 'b'));
    r.fault = vxtest::HttpFault::EndlessDeclared;
    r.declaredBytes = kDeclared;
    r.dripMs = 700;
    const auto begun = Clock::now();
    r.more = [begun](std::string& piece) {
      piece.assign(1500, 'b');
      return Clock::now() - begun < std::chrono::seconds(12);
    };
    return r;
  });
  const std::string env = "XDG_CACHE_HOME='" + vxtest::freshCacheFolder("scene-rate") + "' ";
  std::string log;
  const auto start = Clock::now();
  EXPECT_NE(vxtest::runCommand(
                env + scene + " " + server.baseUrl() + "/pic.rz4 --info --min-rate 4000,1 2>&1", &log),
            0);
  EXPECT_NE(log.find("0x80072EE2"), std::string::npos) << log;
  // Checked about once a second, after a second of grace. Without the floor
  // the download would end only when the server gives up, with the
  // connection aborted. A sanitizer build with every core busy takes 1.6 to
  // 1.8 s, the tool's start-up included; the bound leaves room for a busier
  // machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

// A server that answers with an error status is told as that, with its
// status, its reason and the address, by vx-scene and by vx-host (which
// learns the status from the plug-in's About box): a 404 is a file the
// server does not have, a 500 a server that failed.
TEST(SceneToolOverHttp, ServerErrorsAreToldWithTheirStatus) {
  const std::string scene = toolPath("vx-scene"), host = toolPath("vx-host");
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string module = std::string(bin ? bin : ".") + "/plugin/nppelview.so";
  if (!vxtest::haveProgram(scene)) GTEST_SKIP() << "vx-scene not built";
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.handle("/broken.rz4", [](const vxtest::HttpRequest&) { return vxtest::HttpReply::withStatus(500); });
  const std::string env = "XDG_CACHE_HOME='" + vxtest::freshCacheFolder("scene-errors") + "' ";
  const struct {
    const char* path;
    std::string said;
  } cases[] = {
      {"/nope.rz4", "the server answered 404 Not Found for " + server.baseUrl() +
                        "/nope.rz4: it has no file at that address"},
      {"/broken.rz4", "the server answered 500 Internal Server Error for " + server.baseUrl() +
                          "/broken.rz4: the server failed; try again later"},
  };
  const bool haveHost = vxtest::haveProgram(host) && std::filesystem::exists(module);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server.baseUrl() + c.path;
    std::string log;
    EXPECT_EQ(vxtest::runCommand(env + scene + " " + url + " --info 2>&1", &log), 1);
    EXPECT_NE(log.find("vx-scene: " + c.said + " (status 0x8019"), std::string::npos) << log;
    if (!haveHost) continue;
    EXPECT_EQ(vxtest::runCommand(env + "env -u DISPLAY " + host + " --module " + module +
                                     " --size 200x150 --capture " + vxtest::scratchDir() +
                                     "/errors.png src=" + url + " 2>&1",
                                 &log),
              1);
    EXPECT_NE(log.find("vx-host: the plug-in did not open " + url + ": status 0x8019"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": " + c.said + "\n"), std::string::npos) << log;
  }
}

}  // namespace
