// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/digest.h"
#include "os/socket.h"
#include "state/json.h"
#include "state/text.h"

namespace ombrelin::testing {

// One request as the fake receiver read it.
struct ReceivedRequest {
  std::string method;
  std::string target;                          // path with query
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;

  // Names must be passed in lower case, since read_request lowers the keys it stores. A missing
  // header and an empty one both give an empty string.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // Without a '?', find gives npos and substr keeps the whole target.
  std::string path() const { return target.substr(0, target.find('?')); }
  // A missing header counts as 0. A header that is present must start with digits, because
  // std::stoull throws otherwise.
  std::uint64_t number(const std::string& name) const {
    const std::string value = header(name);
    return value.empty() ? 0 : std::stoull(value);
  }
};

// Content-Length is counted from the serialized text, so it holds for whatever body is passed:
// {"success":true} gives 16.
inline std::string http_reply(int status, const Json& body) {
  const std::string text = to_json_text(body);
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// A receiver of chunked uploads on a loopback port, one thread per connection. By default it
// keeps verified chunks in memory and assembles them on the finish request; `handler` may answer
// a request first (a reply text, or nothing to fall through to the default behaviour).
class FakeReceiver {
 public:
  using Handler = std::function<std::optional<std::string>(const ReceivedRequest&)>;

  // The port is bound before the accept thread starts, so port() is usable as soon as construction
  // ends. If binding fails, the throw comes before there is a thread to join.
  explicit FakeReceiver(Handler handler = {}) : handler_(std::move(handler)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    auto bound = os::Listener::bind_tcp("127.0.0.1", 0, {});
    if (!bound) throw std::runtime_error(bound.error());
    listener_.emplace(std::move(*bound));
    server_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set first, then shutdown wakes the blocked accept, and joining
  // the accept thread ensures that connections_ no longer grows while the loop below walks it
  // without the lock.
  ~FakeReceiver() {
    stopping_ = true;
    listener_->shutdown();
    server_.join();
    for (auto& connection : connections_)
      connection.join();
  }
  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  std::uint16_t port() const { return listener_->port(); }
  // The key that opens encrypted chunks; none means they are refused.
  void set_session_key(Bytes key) {
    std::lock_guard lock(mutex_);
    session_key_ = std::move(key);
  }
  // Replaces everything held for this transfer, as if exactly these chunks had been uploaded
  // before; the offset request then reports their indexes.
  void hold_chunks(const std::string& transfer_id, std::map<std::uint64_t, std::string> chunks) {
    std::lock_guard lock(mutex_);
    chunks_[transfer_id] = std::move(chunks);
  }

  // Returns a copy, so a test can inspect it while connection threads go on recording.
  std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<ReceivedRequest> requests_to(const std::string& path) {
    std::vector<ReceivedRequest> found;
    for (auto& request : requests()) {
      if (request.path() == path) found.push_back(std::move(request));
    }
    return found;
  }
  // Stays empty until a finish request has passed its count and hash checks.
  std::optional<std::string> assembled() {
    std::lock_guard lock(mutex_);
    return assembled_;
  }

 private:
  void serve() {
    while (!stopping_) {
      auto socket = listener_->accept();
      if (!socket || stopping_) return;
      std::lock_guard lock(mutex_);
      // The closure owns the socket, and is mutable because handle takes it by non-const
      // reference. The thread stays in connections_ until the destructor joins it.
      connections_.emplace_back([this, s = std::move(*socket)]() mutable { handle(s); });
    }
  }

  // Gives nothing if the client closes, fails or stays silent for five seconds before the request
  // is complete.
  static std::optional<ReceivedRequest> read_request(os::Socket& socket) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      auto got = socket.receive_within(buffer, std::chrono::seconds(5));
      if (!got || *got == 0) return std::nullopt;
      data.append(buffer, *got);
      // Searches all the data so far, so a blank line split between two reads is still found.
      head_end = data.find("\r\n\r\n");
    }
    ReceivedRequest request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    request.target = first.substr(first.find(' ') + 1);
    request.target = request.target.substr(0, request.target.find(' '));
    // line_end marks the break before the header being read. The last header has no break after
    // it, so next is npos, substr clamps the huge count to the rest of the head, and the loop
    // ends. A repeated header keeps its last value.
    while (line_end != std::string::npos) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      const std::size_t colon = line.find(':');
      request.headers[ascii_lower(line.substr(0, colon))] =
          std::string(trim(line.substr(colon + 1)));
      line_end = next;
    }
    const std::size_t length = request.number("content-length");
    // Body bytes may have arrived in the same read as the head; they are kept, and only the
    // remainder is awaited.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      auto got = socket.receive_within(buffer, std::chrono::seconds(5));
      if (!got || *got == 0) return std::nullopt;
      request.body.append(buffer, *got);
    }
    return request;
  }

  void handle(os::Socket& socket) {
    auto request = read_request(socket);
    if (!request) return;
    {
      // Recorded before any reply goes out, so a client that has its answer can count on
      // requests() containing the request. The lock is released before the handler runs, so the
      // handler may call the locking accessors.
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    std::optional<std::string> reply;
    if (handler_) reply = handler_(*request);
    if (!reply) reply = answer(*request);
    if (reply->empty()) {  // hold the connection without a reply until the client leaves
      char byte;
      while (!stopping_) {
        // The short wait lets the loop notice stopping_, without which the destructor's join would
        // hang on a silent client. Bytes that arrive are dropped; zero bytes mean the client
        // closed.
        auto got = socket.receive_within(std::span(&byte, 1), std::chrono::milliseconds(20));
        if (got && *got == 0) return;
        if (!got && got.error() != "timed out") return;
      }
      return;
    }
    (void)socket.send_all(*reply);
  }

  std::string answer(const ReceivedRequest& request) {
    if (request.path() == "/api/v1/files/offset") return offset_reply(request);
    if (request.path() == "/api/v1/files/chunk") return chunk_reply(request);
    if (request.path() == "/api/v1/files/finish") return finish_reply(request);
    return http_reply(200, Json{{"success", true}});
  }

  std::string offset_reply(const ReceivedRequest& request) {
    const std::string query = request.target.substr(request.target.find('?') + 1);
    // For "transferId=t1&x=2" the '&' is at 13, so two characters are taken: "t1". Without an '&'
    // the rest of the query is taken. The parameter has to come first and is not percent-decoded.
    const std::string id = query.substr(11, query.find('&') - 11);  // after "transferId="
    std::lock_guard lock(mutex_);
    Json received = Json::array();
    // An unknown id creates an empty entry and so reports an empty array. The map yields indexes
    // in ascending order.
    for (const auto& [index, bytes] : chunks_[id])
      received.push_back(index);
    return http_reply(200, Json{{"completed", false}, {"receivedChunks", received}});
  }

  // Decryption comes before the checksum, so x-chunk-sha256 has to cover the plain bytes. A
  // repeated index overwrites the earlier chunk, which makes resending harmless.
  std::string chunk_reply(const ReceivedRequest& request) {
    std::string plain = request.body;
    if (request.header("x-e2e-encrypted") == "true") {
      std::lock_guard lock(mutex_);
      // The length check keeps the subtraction below from wrapping: an encrypted body is
      // ciphertext followed by its tag.
      if (!session_key_ || plain.size() < kGcmTagLength) {
        return http_reply(400, Json{{"code", "E2E_SESSION_MISSING"}, {"success", false}});
      }
      const auto iv = base64_decode(request.header("x-e2e-iv"));
      const ByteView all = as_bytes(plain);
      auto opened = aes_gcm_decrypt(*session_key_, *iv, all.first(all.size() - kGcmTagLength),
                                    all.last(kGcmTagLength));
      if (!opened) return http_reply(422, Json{{"code", "E2E_TAG_MISMATCH"}, {"success", false}});
      plain.assign(opened->begin(), opened->end());
    }
    if (sha256_hex(as_bytes(plain)) != request.header("x-chunk-sha256")) {
      return http_reply(422, Json{{"code", "TRANSFER_CHECKSUM_MISMATCH"}, {"success", false}});
    }
    std::lock_guard lock(mutex_);
    chunks_[request.header("x-transfer-id")][request.number("x-chunk-index")] = std::move(plain);
    return http_reply(200, Json{{"success", true}});
  }

  std::string finish_reply(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto& chunks = chunks_[request.header("x-transfer-id")];
    std::string whole;
    // Chunks join in index order, whatever order they arrived in.
    for (const auto& [index, bytes] : chunks)
      whole += bytes;
    if (chunks.size() != request.number("x-chunk-count") ||
        sha256_hex(as_bytes(whole)) != request.header("x-file-sha256")) {
      return http_reply(422, Json{{"code", "TRANSFER_CHECKSUM_MISMATCH"}, {"success", false}});
    }
    assembled_ = std::move(whole);
    return http_reply(200, Json{{"success", true}});
  }

  // Set before the accept thread starts and not changed afterwards, so connection threads call it
  // without the lock, possibly several at once.
  Handler handler_;
  std::optional<os::Listener> listener_;
  std::atomic<bool> stopping_{false};
  // Guards the recorded requests, chunks, session key and assembled file, plus additions to
  // connections_. It is not recursive, so a method holding it must not call another that locks.
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, std::map<std::uint64_t, std::string>> chunks_;  // by transfer id
  std::optional<Bytes> session_key_;
  std::optional<std::string> assembled_;
  std::vector<std::thread> connections_;
  std::thread server_;
};

}  // namespace ombrelin::testing
