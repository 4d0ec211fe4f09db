// SPDX-License-Identifier: MIT
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "db/device_store.h"
#include "db/settings.h"
#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_registry.h"
#include "http_server/envelope.h"
#include "http_server/files/chunk_staging.h"
#include "http_server/files/file_chunk_routes.h"
#include "http_server/files/file_finish_routes.h"
#include "http_server/files/receive_progress.h"
#include "transport/body_budget.h"
#include "http_server/files/staging.h"
#include "http_server/messages/f2f_grants.h"
#include "http_server/routes.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/digest.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "identity_auth/sealed_box.h"
#include "unit/http_server/event_fixture.h"
#include "unit/http_server/running_listener.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the chunk, finish, offset and cancel routes against a storage folder in the test's
// directory and compares replies, files and events. An Upload describes one file and its layout;
// the fixture turns it into requests, which send, end and ask pass straight to the handlers.
// Chunks are staged first, and a finish checks the whole and stores it in the sender's folder.
// Some tests go below the routes to IncomingTransfer and stage_chunk, and one goes over a real
// connection. Cancelled ids and receive progress are shared by the process and outlive a test.
const std::string kDeviceKey = base64_encode(random_bytes(32));

std::string digest_of(std::string_view bytes) {
  return sha256_hex(as_bytes(bytes));
}

// One file as its sender cuts it into chunks.
struct Upload {
  std::string transfer = "t-1";
  std::string name = "report.pdf";
  // Ten bytes in chunks of four make pieces of 4, 4 and 2 bytes, from which the byte counts
  // expected below follow.
  std::string bytes = "0123456789";
  std::uint64_t chunk_size = 4;
  std::string sender = "device-a";
  std::string peer = "10.0.0.2";

  // Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3. An empty file has no chunks. A
  // chunk_size of 0 would divide by zero here, so tests send that value as an extra header line
  // instead.
  std::uint64_t count() const {
    return bytes.empty() ? 0 : (bytes.size() + chunk_size - 1) / chunk_size;
  }
  // The last piece may be shorter, as substr stops at the end: index 2 of the default file gives
  // "89". An index that starts beyond the end makes substr throw, so index 3 is tried through a
  // header line.
  std::string piece(std::uint64_t index) const {
    return bytes.substr(index * chunk_size, chunk_size);
  }
  // The lines that chunk and finish requests share. There is no line break at the end, so whatever
  // follows must begin with one.
  std::string file_lines() const {
    return "X-Transfer-Id: " + transfer + "\r\nX-File-Name: " + name +
           "\r\nX-File-Size: " + std::to_string(bytes.size()) +
           "\r\nX-Source-Device-Id: " + sender + "\r\nX-Chunk-Size: " + std::to_string(chunk_size) +
           "\r\nX-Chunk-Count: " + std::to_string(count());
  }
};

class IncomingFilesTest : public EventServiceTest {
 protected:
  // The base class goes first, since it subscribes to the events and gives the service its shell.
  // Plain data is then allowed, so tests can send unsealed chunks unless they switch that off.
  void SetUp() override {
    EventServiceTest::SetUp();
    store_peer_keys_and_storage(kDeviceKey, storage());
    allow_insecure_data(true);
  }
  // An id left in the cancelled set would have its chunks refused in the next test that uses it. A
  // test that cancels a further id must add it to this list.
  void TearDown() override {
    for (const char* id : {"t-1", "t-2", "t-cancel"})
      (void)file_transfer::remove_transfer_id(file_transfer::TransferSet::cancelled, id);
  }

  fs::path storage() const { return dir / "received"; }
  // Stored files are kept apart by sender, in a folder named after the device id.
  fs::path folder(std::string_view sender = "device-a") const { return storage() / sender; }
  StagingPaths paths(const Upload& upload) const {
    return staging_paths(folder(upload.sender), upload.transfer);
  }

  void allow_insecure_data(bool allow) {
    ASSERT_TRUE(state->allow_insecure_data.with([&](bool& flag) { flag = allow; }));
  }

  // The body is put in after the head has been parsed. No Content-Length is written, and a test
  // can later swap the body for one that contradicts the headers.
  static HttpRequest make(std::string_view method, std::string_view target, std::string lines,
                          std::string body, std::string peer) {
    HttpRequest request = ServiceTest::request(
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + lines, std::move(peer));
    request.body = std::move(body);
    return request;
  }

  // Chunk `index` in plain, with further header lines that replace the defaults.
  static HttpRequest chunk(const Upload& upload, std::uint64_t index, std::string extra = "") {
    const std::string piece = upload.piece(index);
    std::string lines = upload.file_lines() + "\r\nX-Chunk-Index: " + std::to_string(index) +
                        "\r\nX-Chunk-Offset: " + std::to_string(index * upload.chunk_size) +
                        "\r\nX-Chunk-Plain-Size: " + std::to_string(piece.size()) +
                        "\r\nX-Chunk-Sha256: " + digest_of(piece);
    // Appended at the end, because the last line of a repeated header is the one that counts.
    if (!extra.empty()) lines += "\r\n" + extra;
    return make("POST", "/api/v1/files/chunk", lines, piece, upload.peer);
  }

  // The same chunk sealed as device-a seals it.
  static HttpRequest sealed_chunk(const Upload& upload, std::uint64_t index,
                                  std::string_view personal_key = "", std::string extra = "") {
    // The session key depends on both the stored device key and the personal key. The receiver in
    // these tests works with an empty personal key, so any other value makes a chunk it cannot
    // open.
    const auto session = derive_final_session_key(*base64_decode(kDeviceKey), personal_key);
    const auto box = aes_gcm_encrypt(*session, as_bytes(upload.piece(index)));
    std::string lines = "X-E2E-Encrypted: TRUE\r\nX-E2E-IV: " + base64_encode(box->iv);
    if (!extra.empty()) lines += "\r\n" + extra;
    // Starts from the plain chunk, so the size and digest headers describe the plain bytes while
    // the body is replaced by the ciphertext followed by its tag.
    HttpRequest request = chunk(upload, index, lines);
    request.body = std::string(as_text(box->ciphertext)) + std::string(as_text(box->tag));
    return request;
  }

  // An empty digest stands for the right one, taken over the upload's bytes; a test passes another
  // to have the finish refused.
  static HttpRequest finish(const Upload& upload, std::string digest = "", std::string extra = "") {
    std::string lines = upload.file_lines() +
                        "\r\nX-File-Sha256: " + (digest.empty() ? digest_of(upload.bytes) : digest);
    if (!extra.empty()) lines += "\r\n" + extra;
    return make("POST", "/api/v1/files/finish", lines, "", upload.peer);
  }

  // A query of the caller's own replaces every parameter, the ids included; just the peer address
  // still comes from the upload.
  static HttpRequest offset(const Upload& upload, std::string query = "") {
    if (query.empty()) {
      query = "transferId=" + upload.transfer + "&deviceId=" + upload.sender +
              "&fileSize=" + std::to_string(upload.bytes.size()) +
              "&chunkSize=" + std::to_string(upload.chunk_size);
    }
    return make("GET", "/api/v1/files/offset?" + query, "", "", upload.peer);
  }

  // The routes report a refusal as a JSON reply, so an error Result is a test failure in itself.
  // The text returned in that case lets the caller's comparisons fail normally instead of reading
  // an empty result.
  Json answer(Result<Json> reply) {
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json("no reply");
  }
  Json send(HttpRequest request) { return answer(handle_file_chunk(service, request)); }
  // Gives back the last chunk's reply, or a null value for an empty file, for which nothing is
  // sent.
  Json send_all(const Upload& upload) {
    Json last;
    for (std::uint64_t i = 0; i < upload.count(); ++i)
      last = send(chunk(upload, i));
    return last;
  }
  Json end(const HttpRequest& request) { return answer(handle_file_finish(service, request)); }
  Json ask(const HttpRequest& request) { return answer(handle_file_offset(service, request)); }

  std::string code_of(const Json& reply) { return json_text(reply, "code").value_or(""); }

  // Reads until 50 ms bring no further event of that name. Events of other names are thrown away
  // on the way, so a test that needs those has to take them first.
  std::vector<Json> events_named(std::string_view name) {
    std::vector<Json> found;
    while (auto event = next_event(name, 50ms))
      found.push_back(event->payload);
    return found;
  }
};

// receivedBytes is what the transfer has staged so far, while size belongs to this one chunk. The
// id is fixed, so this fits uploads named t-1.
Json chunk_reply(std::uint64_t index, std::uint64_t received, std::uint64_t size) {
  return Json{{"success", true},
              {"data",
               {{"chunkIndex", index},
                {"receivedBytes", received},
                {"size", size},
                {"transferId", "t-1"}}}};
}

TEST_F(IncomingFilesTest, ChunksInAnyOrderBecomeTheVerifiedFile) {
  const Upload upload;
  // The short last chunk comes first and brings 2 bytes, chunk 0 raises that to 6 and chunk 1 to
  // 10.
  EXPECT_EQ(send(chunk(upload, 2)), chunk_reply(2, 2, 2));
  EXPECT_EQ(send(chunk(upload, 0)), chunk_reply(0, 6, 4));
  // The offset adds up the staged bytes and is not the end of an unbroken run: chunks 0 and 2 give
  // 4 + 2 = 6. A sender has to look at receivedChunks to know what to send.
  EXPECT_EQ(ask(offset(upload)), (Json{{"chunkCount", 3},
                                       {"chunkSize", 4},
                                       {"completed", false},
                                       {"offset", 6},
                                       {"receivedChunks", {0, 2}}}));
  EXPECT_EQ(send(chunk(upload, 1)), chunk_reply(1, 10, 4));
  const auto progress = events_named("transfer-progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[2]["status"], "transferring");
  EXPECT_EQ(progress[2]["sourceDeviceId"], "device-a");
  EXPECT_EQ(progress[2]["total"], 10);

  EXPECT_EQ(end(finish(upload)),
            (Json{{"success", true},
                  {"data", {{"fileName", "report.pdf"}, {"size", 10}, {"transferId", "t-1"}}}}));
  EXPECT_EQ(testing::file_bytes(folder() / "report.pdf"), upload.bytes);
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
  // The chunks are gone, but a marker with the digest and the final path stays behind at
  // done_path.
  const auto marker = read_staging_meta(paths(upload).done_path);
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["sha256"], digest_of(upload.bytes));
  EXPECT_EQ((*marker)["filePath"], (folder() / "report.pdf").string());
  const auto completed = next_event("transfer-progress", 1s);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->payload["status"], "completed");
  EXPECT_EQ(completed->payload["progress"], 100);
  EXPECT_EQ(completed->payload["filePath"], (folder() / "report.pdf").string());

  // Once the file is complete, the offset is its full size and no chunks are listed any more.
  EXPECT_EQ(ask(offset(upload)), (Json{{"chunkCount", 3},
                                       {"chunkSize", 4},
                                       {"completed", true},
                                       {"offset", 10},
                                       {"receivedChunks", Json::array()}}));
  // A repeated finish answers as the first did and leaves the stored file alone.
  EXPECT_EQ(json_text(end(finish(upload))["data"], "fileName"), "report.pdf");
  EXPECT_FALSE(fs::exists(folder() / "report (1).pdf"));
}

TEST_F(IncomingFilesTest, ChunkChecksAnswerInOrder) {
  const Upload upload;
  const auto sha = digest_of(upload.piece(2));
  struct Case {
    std::string what;
    HttpRequest request;
    std::string code;
    std::string message;
  };
  Upload unbound = upload;
  unbound.sender = "device-b";
  Upload dots = upload;
  dots.name = "..";
  Upload huge_chunks = upload;
  // One byte more than a request body may hold, so a full chunk of this size could not be sent.
  huge_chunks.chunk_size = kMaxBodyBytes + 1;
  HttpRequest short_body = chunk(upload, 2);
  short_body.body = "8";
  HttpRequest wrong_bytes = chunk(upload, 2);
  // As long as the real piece, "89", so the length checks pass and the digest alone can refuse it.
  wrong_bytes.body = "xx";
  // A layout that cannot be is answered with PROTO_BAD_REQUEST, such as 2 chunks of 4 for 10
  // bytes, or index 3 of 3. A size or offset that does not fit the chunk's place gives
  // TRANSFER_RANGE_INVALID: chunk 2 has to hold 2 bytes at offset 8.
  const Case cases[] = {
      {"unbound sender", chunk(unbound, 2), "AUTH_NOT_BOUND", "Device is not bound"},
      {"count that does not fit", chunk(upload, 2, "X-Chunk-Count: 2"), "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"chunk size 0", chunk(upload, 2, "X-Chunk-Size: 0"), "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"chunk size beyond the body limit", chunk(huge_chunks, 0), "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"index beyond the count", chunk(upload, 2, "X-Chunk-Index: 3"), "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"short digest", chunk(upload, 2, "X-Chunk-Sha256: abc"), "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"name of two dots", chunk(dots, 2), "PROTO_BAD_REQUEST", "invalid chunk headers"},
      {"plain size of a full chunk", chunk(upload, 2, "X-Chunk-Plain-Size: 4"),
       "TRANSFER_RANGE_INVALID", "invalid chunk range"},
      {"offset elsewhere", chunk(upload, 2, "X-Chunk-Offset: 4"), "TRANSFER_RANGE_INVALID",
       "invalid chunk range"},
      {"body shorter than said", short_body, "TRANSFER_RANGE_INVALID", "chunk size mismatch"},
      {"bytes that are not the digest's", wrong_bytes, "TRANSFER_CHECKSUM_MISMATCH", ""},
  };
  for (const Case& c : cases) {
    const Json reply = send(c.request);
    EXPECT_EQ(code_of(reply), c.code) << c.what << ": " << reply;
    EXPECT_EQ(json_text(reply, "message").value_or(""), c.message) << c.what;
  }
  // Refused chunks must not leave a staging folder behind.
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
  // The same digest in capitals is accepted, so the comparison does not depend on case.
  std::string upper = sha;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(send(chunk(upload, 2, "X-Chunk-Sha256: " + upper)), chunk_reply(2, 2, 2));
}

TEST_F(IncomingFilesTest, PlainChunksNeedPermissionOrAGrant) {
  // With plain data switched off, a chunk has to be sealed or covered by a grant.
  allow_insecure_data(false);
  Upload upload;
  EXPECT_EQ(code_of(send(chunk(upload, 0))), "E2E_PLAINTEXT_REJECTED");
  EXPECT_EQ(send(sealed_chunk(upload, 0)), chunk_reply(0, 4, 4));

  // A face-to-face grant admits an unbound device in plain, from the address it was granted to.
  state->f2f_active = true;
  // The grant ties the token to one device and one address, and runs out after a minute.
  store_f2f_grant(*state, {"tok", "device-n", "10.0.0.9", now_millis() + 60000});
  Upload nearby = upload;
  nearby.sender = "device-n";
  nearby.peer = "10.0.0.9";
  EXPECT_EQ(json_bool(send(chunk(nearby, 0, "X-F2F-Token: tok")), "success"), true);
  // The right token from another address does not count. What remains is a device that is not
  // bound, and the answer says so.
  nearby.peer = "10.0.0.10";
  EXPECT_EQ(code_of(send(chunk(nearby, 1, "X-F2F-Token: tok"))), "AUTH_NOT_BOUND");
}

TEST_F(IncomingFilesTest, EncryptedChunksOpenWithTheSessionKey) {
  Upload upload;
  upload.bytes = "hello";
  // Larger than the five bytes of the file, so the whole file is chunk 0.
  upload.chunk_size = 8;
  const auto session = derive_final_session_key(*base64_decode(kDeviceKey), "");
  const std::string key_check = *key_check_value(*session);
  const std::string other_check =
      *key_check_value(*derive_final_session_key(*base64_decode(kDeviceKey), "other"));
  HttpRequest short_body = sealed_chunk(upload, 0);
  // At 15 bytes the body no longer fits the plain size in the headers, and the length check
  // answers before decryption is tried.
  short_body.body.resize(15);
  struct Case {
    std::string what;
    HttpRequest request;
    std::string code;
  };
  // A chunk sealed with another key is found out by the decryption. One sealed with the right key
  // but carrying the check value of another is refused for that value, with a code of its own.
  const Case cases[] = {
      {"body 5 + 15 bytes", short_body, "TRANSFER_RANGE_INVALID"},
      {"another personal key", sealed_chunk(upload, 0, "other"), "E2E_DECRYPTION_FAILED"},
      {"key check of another key", sealed_chunk(upload, 0, "", "X-E2E-Keycheck: " + other_check),
       "E2E_TAG_MISMATCH"},
      {"no IV",
       [&] {
         HttpRequest r = sealed_chunk(upload, 0);
         // Erased from the parsed request, since an extra line could replace the value but not
         // remove it. The parsed headers are looked up by lower-case name.
         r.headers.erase("x-e2e-iv");
         return r;
       }(),
       "PROTO_BAD_REQUEST"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code_of(send(c.request)), c.code) << c.what;
  // From another address too: the decryption proves the sender.
  upload.peer = "10.0.0.66";
  EXPECT_EQ(json_bool(send(sealed_chunk(upload, 0, "", "X-E2E-Keycheck: " + key_check)), "success"),
            true);
  // Staging holds the decrypted bytes, not the ciphertext.
  EXPECT_EQ(testing::file_bytes(staging_paths(folder(), "t-1").chunks_dir / "file.part"), "hello");
}

TEST_F(IncomingFilesTest, AFinishFromTheAddressThatSentTheChunksIsAdmitted) {
  Upload upload;
  upload.peer = "10.0.0.66";  // device-a is stored at 10.0.0.2
  EXPECT_EQ(code_of(ask(offset(upload))), "AUTH_IP_MISMATCH");
  for (std::uint64_t i = 0; i < upload.count(); ++i)
    send(sealed_chunk(upload, i));
  // The sealed chunks have proved the sender, and the transfer now accepts the address they came
  // from.
  EXPECT_EQ(ask(offset(upload))["offset"], 10);
  // A third address has sent no chunk of this transfer and does not profit from that.
  Upload elsewhere = upload;
  elsewhere.peer = "10.0.0.77";
  EXPECT_EQ(code_of(end(finish(elsewhere))), "AUTH_IP_MISMATCH");
  EXPECT_EQ(json_bool(end(finish(upload)), "success"), true);
}

TEST_F(IncomingFilesTest, MissingChunksAreListedByIndex) {
  const Upload upload;
  send(chunk(upload, 0));
  send(chunk(upload, 2));
  EXPECT_EQ(end(finish(upload)), (Json{{"code", "TRANSFER_RANGE_INVALID"},
                                       {"details", {{"missingChunks", {1}}}},
                                       {"success", false}}));
  EXPECT_EQ(status_for_code("TRANSFER_RANGE_INVALID"), 416);
  // Records of the right number but the wrong indices do not pass for complete.
  std::ofstream(paths(upload).chunks_dir / "7.chunk") << std::string(64, 'a');
  // With 7.chunk there are three records for three chunks, yet chunk 1 must still be named as
  // missing.
  EXPECT_EQ(end(finish(upload))["details"]["missingChunks"], Json({1}));
}

TEST_F(IncomingFilesTest, AWrongWholeFileDigestDropsTheChunksSoAResendSucceeds) {
  const Upload upload;
  send_all(upload);
  // Each chunk has matched its own digest, so nothing tells which one is at fault. The staging is
  // dropped as a whole and the sender begins again at offset 0.
  const Json refused = end(finish(upload, digest_of("something else")));
  EXPECT_EQ(refused, error_json("TRANSFER_CHECKSUM_MISMATCH", ""));
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
  EXPECT_EQ(ask(offset(upload))["offset"], 0);
  // No description or marker of the failed attempt may stay either, or it could be taken for the
  // state of the resend.
  EXPECT_TRUE(fs::is_empty(folder() / ".parts"));

  send_all(upload);
  EXPECT_EQ(json_bool(end(finish(upload)), "success"), true);
  EXPECT_EQ(testing::file_bytes(folder() / "report.pdf"), upload.bytes);
}

TEST_F(IncomingFilesTest, ARepeatedChunkIsKeptOnlyWhenItsDigestMatches) {
  Upload upload;
  send_all(upload);
  EXPECT_EQ(send(chunk(upload, 1)), chunk_reply(1, 10, 4));  // same bytes again
  // Other bytes for chunk 1, consistent with their own digest, replace the staged ones; the
  // whole-file digest still decides.
  Upload changed = upload;
  // Only the middle piece differs: chunk 1 becomes ABCD, while chunks 0 and 2 keep their bytes.
  changed.bytes = "0123ABCD89";
  send(chunk(changed, 1));
  EXPECT_EQ(code_of(end(finish(upload))), "TRANSFER_CHECKSUM_MISMATCH");
  // The refused finish has dropped the staging, so all the chunks have to be sent again and not
  // just the changed one.
  send_all(changed);
  EXPECT_EQ(json_bool(end(finish(changed)), "success"), true);
  EXPECT_EQ(testing::file_bytes(folder() / "report.pdf"), changed.bytes);
}

TEST_F(IncomingFilesTest, AnotherLayoutForTheSameIdStartsOver) {
  Upload upload;
  send(chunk(upload, 0));
  send(chunk(upload, 1));
  Upload relaid = upload;
  // Five bytes a chunk make two chunks out of ten bytes. The pieces of four already staged do not
  // fit that layout, so they are discarded and the reply counts 5 bytes, not 8 + 5.
  relaid.chunk_size = 5;
  EXPECT_EQ(send(chunk(relaid, 1)), chunk_reply(1, 5, 5));
  EXPECT_EQ(ask(offset(relaid))["receivedChunks"], Json({1}));
  send(chunk(relaid, 0));
  EXPECT_EQ(json_bool(end(finish(relaid)), "success"), true);
  EXPECT_EQ(testing::file_bytes(folder() / "report.pdf"), upload.bytes);
}

TEST_F(IncomingFilesTest, StagingSurvivesARestartOfTheReceiver) {
  const Upload upload;
  send(chunk(upload, 0));
  send(chunk(upload, 1));
  service.incoming = std::make_shared<IncomingTransfers>();  // what a new process knows
  // The transfers in memory are new and empty, so this list can come from nowhere but the staging
  // folder.
  EXPECT_EQ(ask(offset(upload))["receivedChunks"], Json({0, 1}));
  send(chunk(upload, 2));
  EXPECT_EQ(json_bool(end(finish(upload)), "success"), true);
  EXPECT_EQ(testing::file_bytes(folder() / "report.pdf"), upload.bytes);
}

TEST_F(IncomingFilesTest, StoredFilesAreNeverReplaced) {
  // The counter goes in front of the last extension, so archive.tar.gz becomes archive.tar (1).gz.
  // A leading dot does not begin an extension, and .bashrc gets its counter at the end.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz"}},
      {".bashrc", {".bashrc", ".bashrc (1)"}},
  };
  int transfer = 0;
  for (const auto& [name, stored] : cases) {
    for (const std::string& expected : stored) {
      Upload upload;
      upload.name = name;
      // Each copy needs a new id: the same one again would be answered as a repeated finish and
      // store nothing.
      upload.transfer = "n-" + std::to_string(++transfer);
      upload.bytes = "copy " + std::to_string(transfer);
      send_all(upload);
      EXPECT_EQ(json_text(end(finish(upload))["data"], "fileName"), expected);
      EXPECT_EQ(testing::file_bytes(folder() / expected), upload.bytes);
    }
  }
  // Another sender's file of the same name lands in its own folder without a counter.
  state->f2f_active = true;
  store_f2f_grant(*state, {"tok-c", "device-c", "10.0.0.3", now_millis() + 60000});
  Upload other;
  other.sender = "device-c";
  other.peer = "10.0.0.3";
  for (std::uint64_t i = 0; i < other.count(); ++i)
    send(chunk(other, i, "X-F2F-Token: tok-c"));
  EXPECT_EQ(json_text(end(finish(other, "", "X-F2F-Token: tok-c"))["data"], "fileName"),
            "report.pdf");
  // A file received under a grant is announced by an event of this name, with the path it was
  // stored at.
  const auto f2f = next_event("f2f-file-received", 1s);
  ASSERT_TRUE(f2f);
  EXPECT_EQ(f2f->payload["filePath"], (folder("device-c") / "report.pdf").string());
}

TEST_F(IncomingFilesTest, FinishHeadersAndEmptyFiles) {
  Upload empty;
  empty.bytes = "";
  // One chunk contradicts a size of 0, and a chunk size of 0 is refused even when there is nothing
  // to cut.
  EXPECT_EQ(code_of(end(finish(empty, "", "X-Chunk-Count: 1"))), "PROTO_BAD_REQUEST");
  EXPECT_EQ(code_of(end(finish(empty, "", "X-Chunk-Size: 0"))), "PROTO_BAD_REQUEST");
  EXPECT_EQ(code_of(end(finish(empty, "xyz"))), "PROTO_BAD_REQUEST");
  // No chunk is sent for an empty file, so the finish alone has to create it.
  EXPECT_EQ(json_bool(end(finish(empty)), "success"), true);
  EXPECT_EQ(fs::file_size(folder() / "report.pdf"), 0u);

  Upload unbound;
  unbound.sender = "device-b";
  EXPECT_EQ(code_of(end(finish(unbound))), "AUTH_NOT_BOUND");
}

TEST_F(IncomingFilesTest, OneFinishAtATime) {
  const Upload upload;
  send_all(upload);
  std::vector<Json> replies(4);
  {
    // The end of this block joins the threads, so every reply is written before it is read. Each
    // thread writes to its own element, which needs no lock.
    std::vector<std::jthread> finishing;
    for (Json& reply : replies)
      finishing.emplace_back([&] { reply = end(finish(upload)); });
  }
  // Whichever finish stores the file, the others must get the same answer and neither an error nor
  // a second copy.
  for (const Json& reply : replies) {
    EXPECT_EQ(json_text(reply["data"], "fileName"), "report.pdf") << reply;
  }
  EXPECT_FALSE(fs::exists(folder() / "report (1).pdf"));
}

TEST_F(IncomingFilesTest, LongNamesAreShortenedKeepingTheirExtension) {
  Upload upload;
  upload.name = std::string(300, 'a') + ".pdf";
  send_all(upload);
  const std::string name = *json_text(end(finish(upload))["data"], "fileName");
  // The 304 characters are cut to 255 by shortening the stem: 251 + 4. For the second copy the
  // counter takes four more from the stem, 247 + 4 + 4, so the length stays at 255.
  EXPECT_EQ(name, std::string(251, 'a') + ".pdf");
  upload.transfer = "t-2";
  send_all(upload);
  EXPECT_EQ(*json_text(end(finish(upload))["data"], "fileName"),
            std::string(247, 'a') + " (1).pdf");
}

TEST_F(IncomingFilesTest, AFileLargerThanTheFreeSpaceIsRefusedBeforeStaging) {
  Upload upload;
  upload.chunk_size = 1024 * 1024;
  upload.bytes = std::string(upload.chunk_size, 'x');
  // The size is 2^50 bytes, and 2^30 chunks of 2^20 bytes cover it exactly. The layout is
  // therefore valid, and the free space is the one thing left to refuse it for.
  HttpRequest request =
      chunk(upload, 0, "X-File-Size: 1125899906842624\r\nX-Chunk-Count: 1073741824");
  EXPECT_EQ(send(request), error_json("IO_DISK_FULL", "Not enough free disk space for the file"));
  EXPECT_EQ(status_for_code("IO_DISK_FULL"), 507);
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));

  // The transfer has ended as failed, told to the pages once; its later chunks are refused on
  // their header section already, whatever space there is now.
  const std::vector<Json> failed = events_named("transfer-progress");
  ASSERT_EQ(failed.size(), 1u);
  // The event carries the same code as the reply, so the pages can tell why the transfer failed.
  EXPECT_EQ(failed.front().value("status", ""), "failed");
  EXPECT_EQ(failed.front().value("error", ""), "IO_DISK_FULL");
  EXPECT_EQ(failed.front().value("id", ""), "t-1");
  EXPECT_EQ(send(chunk(upload, 0)), error_json("IO_DISK_FULL", "Not enough free disk space for the file"));
  EXPECT_EQ(screen_file_chunk(service, chunk(upload, 0)),
            error_json("IO_DISK_FULL", "Not enough free disk space for the file"));
  EXPECT_TRUE(events_named("transfer-progress").empty());
  // Until the sender starts it over.
  EXPECT_EQ(ask(offset(upload)).at("offset"), 0);
  // No value means that the header section gives no reason to refuse and the body may be read.
  EXPECT_EQ(screen_file_chunk(service, chunk(upload, 0)), std::nullopt);
  EXPECT_EQ(send(chunk(upload, 0)).at("success"), true);
}

TEST_F(IncomingFilesTest, ATransferIdTooLongToStageIsRefusedByEveryRoute) {
  Upload upload;
  // The three routes must agree on this limit, or a sender could be given an offset for a transfer
  // whose chunks are then all refused.
  upload.transfer = std::string(250, 't');
  EXPECT_EQ(code_of(send(chunk(upload, 0))), "PROTO_BAD_REQUEST");
  EXPECT_EQ(code_of(end(finish(upload))), "PROTO_BAD_REQUEST");
  EXPECT_EQ(code_of(ask(offset(upload))), "PROTO_BAD_REQUEST");
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
}

TEST_F(IncomingFilesTest, OffsetQueries) {
  const Upload upload;
  EXPECT_EQ(ask(offset(upload)), (Json{{"chunkCount", 3},
                                       {"chunkSize", 4},
                                       {"completed", false},
                                       {"offset", 0},
                                       {"receivedChunks", Json::array()}}));
  // Without a chunkSize the query is answered for 4 MiB chunks. The 9437184 bytes are 9 MiB, cut
  // into 4, 4 and 1, so the count is 3.
  EXPECT_EQ(ask(offset(upload, "transferId=t-9&deviceId=device-a&fileSize=9437184")),
            (Json{{"chunkCount", 3},
                  {"chunkSize", 4194304},
                  {"completed", false},
                  {"offset", 0},
                  {"receivedChunks", Json::array()}}));
  // A chunk size of 0 is refused for an empty file too, a count has to be the one that follows
  // from the sizes, and a chunk size can also be too large.
  for (const char* query : {"transferId=t-1&deviceId=device-a&fileSize=10&chunkSize=0",
                            "transferId=t-1&deviceId=device-a&fileSize=0&chunkSize=0",
                            "transferId=t-1&deviceId=device-a&fileSize=10&chunkSize=4&chunkCount=2",
                            "transferId=t-1&deviceId=device-a&fileSize=10&chunkSize=99999999"}) {
    EXPECT_EQ(code_of(ask(offset(upload, query))), "PROTO_BAD_REQUEST") << query;
  }
  Upload unbound = upload;
  unbound.sender = "device-b";
  EXPECT_EQ(code_of(ask(offset(unbound))), "AUTH_NOT_BOUND");
  // A refused query must not create a folder for the sender it names.
  EXPECT_FALSE(fs::exists(folder("device-b")));
}

TEST_F(IncomingFilesTest, CancelledTransfersAreRefusedButStillAnswerTheOffsetQuery) {
  Upload upload;
  send(chunk(upload, 0));
  file_transfer::cancel_transfer("t-1");
  Upload unbound = upload;
  unbound.sender = "device-b";
  // The cancel is tested before the sender: device-b is not bound, yet it hears that the transfer
  // is cancelled and not AUTH_NOT_BOUND.
  EXPECT_EQ(send(chunk(unbound, 1)), error_json("TRANSFER_CANCELLED", "Transfer is cancelled"));
  EXPECT_EQ(code_of(end(finish(upload))), "TRANSFER_CANCELLED");
  // Cancelling through the registry marks the id but does not remove the staging, so chunk 0 is
  // still listed.
  EXPECT_EQ(ask(offset(upload))["receivedChunks"], Json({0}));
}

TEST_F(IncomingFilesTest, ACancelActsOnlyFromTheTransfersPeer) {
  Upload upload;
  upload.transfer = "t-cancel";
  send(chunk(upload, 0));
  (void)events_named("transfer-progress");
  const auto cancel = [&](std::string target, std::string body, std::string peer) {
    return answer(handle_file_cancel(
        service, make("POST", "/api/v1/files/cancel" + target, "", std::move(body), peer)));
  };
  const Json ok{{"success", true}};
  // The reply is the same success whether or not the cancel took effect, so the effect has to be
  // read from the registry, the folder and the events.
  EXPECT_EQ(cancel("?transferId=t-cancel", "", "10.0.0.99"), ok);
  // A transferId in the query counts even when it is empty, and the body is then not consulted.
  // The id in the body is used when the parameter is absent, as in the later call.
  EXPECT_EQ(cancel("?transferId=", R"({"transferId":"t-cancel"})", "10.0.0.2"), ok);
  EXPECT_FALSE(file_transfer::is_transfer_cancelled("t-cancel"));
  EXPECT_TRUE(fs::exists(paths(upload).chunks_dir));
  // The first chunk's progress event was taken out above, so anything found here would come from
  // the two cancels without effect.
  EXPECT_FALSE(anything_emitted());

  EXPECT_EQ(cancel("", R"({"transferId":"t-cancel"})", "10.0.0.2"), ok);
  EXPECT_TRUE(file_transfer::is_transfer_cancelled("t-cancel"));
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
  const auto cancelled = next_event("transfer-progress", 1s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->payload["status"], "cancelled");
  // This came through the route from the other device; a cancel that did not is reported with
  // false.
  EXPECT_EQ(cancelled->payload["cancelledByPeer"], true);
}

TEST_F(IncomingFilesTest, AChunkAfterItsTransferEndedStagesNothing) {
  Upload upload;
  send_all(upload);
  EXPECT_EQ(json_bool(end(finish(upload)), "success"), true);
  // A retry of chunk 1 that was still in flight.
  EXPECT_EQ(code_of(send(chunk(upload, 1))), "TRANSFER_CANCELLED");
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));

  // A chunk that passed the route's cancel test before the cancel came.
  upload.transfer = "t-2";
  file_transfer::cancel_transfer("t-2");
  const UploadMeta meta{upload.transfer, upload.name, upload.sender,
                        {upload.bytes.size(), upload.chunk_size, upload.count()}};
  // Called directly, past the route's own test, so the check inside the staging step is the one
  // that has to refuse.
  const Status staged = stage_chunk(*service.incoming, paths(upload), meta,
                                    {0, upload.piece(0), digest_of(upload.piece(0)), upload.peer});
  EXPECT_EQ(staged ? "" : staged.error(), kStagingEnded);
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
}

// The order of what happened is recorded, so a second writer that got in early shows as such
// whenever its thread ran; it is given time to try once it is known to be about to claim.
TEST_F(IncomingFilesTest, OneWriterPerChunkIndex) {
  IncomingTransfer transfer("t-1", paths(Upload()).chunks_dir);
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto note = [&](std::string step) {
    const std::lock_guard lock(order_mutex);
    order.push_back(std::move(step));
  };
  std::atomic<bool> about_to_claim = false;
  // Declared after everything its thread uses, so that on an early exit it is joined before those
  // are destroyed.
  std::jthread second;
  {
    // Held until the end of the block. The second thread can get index 3 only when this claim is
    // destroyed.
    const auto first = transfer.claim_chunk(3);
    // If a claim locked the whole transfer, this line would wait for the one above and the test
    // would hang.
    const auto other_index = transfer.claim_chunk(4);  // another index is free
    second = std::jthread([&] {
      about_to_claim = true;
      const auto claim = transfer.claim_chunk(3);
      note("second claimed");
    });
    while (!about_to_claim) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    // Noted while the claim is still held. Noting it after the block would let the waiting writer
    // get its entry in first.
    note("first released");
  }
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first released", "second claimed"}))
      << "the same index waits for its writer";
}

// The staging can go while a chunk is written into it (its folder removed, the transfer not
// ended): the chunk is written again, whole, into the staging opened afresh.
TEST_F(IncomingFilesTest, AChunkWhoseStagingWentMeanwhileLandsWholeInTheNewOne) {
  Upload upload;
  const UploadMeta meta{upload.transfer, upload.name, upload.sender,
                        {upload.bytes.size(), upload.chunk_size, upload.count()}};
  send(chunk(upload, 0));
  ASSERT_TRUE(fs::exists(paths(upload).chunks_dir));
  // The transfer in memory is not told, so it still counts on a folder that holds chunk 0.
  fs::remove_all(paths(upload).chunks_dir);
  const Status staged = stage_chunk(*service.incoming, paths(upload), meta,
                                    {1, upload.piece(1), digest_of(upload.piece(1)), upload.peer});
  ASSERT_TRUE(staged) << staged.error();
  const std::string stored =
      testing::file_bytes(staging_file_path(paths(upload).chunks_dir));
  // Staged chunks share one file, each at its index times the chunk size. Chunk 1 must lie at
  // bytes 4 to 7 even though chunk 0 is no longer there.
  EXPECT_EQ(stored.substr(upload.chunk_size, upload.chunk_size), upload.piece(1));
  EXPECT_EQ(staged_chunk_digest(paths(upload).chunks_dir, 1), digest_of(upload.piece(1)));
}

// Writers hand their chunks in whatever order their requests finish; the runs they complete are
// hashed in order on another thread.
TEST_F(IncomingFilesTest, ChunksFromConcurrentWritersMakeTheWholeFileDigest) {
  constexpr std::uint64_t kChunks = 96;
  std::vector<std::string> chunks;
  std::string whole;
  for (std::uint64_t index = 0; index < kChunks; ++index) {
    // The lengths run from 4096 to 4191 and neighbouring letters differ, so a swapped, missing or
    // repeated chunk changes the digest.
    chunks.push_back(std::string(4096 + index, static_cast<char>('a' + index % 26)));
    whole += chunks.back();
  }
  // A single writer gives a fixed order with each pair reversed; four writers add real overlap.
  for (const int writers : {1, 4}) {
    const auto transfer = std::make_shared<IncomingTransfer>("t-1", paths(Upload()).chunks_dir);
    std::atomic<std::uint64_t> next_claim = 0;
    {
      // Joined at the end of the block, so every chunk has been handed in before the digest is
      // taken.
      std::vector<std::jthread> threads;
      for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&] {
          // Pairs swapped (1, 0, 3, 2, ...), so that runs form and wait for their first chunk.
          for (std::uint64_t n; (n = next_claim++) < kChunks;) {
            // Flips the lowest bit, so 0 gives 1 and 1 gives 0. As kChunks is even, each index
            // comes up exactly once and stays in range; an odd count would reach past the end.
            const std::uint64_t index = n ^ 1U;
            transfer->digest_chunk(index, chunks[index]);
          }
        });
      }
    }
    EXPECT_EQ(transfer->take_digest(kChunks), sha256_hex(as_bytes(whole))) << writers << " writers";
  }
}

// Chunks that come faster than they are hashed wait for room rather than make the finish read the
// whole file again: more than the budget arrives, in order, and the digest still holds it all.
TEST_F(IncomingFilesTest, ChunksBeyondTheDigestBudgetWaitForTheHashing) {
  constexpr std::uint64_t kChunks = 24;
  constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;
  // The chunks make 96 MiB together. Should the budget be raised to that or more, the wait would
  // no longer be tested, and the build fails here instead.
  static_assert(kChunks * kChunkBytes > kMaxPendingBytesPerTransfer);
  std::vector<std::string> chunks;
  Sha256 whole;
  for (std::uint64_t index = 0; index < kChunks; ++index) {
    chunks.push_back(std::string(kChunkBytes, static_cast<char>('a' + index)));
    // Hashed now, because the chunks are moved away when they are handed in.
    whole.update(as_bytes(chunks.back()));
  }
  const auto transfer = std::make_shared<IncomingTransfer>("t-1", paths(Upload()).chunks_dir);
  // As a sender has them: at most four chunks on their way at once, each index only after the one
  // four before it has been handed in.
  std::atomic<std::uint64_t> next = 0;
  // In C++20 a default-constructed std::atomic is value-initialised, so every flag starts as
  // false. The vector gets its full size here, as atomics can be neither copied nor moved.
  std::vector<std::atomic<bool>> handed(kChunks);
  {
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer) {
      writers.emplace_back([&] {
        // Handed over without a copy: far faster than the hashing.
        for (std::uint64_t index; (index = next++) < kChunks;) {
          while (index >= 4 && !handed[index - 4]) std::this_thread::yield();
          // Each index is claimed by one writer, so no other thread touches the moved string.
          transfer->digest_chunk(index, std::move(chunks[index]));
          // Set after digest_chunk has returned, so a chunk that is waiting for room also holds
          // back the one four places on.
          handed[index] = true;
        }
      });
    }
  }
  EXPECT_EQ(transfer->take_digest(kChunks), to_hex(whole.finish()));
}

TEST_F(IncomingFilesTest, ACancelAfterAReceiverRestartRemovesTheStaging) {
  Upload upload;
  upload.transfer = "t-cancel";
  send(chunk(upload, 0));
  // What a new process knows: no transfers, no progress.
  service.incoming = std::make_shared<IncomingTransfers>();
  (void)RECEIVE_PROGRESS.with([](ReceiveProgressMap& entries) { entries.erase("t-cancel"); });
  (void)events_named("transfer-progress");
  // The id goes in the body, with no query, as the route otherwise would not look at it.
  const auto cancel = [&](std::string peer) {
    return answer(handle_file_cancel(
        service, make("POST", "/api/v1/files/cancel", "", R"({"transferId":"t-cancel"})", peer)));
  };
  // With nothing in memory, the address to compare with must come from what the staging recorded
  // on disk.
  cancel("10.0.0.99");
  EXPECT_TRUE(fs::exists(paths(upload).chunks_dir)) << "only the recorded sender may cancel";
  cancel(upload.peer);
  EXPECT_TRUE(file_transfer::is_transfer_cancelled("t-cancel"));
  EXPECT_FALSE(fs::exists(paths(upload).chunks_dir));
}

TEST_F(IncomingFilesTest, ArrivingBytesShowAtMost99Percent) {
  update_receive_progress(&shell, "t-p", "a.bin", 1000, "device-a", 500);
  EXPECT_FALSE(anything_emitted());  // the first event comes 100 ms after the first bytes
  std::this_thread::sleep_for(110ms);
  // Later calls add to the count: 500 + 499 = 999 bytes. The pause before it lets this call be the
  // one that reports.
  update_receive_progress(&shell, "t-p", "a.bin", 1000, "device-a", 499);
  const auto event = next_event("transfer-progress", 1s);
  ASSERT_TRUE(event);
  // 99.9 percent is rounded down, so bytes still arriving do not look like a finished file.
  EXPECT_EQ(event->payload["progress"], 99);
  EXPECT_EQ(event->payload["transferred"], 999);
  EXPECT_EQ(event->payload["status"], "transferring");
  // A cancel ends the entry and reports what it knew.
  cleanup_cancelled_transfer(service, "t-p", false);
  const auto cancelled = next_event("transfer-progress", 1s);
  ASSERT_TRUE(cancelled);
  // The call names just the id, so the file name and total must come from the progress entry.
  EXPECT_EQ(cancelled->payload["fileName"], "a.bin");
  EXPECT_EQ(cancelled->payload["total"], 1000);
  // The false given to the cleanup comes back here and marks a cancel that is not the peer's.
  EXPECT_EQ(cancelled->payload["cancelledByPeer"], false);
}

TEST_F(IncomingFilesTest, AChunkCancelledWhileItArrivesIsAnsweredOverTheWire) {
  // This hook asks the process-wide set, which is how the cancel_transfer below reaches a body
  // that is being read.
  service.chunk_hooks.is_cancelled = [](std::string_view id) {
    return file_transfer::is_transfer_cancelled(id);
  };
  ListenerOptions options;
  // Port 0 has the system pick a free one, which is asked for afterwards.
  options.port = 0;
  RunningListener listener(service, options);
  ASSERT_NE(listener.port(), 0);
  Upload upload;
  upload.transfer = "t-2";
  upload.chunk_size = 1024 * 1024;
  upload.bytes = std::string(upload.chunk_size, 'z');
  const HttpRequest request = chunk(upload, 0);
  // The length is added by hand, since the helpers leave it out of the requests they pass to the
  // handlers directly.
  std::string head = "POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: " +
                     std::to_string(request.body.size()) + "\r\n";
  for (const auto& [name, value] : request.headers)
    head += name + ": " + value + "\r\n";
  head += "\r\n";
  os::Socket socket = connect_to(listener.port());
  // Of the 1 MiB body 1000 bytes go out, so the service has to wait for the rest while the cancel
  // arrives.
  ASSERT_TRUE(socket.send_all(head + request.body.substr(0, 1000)));
  // The body holds its share of the budget once the service has read the head and reads the body:
  // the cancel comes while the chunk arrives, however slow the machine.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (transport::BodyBudget::process().in_use() < request.body.size()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the service never began the body";
    std::this_thread::sleep_for(1ms);
  }
  file_transfer::cancel_transfer("t-2");
  // The rest goes out all the same, as this sender learns of the cancel from the reply it reads
  // after its whole body.
  ASSERT_TRUE(socket.send_all(std::string_view(request.body).substr(1000)));
  const std::string reply = read_to_end(socket);
  // 410 is the status that the code table gives for TRANSFER_CANCELLED.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 410 ")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("TRANSFER_CANCELLED"), std::string::npos);
  EXPECT_TRUE(listener.stop());
}

}  // namespace
}  // namespace ombrelin::http
