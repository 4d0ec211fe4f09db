// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "transport/request_reader.h"

namespace ombrelin::testing {

// Hands out prepared pieces, one receive each (a long piece over several receives when the
// buffer is smaller), then reports the peer closed. A fake clock may advance per receive.
class MemorySource : public http::ByteSource {
 public:
  explicit MemorySource(std::vector<std::string> pieces = {})
      : pieces_(pieces.begin(), pieces.end()) {}

  Result<std::size_t> receive(std::span<char> buffer, http::Clock::time_point) override {
    ++receives;
    if (on_receive) on_receive();
    if (pieces_.empty()) return std::size_t{0};
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(buffer.size(), piece.size());
    std::memcpy(buffer.data(), piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return n;
  }

  std::function<void()> on_receive;
  int receives = 0;

 private:
  std::deque<std::string> pieces_;
};

}  // namespace ombrelin::testing
