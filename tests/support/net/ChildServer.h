#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

// Debian's own interpreter, whatever python3 is first on the PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// A server run as a child process that reports its port on standard output
// ("port N" or http.server's "... port N ..."). Stopped by its pid.
class ChildServer {
 public:
  ChildServer() = default;
  ~ChildServer() { stop(); }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  // False when it does not start or names no port within a few seconds.
  bool start(const std::vector<std::string>& argv);
  void stop();
  int port() const { return m_port; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = 0;
};

// `python3 -m http.server` on 127.0.0.1, port 0, serving folder.
bool startStaticServer(ChildServer& server, const std::string& folder);

}  // namespace vxtest
