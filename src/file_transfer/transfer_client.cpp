// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_client.h"

#include <arpa/inet.h>

#include <charconv>
#include <map>

#include "file_transfer/transfer_registry.h"
#include "state/text.h"
#include "state/trace.h"

namespace ombrelin::file_transfer {
namespace {

// The blank line that ends an HTTP head. Its length is also used to find where the body starts.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_ipv4(std::string_view host) {
  in_addr address{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
}

bool breaks_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// An unsigned decimal number, one leading "+" allowed.
template <class Number>
std::optional<Number> read_unsigned(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed first. The next test then
  // refuses a second sign, as in "++5" or "+-5".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "12a" stops early and gives none, and "70000" read
  // as a 16-bit number overflows and gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The transparent comparison std::less<> lets header_of search with a string_view without building
// a string.
struct ReplyHead {
  std::uint16_t status = 0;
  std::map<std::string, std::string, std::less<>> headers;  // lower-cased names
};

// For "HTTP/1.1 200 OK" the second word gives status 200. A status that is missing or unreadable
// leaves 0 and is not an error at this level.
ReplyHead parse_reply_head(std::string_view head) {
  ReplyHead reply;
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // The last line has no CR LF, since the head was cut off before its end marker. Emptying the
    // view then ends the loop.
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (first) {
      first = false;
      const auto words = split_whitespace(line);
      if (words.size() > 1) reply.status = read_unsigned<std::uint16_t>(words[1]).value_or(0);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Names are lower-cased because HTTP header names ignore case, so lookups must use lower case
    // too. When a name is repeated, the later value replaces the earlier one.
    reply.headers.insert_or_assign(ascii_lower(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  return reply;
}

// A missing header reads as empty text. The view points into the reply, which must outlive it.
std::string_view header_of(const ReplyHead& reply, std::string_view name) {
  const auto it = reply.headers.find(name);
  return it == reply.headers.end() ? std::string_view() : std::string_view(it->second);
}

// A successful read of zero bytes means the peer closed the connection; a failed read is a
// different case with its own error text.
bool connection_ended(const Result<std::size_t>& got) {
  return got && *got == 0;
}

// Reads the body after the head: up to Content-Length, or to the end of the connection.
Result<std::string> read_body(os::Socket& socket, std::string body, const ReplyHead& head) {
  const bool chunked = ascii_lower(header_of(head, "transfer-encoding")).contains("chunked");
  if (chunked) return decode_chunked(body);
  // A length that is missing, unreadable or zero becomes 0, and the body then runs until the
  // connection ends or kReplyBodyLimit is reached. A stated length above that limit is cut down to
  // it.
  const auto length = read_unsigned<std::uint64_t>(header_of(head, "content-length")).value_or(0);
  const std::uint64_t wanted = length > 0 ? std::min<std::uint64_t>(length, kReplyBodyLimit)
                                          : std::uint64_t{kReplyBodyLimit};
  char buffer[kReceiveSize];
  while (body.size() < wanted) {
    auto got = socket.receive(buffer);
    if (!got && length > 0) return got.failure();
    if (!got || *got == 0) break;  // a failure ends an unframed body without an error
    body.append(buffer, *got);
  }
  // Bytes are received in blocks, and the read that completed the head may already hold some of
  // the body, so more than the wanted amount can be in hand.
  if (body.size() > wanted) body.resize(wanted);
  return body;
}

// Adds to the shared counter and takes this request's share back on failure.
class CountedBytes {
 public:
  // A null counter turns counting off; the other methods then change nothing outside this object.
  explicit CountedBytes(std::atomic<std::uint64_t>* counter) : counter_(counter) {}
  void add(std::uint64_t bytes) {
    if (counter_ == nullptr) return;
    counter_->fetch_add(bytes);
    added_ += bytes;
  }
  // Only this request's own bytes are subtracted, because other requests may be adding to the same
  // counter. After three sent parts of 100 bytes it takes off 300. Resetting the share makes a
  // second call harmless.
  void take_back() {
    if (counter_ != nullptr) counter_->fetch_sub(added_);
    added_ = 0;
  }

 private:
  std::atomic<std::uint64_t>* counter_;
  std::uint64_t added_ = 0;
};

// The registration of a request's socket, released on every way out.
class RegisteredSocket {
 public:
  explicit RegisteredSocket(SocketRegistration registration)
      : registration_(std::move(registration)) {}
  ~RegisteredSocket() { unregister_transfer_socket(registration_); }
  // Copying is forbidden so that one registration is not released twice.
  RegisteredSocket(const RegisteredSocket&) = delete;
  RegisteredSocket& operator=(const RegisteredSocket&) = delete;

 private:
  SocketRegistration registration_;
};

// A request without a transfer id cannot be cancelled through the registry.
bool cancelled(const TransferRequest& request) {
  return request.transfer_id && is_transfer_cancelled(*request.transfer_id);
}

Failure cancelled_failure() {
  return fail(std::string(kTransferCancelled));
}

// Sends the pieces in memory first and the file range after them, the order in which the receiver
// sees one continuous body. Bytes are counted only once their part has been sent.
Status send_body(os::Socket& socket, const TransferRequest& request) {
  CountedBytes counted(request.transferred);
  for (ByteView piece : request.body) {
    while (!piece.empty()) {
      // Sending in parts of at most kBodyPiece lets a cancellation be noticed between parts, and
      // lets progress move within a large piece.
      if (cancelled(request)) {
        counted.take_back();
        return cancelled_failure();
      }
      const ByteView part = piece.first(std::min(piece.size(), kBodyPiece));
      if (auto sent = socket.send_all(as_text(part)); !sent) {
        counted.take_back();
        return sent;
      }
      counted.add(part.size());
      piece = piece.subspan(part.size());
    }
  }
  if (!request.file_body) return {};
  const FileBytes& file = *request.file_body;
  // The file range starts at file.offset, so each part is read at that offset plus what is already
  // done. A length of zero sends nothing.
  for (std::size_t done = 0; done < file.length;) {
    if (cancelled(request)) {
      counted.take_back();
      return cancelled_failure();
    }
    const std::size_t part = std::min(file.length - done, kBodyPiece);
    if (auto sent = socket.send_file(file.file, file.offset + done, part); !sent) {
      counted.take_back();
      return sent;
    }
    counted.add(part);
    done += part;
  }
  return {};
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned value is needed for the table lookups below: where char is signed, a byte above
    // 0x7F would be negative and give a negative index. As an example, "a b/c" becomes
    // "a%20b%2Fc".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

Result<std::string> request_head(const TransferRequest& request, std::size_t body_length) {
  // A space in the path would split the request line into too many words, and a line break would
  // end it early. Callers therefore encode such characters beforehand, as with percent_encode.
  if (breaks_line(request.method) || breaks_line(request.path) ||
      request.path.find(' ') != std::string_view::npos) {
    return fail("invalid request line");
  }
  std::string head;
  head += request.method;
  head += ' ';
  head += request.path;
  head += " HTTP/1.1\r\nHost: ";
  head += request.host;
  head += ':' + std::to_string(request.port);
  head += "\r\nConnection: close\r\nAccept: application/json\r\nContent-Length: ";
  head += std::to_string(body_length);
  head += "\r\n";
  if (request.headers != nullptr) {
    for (const auto& [name, value] : *request.headers) {
      // A colon inside a name would move the point where the receiver separates name from value.
      // The error text repeats the name only when it has no line break of its own.
      if (breaks_line(name) || breaks_line(value) || name.find(':') != std::string::npos) {
        return fail("invalid header value for " +
                    (breaks_line(name) ? std::string("header") : name));
      }
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// Works on a body that is complete in memory. Traced on "4 CRLF Wiki CRLF 0 CRLF CRLF": the size
// line gives 4, "Wiki" is appended, its CR LF is dropped, and the size 0 returns "Wiki".
Result<std::string> decode_chunked(std::string_view body) {
  if (body.size() < 2) return fail("invalid chunked body");
  std::string out;
  while (true) {
    const auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return fail("invalid chunked body");
    std::string_view size_text = body.substr(0, line_end);
    // Anything after a semicolon is a chunk extension and is dropped. The size is hexadecimal, so
    // "1A;x=y" means 26 bytes.
    size_text = trim(size_text.substr(0, size_text.find(';')));
    std::uint64_t size = 0;
    const auto [end, error] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size_text.empty() || error != std::errc() || end != size_text.data() + size_text.size()) {
      return fail("invalid chunk size: " + std::string(size_text));
    }
    body.remove_prefix(line_end + 2);
    // The zero chunk ends the body; whatever follows it, such as trailer lines, is ignored.
    if (size == 0) return out;
    if (body.size() < size) return fail("truncated chunked body");
    out.append(body.substr(0, size));
    body.remove_prefix(size);
    if (body.size() < 2) return fail("invalid chunked body");
    body.remove_prefix(2);
  }
}

Result<TransferReply> read_http_response(os::Socket& socket) {
  std::string buffer;
  char piece[kReceiveSize];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto got = socket.receive(piece);
    if (connection_ended(got)) return fail("connection closed before headers");
    if (!got) return got.failure();
    // The end marker can be split between two reads, with up to three of its four bytes already in
    // the buffer. Starting three bytes back finds it without searching the whole buffer again.
    const std::size_t search_from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(piece, *got);
    head_end = buffer.find(kHeadEnd, search_from);
    if (head_end == std::string::npos && buffer.size() > kHeaderLimit) {
      return fail("headers too large");
    }
  }
  // Only the head is turned into valid text. The body is cut from the raw buffer at the raw
  // position, so replaced bytes in the head cannot shift or alter it.
  const ReplyHead head = parse_reply_head(utf8_lossy(std::string_view(buffer).substr(0, head_end)));
  auto body = read_body(socket, buffer.substr(head_end + kHeadEnd.size()), head);
  if (!body) return body.failure();
  return TransferReply{head.status, std::move(*body)};
}

Result<TransferReply> send_http_request(const TransferRequest& request) {
  if (cancelled(request)) return cancelled_failure();
  if (!is_ipv4(request.host)) return fail("invalid address: invalid socket address syntax");
  std::size_t body_length = 0;
  for (ByteView piece : request.body)
    body_length += piece.size();
  if (request.file_body) body_length += request.file_body->length;
  // Built before connecting, so an invalid path or header fails without opening a connection.
  auto head = request_head(request, body_length);
  if (!head) return head.failure();

  trace::Span connecting("http.connect");
  auto socket = os::connect_tcp(request.host, request.port, request.timeout);
  if (!socket) return socket.failure();
  connecting.end();
  // Declared after the socket and so destroyed before it: the registry entry is gone before the
  // socket object is, and a later cancellation cannot act on a descriptor number that has since
  // been reused.
  std::optional<RegisteredSocket> registered;
  if (request.transfer_id) {
    // Connecting can take as long as the timeout, so a cancellation may have arrived since the
    // first test.
    if (cancelled(request)) return cancelled_failure();
    auto registration = register_transfer_socket(*request.transfer_id, socket->fd());
    if (!registration) return registration.failure();
    registered.emplace(std::move(*registration));
    // Tested again after registering: a cancellation that came between the previous test and the
    // registration would not have found this socket to shut down. From here on it finds the socket
    // in the registry.
    if (cancelled(request)) return cancelled_failure();
  }
  (void)socket->set_no_delay(true);
  (void)socket->set_receive_timeout(request.timeout);
  (void)socket->set_send_timeout(request.timeout);
  trace::Span sending("http.send", static_cast<std::int64_t>(body_length));
  if (auto sent = socket->send_all(*head); !sent) return sent.failure();
  if (auto sent = send_body(*socket, request); !sent) return sent.failure();
  sending.end();
  const trace::Span waiting("http.reply");
  return read_http_response(*socket);
}

}  // namespace ombrelin::file_transfer
