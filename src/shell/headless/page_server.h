// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

#include "shell/headless/page_routes.h"
#include "state/result.h"

namespace ombrelin::shell {

// The headless shell's page server: the pages and their shell facilities over HTTP/1.1 on
// 127.0.0.1 at a free port, for a browser on the same machine (routes: page_routes.h). One
// request per connection.
class PageServer {
 public:
  // Binds, writes "http://127.0.0.1:PORT/?token=TOKEN" to the configured file (mode 0600) and
  // logs the address without the token, once.
  static Result<std::unique_ptr<PageServer>> start(PageServerHost& host, PageServerConfig config);
  virtual ~PageServer() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting, ends open connections and removes the address file.
  virtual void stop() = 0;
};

}  // namespace ombrelin::shell
