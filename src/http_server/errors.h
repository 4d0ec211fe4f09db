// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

namespace ombrelin::http {

// The failure codes of the reply envelope with the HTTP status each one is answered with. Peers
// share this vocabulary; a code that is not listed is answered 400.
struct CodeStatus {
  // A lookup compares this text by content, and the view points at a string literal, so it stays
  // valid for the whole run of the program.
  std::string_view code;
  // The status alone does not identify a failure. For example, 403 answers both AUTH_NOT_BOUND and
  // TRANSFER_DECLINED, so a peer has to read the code as well.
  int status;
};
// Rows are grouped by rising status and not sorted by code, so finding a code takes a scan rather
// than a binary search. std::to_array deduces the length, so a new row needs no count changed. The
// first row is a 2xx status: a peer that tests only for 2xx would take a pending approval for a
// success.
inline constexpr auto kErrorCodeStatus = std::to_array<CodeStatus>({
    {"SHARE_APPROVAL_PENDING", 202},
    {"PROTO_BAD_REQUEST", 400},
    {"PROTO_CAPABILITY_MISSING", 400},
    {"AUTH_MISSING_HEADERS", 400},
    {"AUTH_INVALID_BODY_HASH", 400},
    {"E2E_SESSION_MISSING", 400},
    {"E2E_DECRYPTION_FAILED", 400},
    {"E2E_CIPHER_INIT_FAILED", 400},
    {"AUTH_CLOCK_SKEW", 401},
    {"AUTH_INVALID_SIGNATURE", 401},
    {"AUTH_REPLAYED_NONCE", 401},
    {"AUTH_UNKNOWN_DEVICE", 401},
    {"PAIR_INVALID_CODE", 401},
    {"AUTH_IP_MISMATCH", 403},
    {"AUTH_NOT_BOUND", 403},
    {"AUTH_REVOKED", 403},
    {"CLIPBOARD_DISABLED", 403},
    {"E2E_PLAINTEXT_REJECTED", 403},
    {"PAIR_BLACKLISTED", 403},
    {"PAIR_REJECTED", 403},
    {"SHARE_APPROVAL_REJECTED", 403},
    {"SHARE_INACTIVE", 403},
    {"TRANSFER_DECLINED", 403},
    {"PAIR_SESSION_NOT_FOUND", 404},
    {"ROUTE_NOT_FOUND", 404},
    {"SHARE_NOT_FOUND", 404},
    {"TRANSFER_NOT_FOUND", 404},
    {"SHARE_APPROVAL_TIMEOUT", 408},
    {"MESSAGE_DUPLICATE", 409},
    {"PAIR_ALREADY_BOUND", 409},
    {"TRANSFER_ALREADY_COMPLETE", 409},
    {"PAIR_CODE_EXPIRED", 410},
    {"SHARE_EXPIRED", 410},
    {"TRANSFER_CANCELLED", 410},
    {"MESSAGE_TOO_LARGE", 413},
    {"TRANSFER_SIZE_EXCEEDED", 413},
    {"PROTO_UNSUPPORTED_MEDIA", 415},
    {"TRANSFER_RANGE_INVALID", 416},
    {"E2E_TAG_MISMATCH", 422},
    {"TRANSFER_CHECKSUM_MISMATCH", 422},
    {"PROTO_VERSION_UNSUPPORTED", 426},
    {"PAIR_LOCKED_OUT", 429},
    {"RATE_LIMITED", 429},
    {"INTERNAL_ERROR", 500},
    {"IO_WRITE_FAILED", 500},
    {"IO_DISK_FULL", 507},
});

// Codes and messages the service's own routes answer with.
namespace error_code {
// Each listed constant has to match its table row byte for byte. A misspelt one still compiles,
// but its reply falls back to 400: this one gives 404 only while it reads ROUTE_NOT_FOUND.
inline constexpr std::string_view kRouteNotFound = "ROUTE_NOT_FOUND";
inline constexpr std::string_view kNotBound = "AUTH_NOT_BOUND";
inline constexpr std::string_view kIpMismatch = "AUTH_IP_MISMATCH";
inline constexpr std::string_view kPlaintextRejected = "E2E_PLAINTEXT_REJECTED";
inline constexpr std::string_view kBadRequest = "PROTO_BAD_REQUEST";
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kAlreadyBound = "PAIR_ALREADY_BOUND";
inline constexpr std::string_view kTransferDeclined = "TRANSFER_DECLINED";
inline constexpr std::string_view kSessionMissing = "E2E_SESSION_MISSING";
inline constexpr std::string_view kDecryptionFailed = "E2E_DECRYPTION_FAILED";
// Kept apart from E2E_DECRYPTION_FAILED so that a sender can tell a different session key (422)
// from data that does not open under the key (400).
inline constexpr std::string_view kTagMismatch = "E2E_TAG_MISMATCH";
// The chunk route also answers this to a chunk that arrives after its transfer finished, not only
// after a cancel.
inline constexpr std::string_view kTransferCancelled = "TRANSFER_CANCELLED";
// Answered when a chunk's offset, plain size or body length disagrees with the layout its own
// headers declare.
inline constexpr std::string_view kRangeInvalid = "TRANSFER_RANGE_INVALID";
// The chunk route sends this code with an empty message.
inline constexpr std::string_view kChecksumMismatch = "TRANSFER_CHECKSUM_MISMATCH";
// Once a transfer has run out of space, its sender's later chunks get this code too, until an
// offset query starts the transfer over.
inline constexpr std::string_view kDiskFull = "IO_DISK_FULL";
// The message and clipboard routes' refusal of a body they cannot read (not in the code table,
// so answered 400).
inline constexpr std::string_view kUnreadable = "BAD_REQUEST";
}  // namespace error_code

namespace error_message {
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kBodyBudgetFull =
    "Too many request bodies are held at the moment; try again shortly";
inline constexpr std::string_view kRouteNotFound = "route not found";
inline constexpr std::string_view kLegacyUpload = "legacy upload is not supported by qelvo";
inline constexpr std::string_view kStealthNotFound = "Not Found";
inline constexpr std::string_view kNotBound = "Device is not bound";
inline constexpr std::string_view kIpMismatch = "Request address does not match the bound device";
// Tells the sender in Chinese that the other side accepts only encrypted data, and to turn on
// end-to-end encryption and retry.
inline constexpr std::string_view kPlaintextRejected = "对方仅接收加密数据，请开启端对端加密后重试";
inline constexpr std::string_view kPairWithoutDevice = "Pairing request names no device id";
inline constexpr std::string_view kTooManyPairRequests = "Too many pairing requests waiting";
inline constexpr std::string_view kSessionMissing = "qelvo has no E2E session for this peer";
inline constexpr std::string_view kDecryptionFailed = "Decryption failed";
inline constexpr std::string_view kF2fNotActive = "Face-to-face transfer is not active";
inline constexpr std::string_view kF2fBadDevice = "invalid device info";
inline constexpr std::string_view kF2fTimeout = "Timeout waiting for user confirmation";
inline constexpr std::string_view kF2fDeclined = "User declined transfer request";
inline constexpr std::string_view kF2fBoundId =
    "A device bound here cannot ask for face-to-face access";
inline constexpr std::string_view kTooManyF2fRequests = "Too many face-to-face requests waiting";
inline constexpr std::string_view kBrowserPost = "Requests from web pages are not accepted";
inline constexpr std::string_view kTransferCancelled = "Transfer is cancelled";
// Says in Chinese that the end-to-end encryption keys do not match. It answers a failed key check,
// before any decryption is tried.
inline constexpr std::string_view kTagMismatch = "端对端加密密钥不匹配";
// One text for several causes: a malformed digest, a zero size or count, an index past the last
// chunk, an unsound layout, or an unfit file name or transfer id.
inline constexpr std::string_view kInvalidChunkHeaders = "invalid chunk headers";
inline constexpr std::string_view kInvalidChunkRange = "invalid chunk range";
// Compares the body as it arrived, so for an encrypted chunk the expected length includes the
// authentication tag.
inline constexpr std::string_view kChunkSizeMismatch = "chunk size mismatch";
inline constexpr std::string_view kInvalidFinishHeaders = "invalid finish headers";
inline constexpr std::string_view kInvalidOffsetQuery = "invalid offset query";
inline constexpr std::string_view kDiskFull = "Not enough free disk space for the file";
}  // namespace error_message

// The service's log lines, each followed by its detail.
namespace log_text {
// The prefixes end in a space, so the detail is appended directly without another separator.
inline constexpr std::string_view kFailedToBind = "[qelvo/http] failed to bind ";
inline constexpr std::string_view kAcceptFailed = "[qelvo/http] accept failed: ";
inline constexpr std::string_view kRequestFailed = "[qelvo/http] request failed: ";
}  // namespace log_text

}  // namespace ombrelin::http
