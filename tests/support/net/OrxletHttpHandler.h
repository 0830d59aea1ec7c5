#pragma once

#include <atomic>
#include <cstddef>

#include "rz3/net/VXIServerConnection.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace vxtest {

// The image server's Orxlet face over HTTP: "txn" = "schema" answers the
// stream's first reply, any other "txn" is decoded from hexadecimal and
// answered by the in-process server; a missing "oif" = "orxlet", odd or
// non-hexadecimal text gives 400. Records the longest "txn" seen.
class OrxletHttpHandler {
 public:
  explicit OrxletHttpHandler(Vantrel::OrxletFileServer& server) : m_server(server.server()) {}
  explicit OrxletHttpHandler(Vantrel::VXIServerConnection& server) : m_server(server) {}
  HttpReply operator()(const HttpRequest& request);
  // Binds this handler (which must outlive the server's use of it).
  HttpHandler handler() {
    return [this](const HttpRequest& r) { return (*this)(r); };
  }

  std::atomic<size_t> longestTxn{0};

 private:
  Vantrel::VXIServerConnection& m_server;
};

}  // namespace vxtest
