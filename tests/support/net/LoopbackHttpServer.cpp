#include "tests/support/net/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kPollMs = 50;

// Used for the status line and for the body built by withStatus; any status not listed here gets
// "Status".
const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::string();
}

// Returns the value of the first pair whose name matches exactly, with no percent-decoding: for
// query "a=1&b", param("a") is "1" and param("b") is "" because that pair has no '='.
std::string HttpRequest::param(const std::string& name) const {
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(i, amp - i);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    i = amp + 1;
  }
  return std::string();
}

HttpReply HttpReply::ok(std::string body, std::string contentType) {
  HttpReply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

HttpReply HttpReply::withStatus(int status) {
  HttpReply r;
  r.status = status;
  r.body = std::string(reasonOf(status)) + "\n";
  return r;
}

HttpReply HttpReply::redirect(const std::string& location, int status) {
  HttpReply r = withStatus(status);
  r.headers.emplace_back("Location", location);
  return r;
}

// Owns the TLS context shared by every connection and frees it when the server is destroyed.
struct LoopbackHttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// One connection's byte transport, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
  ~Conn() {
    if (m_ssl) {
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
  }
  // Waits for bytes while the server runs: >0 bytes read, 0 closed or
  // stopping.
  ssize_t read(char* buf, size_t n, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
      // TLS may already hold decrypted bytes that poll on the socket cannot see, so the poll is
      // skipped while SSL_pending reports any.
      if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r == 0) continue;
        if (r < 0) return 0;
      }
      if (m_ssl) {
        const int got = SSL_read(m_ssl, buf, int(n));
        return got > 0 ? got : 0;
      }
      const ssize_t got = ::recv(m_fd, buf, n, 0);
      return got > 0 ? got : 0;
    }
    return 0;
  }
  // Loops over partial writes; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain
  // sockets.
  bool write(const char* data, size_t n) {
    while (n) {
      const ssize_t w = m_ssl ? SSL_write(m_ssl, data, int(n)) : ::send(m_fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  }
  // True when the peer closed (or the server stops) within ms.
  bool peerGoneWithin(int ms, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (stopping.load()) return true;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) > 0) {
        char c;
        // MSG_PEEK leaves bytes the client sends, such as its next request, in place to be read
        // later; only a recv of 0 or an error counts as the peer gone.
        if (::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
      }
    }
    return false;
  }

 private:
  int m_fd;
  SSL* m_ssl;
};

// For "GET /jpip?target=x HTTP/1.1" the line is split at its first and last spaces: method "GET",
// target "/jpip?target=x", path "/jpip", query "target=x". A line with a single space is rejected.
// Header lines without a colon are skipped, and spaces after the colon are trimmed.
bool parseRequest(const std::string& head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  req.requestLine = head.substr(0, eol);
  const size_t s1 = req.requestLine.find(' ');
  const size_t s2 = req.requestLine.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  req.method = req.requestLine.substr(0, s1);
  req.target = req.requestLine.substr(s1 + 1, s2 - s1 - 1);
  const size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    pos = eol + 2;
  }
  return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start(const std::string& certFile, const std::string& keyFile) {
  ::signal(SIGPIPE, SIG_IGN);
  if (!certFile.empty()) {
    m_tls = std::make_unique<Tls>();
    m_tls->ctx = SSL_CTX_new(TLS_server_method());
    if (!m_tls->ctx || SSL_CTX_use_certificate_file(m_tls->ctx, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
  }
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  const int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Port 0 makes the kernel choose a free port, and getsockname below reads it back into m_port.
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 64) != 0)
    return false;
  socklen_t len = sizeof addr;
  if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
  return true;
}

void LoopbackHttpServer::stop() {
  // The exchange makes stop idempotent: only the first call joins the threads.
  if (m_stopping.exchange(true)) return;
  // The accept thread is joined before m_connections is taken, so no connection can be added after
  // the swap.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connections.swap(m_connections);
  }
  for (auto& c : connections) c.thread.join();
}

std::string LoopbackHttpServer::baseUrl() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void LoopbackHttpServer::handle(const std::string& path, HttpHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

void LoopbackHttpServer::serve(const std::string& path, std::string body) {
  handle(path, [body = std::move(body)](const HttpRequest&) { return HttpReply::ok(body); });
}

size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log.size();
}

size_t LoopbackHttpServer::requestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const auto& r : m_log) n += r.path == path;
  return n;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

void LoopbackHttpServer::clearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.clear();
}

void LoopbackHttpServer::acceptLoop() {
  while (!stopping()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<Connection> ended;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Threads whose flag is set have finished serveConnection. They are moved out here and
      // joined outside the lock, so m_connections does not grow with connections that have already
      // closed.
      auto open = std::partition(m_connections.begin(), m_connections.end(),
                                 [](const Connection& c) { return !c.ended->load(); });
      std::move(open, m_connections.end(), std::back_inserter(ended));
      m_connections.erase(open, m_connections.end());
      auto flag = std::make_shared<std::atomic<bool>>(false);
      m_connections.push_back({std::thread([this, fd, flag] {
                                 serveConnection(fd);
                                 flag->store(true);
                               }),
                               flag});
    }
    for (auto& c : ended) c.thread.join();
  }
}

void LoopbackHttpServer::serveConnection(int fd) {
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(m_tls->ctx);
    SSL_set_fd(ssl, fd);
    // A client that refuses the certificate ends the handshake; that is a
    // test outcome, not a server fault.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Conn conn(fd, ssl);
  std::string buffer;
  char chunk[16384];
  // Keeps the connection open for further requests; bytes read past a request's blank line stay in
  // buffer as the start of the next request.
  while (!stopping()) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // A head longer than 64 KiB with no blank line closes the connection without a reply.
      if (buffer.size() > kMaxHeaderBytes) return;
      // Not a request line (a TLS handshake, say): answer as a web server would.
      if (!buffer.empty() && !(buffer[0] >= 'A' && buffer[0] <= 'Z')) {
        static const char kBad[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)conn.write(kBad, sizeof kBad - 1);
        return;
      }
      const ssize_t got = conn.read(chunk, sizeof chunk, m_stopping);
      if (got <= 0) return;
      buffer.append(chunk, size_t(got));
    }
    HttpRequest req;
    const bool parsed = parseRequest(buffer.substr(0, end), req);
    buffer.erase(0, end + 4);
    HttpReply reply;
    if (!parsed) {
      reply = HttpReply::withStatus(400);
    } else {
      HttpHandler handler;
      {
        // The handler is copied under the lock and called after the lock is released. A slow or
        // held handler therefore does not block other connections, and handle() can replace it in
        // the meantime.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(req);
        auto it = m_handlers.find(req.path);
        if (it != m_handlers.end()) handler = it->second;
      }
      reply = handler ? handler(req) : HttpReply::withStatus(404);
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto& [k, v] : reply.headers) {
      head += k + ": " + v + "\r\n";
      hasType = hasType || strcasecmp(k.c_str(), "Content-Type") == 0;
    }
    if (!hasType) head += "Content-Type: text/plain\r\n";
    // ShortBody declares 1000 bytes more than it sends and then closes; EndlessDeclared declares
    // declaredBytes, or 2^50 when that is 0.
    size_t declared = reply.fault == HttpFault::ShortBody ? reply.body.size() + 1000 : reply.body.size();
    if (reply.fault == HttpFault::EndlessDeclared)
      declared = reply.declaredBytes ? reply.declaredBytes : size_t{1} << 50;
    if (reply.fault == HttpFault::Chunked)
      head += "Transfer-Encoding: chunked\r\n\r\n";
    else if (reply.fault == HttpFault::Unframed || reply.fault == HttpFault::Endless)
      head += "Connection: close\r\n\r\n";
    else
      head += "Content-Length: " + std::to_string(declared) + "\r\n\r\n";
    // The body is cleared after the head is built, so a HEAD reply still declares the length the
    // GET body would have.
    if (req.method == "HEAD") reply.body.clear();
    switch (reply.fault) {
      case HttpFault::None:
        if (!conn.write(head.data(), head.size()) || !conn.write(reply.body.data(), reply.body.size()))
          return;
        break;
      case HttpFault::NotHttp:
      case HttpFault::Raw:
        (void)conn.write(reply.body.data(), reply.body.size());
        return;
      case HttpFault::ShortBody:
        (void)conn.write(head.data(), head.size());
        (void)conn.write(reply.body.data(), reply.body.size());
        return;
      case HttpFault::Unframed:
        (void)conn.write(head.data(), head.size());
        (void)conn.write(reply.body.data(), reply.body.size());
        return;
      case HttpFault::Chunked: {
        if (!conn.write(head.data(), head.size())) return;
        // The body goes out in chunks of chunkBytes (at least 1): a 10-byte body with chunkBytes 4
        // is sent as chunks of 4, 4 and 2 bytes, then the terminating "0\r\n\r\n". The connection
        // stays open.
        const size_t step = std::max<size_t>(reply.chunkBytes, 1);
        for (size_t at = 0; at < reply.body.size(); at += step) {
          const size_t n = std::min(step, reply.body.size() - at);
          char size[32];
          const int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
          if (!conn.write(size, size_t(len)) || !conn.write(reply.body.data() + at, n) ||
              !conn.write("\r\n", 2))
            return;
        }
        if (!conn.write("0\r\n\r\n", 5)) return;
        break;
      }
      case HttpFault::Endless:
        // An empty body returns at once, because adding its size of 0 would never move sent toward
        // kEndlessBytes.
        if (!conn.write(head.data(), head.size()) || reply.body.empty()) return;
        for (size_t sent = 0; sent < kEndlessBytes && !stopping(); sent += reply.body.size())
          if (!conn.write(reply.body.data(), reply.body.size())) return;
        return;
      case HttpFault::EndlessHeaders: {
        // Only the status line is sent, followed by 1000-byte padding lines and never the blank
        // line that ends the headers.
        const std::string status = head.substr(0, head.find("\r\n") + 2);
        const std::string line = "X-Padding: " + std::string(1000, 'h') + "\r\n";
        if (!conn.write(status.data(), status.size())) return;
        for (size_t sent = 0; sent < kEndlessBytes && !stopping(); sent += line.size())
          if (!conn.write(line.data(), line.size())) return;
        return;
      }
      case HttpFault::Stall:
        (void)conn.write(head.data(), head.size());
        // Sends the head and no body, then waits in one-second steps until the client closes or
        // the server stops.
        while (!conn.peerGoneWithin(1000, m_stopping)) {
        }
        return;
      case HttpFault::EndlessDeclared: {
        if (!conn.write(head.data(), head.size()) || !conn.write(reply.body.data(), reply.body.size()))
          return;
        std::string piece;
        // Each piece that more returns is written after the body, followed by a wait of dripMs;
        // the piece is cleared so that more fills an empty string each time.
        while (reply.more && reply.more(piece)) {
          if (!conn.write(piece.data(), piece.size()) || conn.peerGoneWithin(reply.dripMs, m_stopping))
            return;
          piece.clear();
        }
        return;
      }
      case HttpFault::SlowDrip:
        if (!conn.write(head.data(), head.size())) return;
        // Writes one byte per dripMs and stops as soon as the peer closes. A full drip leaves the
        // connection open for the next request.
        for (char c : reply.body) {
          if (!conn.write(&c, 1) || conn.peerGoneWithin(reply.dripMs, m_stopping)) return;
        }
        break;
    }
  }
}

bool makeTestCertificate(const std::string& folder, std::string& certFile, std::string& keyFile) {
  std::filesystem::create_directories(folder);
  certFile = folder + "/cert.pem";
  keyFile = folder + "/key.pem";
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" +
      keyFile + "' -out '" + certFile + "' >/dev/null 2>&1";
  return runCommand(cmd) == 0;
}

std::string freshCacheFolder(const std::string& label) {
  static std::atomic<int> counter{0};
  // The counter keeps every call's folder distinct within the process, and remove_all clears
  // anything left under that name, so the folder does not exist when returned.
  const std::string folder = scratchDir() + "/cache-" + label + "-" + std::to_string(counter++);
  std::filesystem::remove_all(folder);
  return folder;
}

void useLoopbackOnly() {
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  // Clears the proxy variables in the cases listed, so that clients connect directly to the
  // loopback servers.
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
}

}  // namespace vxtest
