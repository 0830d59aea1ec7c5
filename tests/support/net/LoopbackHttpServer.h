#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vxtest {

struct HttpRequest {
  std::string requestLine;  // as received, without CR LF
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header of that name (any case), or "".
  std::string header(const std::string& name) const;
  // The value of a query parameter, or "" (not decoded).
  std::string param(const std::string& name) const;
};

// How a reply misbehaves.
enum class HttpFault {
  None,
  Stall,            // headers, then nothing until the client gives up
  SlowDrip,         // the body one byte every dripMs
  ShortBody,        // Content-Length says more than is sent, then the connection closes
  NotHttp,          // the body alone, without status line or headers, then close
  Unframed,         // no Content-Length and no chunks: the body, then close
  Chunked,          // the body in chunks of chunkBytes, properly ended
  Endless,          // no Content-Length: the body again and again until the client
                    // leaves or kEndlessBytes are sent
  EndlessHeaders,   // the status line, then header lines in the same way
  EndlessDeclared,  // the body, then what `more` gives, dripMs apart, under a Content-Length far
                    // beyond it
  Raw,              // the body is the whole reply, status line and headers included, as a
                    // lying server sends it; then close
};

// What an Endless reply sends at most, so that a client without a limit
// still sees its transfer end.
inline constexpr size_t kEndlessBytes = size_t(64) << 20;

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  HttpFault fault = HttpFault::None;
  int dripMs = 20;
  size_t chunkBytes = 1000;  // Chunked: the size of each chunk
  // EndlessDeclared: the next piece of the body; false ends the reply (the
  // connection closes). Runs on the connection's thread.
  std::function<bool(std::string&)> more;
  // EndlessDeclared: the Content-Length sent; 0: far beyond any limit.
  size_t declaredBytes = 0;

  static HttpReply ok(std::string body, std::string contentType = "application/octet-stream");
  static HttpReply withStatus(int status);
  static HttpReply redirect(const std::string& location, int status = 302);
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// A test HTTP/1.1 server on 127.0.0.1 at a port the system picks, with one
// handler per path, a log of every request and replies that misbehave on
// demand. With a certificate and key it speaks TLS only. Connections are
// kept alive; each has its own thread.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Empty certificate: plain HTTP.
  bool start(const std::string& certFile = std::string(), const std::string& keyFile = std::string());
  void stop();

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" (or https).
  std::string baseUrl() const;

  // Exact path match; the fallback answers 404.
  void handle(const std::string& path, HttpHandler handler);
  // A fixed body at a path.
  void serve(const std::string& path, std::string body);

  size_t requestCount() const;
  size_t requestCount(const std::string& path) const;
  std::vector<HttpRequest> requests() const;
  void clearLog();

 private:
  void acceptLoop();
  void serveConnection(int fd);
  bool stopping() const { return m_stopping.load(); }

  struct Tls;
  std::unique_ptr<Tls> m_tls;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptThread;
  mutable std::mutex m_mutex;
  // A connection's thread, and whether it has ended: ended ones are joined
  // at the next accept, so a client that opens connection after connection
  // holds no more threads than it has connections open.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Connection> m_connections;
  std::map<std::string, HttpHandler> m_handlers;
  std::vector<HttpRequest> m_log;
};

// A key and a self-signed certificate for IP 127.0.0.1, made by the openssl
// command in folder. False when that fails.
bool makeTestCertificate(const std::string& folder, std::string& certFile, std::string& keyFile);

// A fresh folder for one test's URL cache, and the process environment that
// keeps every transfer on loopback (NO_PROXY, no proxy variables).
std::string freshCacheFolder(const std::string& label);
void useLoopbackOnly();

}  // namespace vxtest
