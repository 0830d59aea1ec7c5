#include "tests/support/net/ChildServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace vxtest {

bool ChildServer::start(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  m_pid = pid;
  m_out = pipeFds[0];
  std::string text;
  const std::regex portRe("port ([0-9]+)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    std::smatch m;
    if (std::regex_search(text, m, portRe)) {
      m_port = std::atoi(m[1].str().c_str());
      return m_port > 0;
    }
  }
  stop();
  return false;
}

void ChildServer::stop() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  m_pid = -1;
  if (m_out >= 0) ::close(m_out);
  m_out = -1;
}

bool startStaticServer(ChildServer& server, const std::string& folder) {
  return server.start(
      {kSystemPython, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
}

}  // namespace vxtest
