// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the request reader, split into receives of fuzzer-chosen sizes, so
// that every limit and every boundary between receives is tried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transport/request_reader.h"
#include "unit/support/memory_source.h"

namespace {

using ombrelin::http::Clock;
using ombrelin::http::RequestLimits;

// The first byte picks the mode: bit 0 puts a chunked-upload head before the rest, so the
// fuzzer spends its time in the body decoder; bits 1-7 give the size of each receive.
struct Plan {
  bool chunked_head;
  std::size_t piece;
};

Plan plan_from(std::uint8_t first) {
  return {(first & 1U) != 0, static_cast<std::size_t>(first >> 1U) + 1};
}

std::vector<std::string> pieces_of(std::string_view bytes, std::size_t size) {
  std::vector<std::string> pieces;
  while (!bytes.empty()) {
    pieces.emplace_back(bytes.substr(0, size));
    bytes.remove_prefix(pieces.back().size());
  }
  return pieces;
}

RequestLimits small_limits() {
  RequestLimits limits;
  // Smaller limits reach the "too large" paths with short inputs; the clock stands still.
  limits.max_header_bytes = 2048;
  limits.max_body_bytes = 4096;
  limits.max_chunk_line_bytes = 64;
  limits.read_size = 512;
  limits.now = [] { return Clock::time_point{}; };
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Plan plan = plan_from(data[0]);
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (plan.chunked_head) {
    input.insert(0, "POST /api/v1/files/chunk HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  }

  static const RequestLimits limits = small_limits();
  ombrelin::testing::MemorySource source(pieces_of(input, plan.piece));
  auto request = ombrelin::http::read_request(source, "10.0.0.1", limits);
  if (request && request->body.size() > limits.max_body_bytes) std::abort();

  (void)ombrelin::http::url_decode(input);
  (void)ombrelin::http::parse_head(input);
  return 0;
}
