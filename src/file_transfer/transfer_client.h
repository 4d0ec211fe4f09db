// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "identity_auth/bytes.h"
#include "os/socket.h"
#include "state/result.h"

// The small HTTP/1.1 client of file transfers: one connection, one request, one reply. A request
// that belongs to a transfer can be broken off by cancelling the transfer.
namespace ombrelin::file_transfer {

inline constexpr std::size_t kReceiveSize = 4096;
inline constexpr std::size_t kHeaderLimit = 65536;
inline constexpr std::size_t kBodyPiece = 131072;
// Reply bodies of the peer service are small JSON objects; nothing larger is held.
inline constexpr std::size_t kReplyBodyLimit = 1 << 20;

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

struct TransferReply {
  std::uint16_t status = 0;
  std::string body;
};

// Bytes of an open file, sent from the file itself.
struct FileBytes {
  int file = -1;
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

struct TransferRequest {
  std::string_view host{};  // an IPv4 address; no name is resolved
  std::uint16_t port = 0;
  std::string_view method{};
  std::string_view path{};  // already percent-encoded
  const HttpHeaders* headers = nullptr;
  // The body as consecutive pieces (say, ciphertext then tag), sent without joining them.
  std::span<const ByteView> body{};
  // More body after the pieces, sent from a file without passing through this process.
  std::optional<FileBytes> file_body{};
  std::chrono::milliseconds timeout{15000};
  // Advanced by the body bytes as they go out; this request's bytes are taken back when
  // writing fails.
  std::atomic<std::uint64_t>* transferred = nullptr;
  // Enables the cancel tests and the socket registration.
  std::optional<std::string_view> transfer_id{};
};

Result<TransferReply> send_http_request(const TransferRequest& request);
Result<TransferReply> read_http_response(os::Socket& socket);

// The request head up to and including the blank line. Header names and values holding CR, LF or
// NUL are refused: some values come from peers or the page.
Result<std::string> request_head(const TransferRequest& request, std::size_t body_length);

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// Decodes a chunked body that arrived whole.
Result<std::string> decode_chunked(std::string_view body);

}  // namespace ombrelin::file_transfer
