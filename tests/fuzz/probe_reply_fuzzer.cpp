// SPDX-License-Identifier: MIT
// Answers the scan's probe with arbitrary bytes from a loopback host, and reads the answer as the
// scan does: the prober's reads stay within their limit and end, and a device is taken from an
// answer only with the host's own address and a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/lan_scan.h"
#include "fuzz/loopback_host.h"
#include "os/tcp_prober.h"

namespace {

constexpr std::size_t kMaxResponse = 8192;
constexpr std::string_view kOwnId = "own-device";

void read_as_the_scan_does(const std::string& response) {
  auto answer = ombrelin::discovery::response_body_json(response);
  if (!answer) return;
  auto item = ombrelin::discovery::item_from_probe_answer(*answer, "127.0.0.1", kOwnId);
  if (!item) return;
  if (item->value("ip", "") != "127.0.0.1" || item->value("id", "") == kOwnId) std::abort();
  if (!(*item)["name"].is_string() || item->value("name", "").empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ombrelin::fuzzing::LoopbackHost host;
  const std::size_t piece = data[0] == 0 ? 4096 : data[0];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  host.answer_next_with(reply, piece);

  const std::vector<ombrelin::os::ProbeRequest> requests{
      {"127.0.0.1", host.port(), "GET /api/v1/info HTTP/1.1\r\nConnection: close\r\n\r\n"}};
  ombrelin::os::ProbeLimits limits;
  limits.max_response_bytes = kMaxResponse;
  limits.step_timeout = std::chrono::milliseconds(1000);
  limits.deadline = std::chrono::milliseconds(2000);
  ombrelin::os::run_probes(requests, limits, [&](std::size_t, ombrelin::Result<std::string> got) {
    if (!got) return;
    if (got->size() > kMaxResponse || got->size() > reply.size()) std::abort();
    read_as_the_scan_does(*got);
  });

  read_as_the_scan_does(reply);
  return 0;
}
