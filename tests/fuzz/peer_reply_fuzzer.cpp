// SPDX-License-Identifier: MIT
// Answers the peer client's JSON request with arbitrary bytes from a loopback host: the reply
// reader must end with an answer or an error, within its body limit, whatever a host of the LAN
// sends back (every host of the local networks is asked during a scan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "discovery/peer_client.h"
#include "fuzz/loopback_host.h"

namespace {

using ombrelin::discovery::PeerCallLimits;

constexpr std::size_t kMaxBody = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ombrelin::fuzzing::LoopbackHost host;
  // The first byte gives the size of each send, so replies also arrive cut at every boundary.
  const std::size_t piece = data[0] == 0 ? 4096 : data[0];
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  host.answer_next_with(reply, piece);

  PeerCallLimits limits;
  limits.max_body_bytes = kMaxBody;
  const std::string request = ombrelin::discovery::peer_get_request("/api/v1/info", "127.0.0.1",
                                                                    host.port());
  auto answer = ombrelin::discovery::http_request_json("127.0.0.1", host.port(),
                                                       std::chrono::seconds(2), request, limits);
  // An answer is never larger than the reply it came from.
  if (answer && answer->dump().size() > 2 * reply.size() + 16) std::abort();

  (void)ombrelin::discovery::decode_chunked_body(reply);
  return 0;
}
