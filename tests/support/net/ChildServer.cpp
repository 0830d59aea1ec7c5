/*
 * Starts a server as a child process and learns its port by reading what the child writes to
 * standard output. start forks and execs argv with stdout sent into a pipe and stderr sent to
 * /dev/null, then reads the pipe until printedPort finds a whole port number or 30 seconds pass.
 * stop sends SIGTERM, waits for the child and closes the pipe; the destructor calls it, and a
 * failed start calls it too.
 */
#include "tests/support/net/ChildServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace vxtest {

namespace {

// The port the child prints ("... port N ..."), once the number is whole (a
// non-digit follows it, so a read that ends inside it is not taken); 0
// until then.
int printedPort(const std::string& text) {
  constexpr size_t kWord = 5;  // "port "
  for (size_t at = text.find("port "); at != std::string::npos; at = text.find("port ", at + 1)) {
    size_t end = at + kWord;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Requires at least one digit, a character after the digits and at most five digits; otherwise
    // the search goes on to the next "port ".
    if (end > at + kWord && end < text.size() && end - at - kWord <= 5)
      return std::atoi(text.substr(at + kWord, end - at - kWord).c_str());
  }
  return 0;
}

}  // namespace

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{m_out, POLLIN, 0};
    // A poll timeout of 100 ms returns to the deadline check, so a silent child ends the wait
    // after 30 seconds.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(m_out, buf, sizeof buf);
    // End of file or a read error means no port will come, so the child is stopped.
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (const int port = printedPort(text); port > 0) {
      m_port = port;
      return true;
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

// Port 0 lets the OS choose the port, and -u makes Python write output unbuffered, so the line
// naming the port reaches the pipe at once.
bool startStaticServer(ChildServer& server, const std::string& folder) {
  return server.start(
      {kSystemPython, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
}

}  // namespace vxtest
