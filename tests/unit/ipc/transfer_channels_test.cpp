// SPDX-License-Identifier: MIT
#include "ipc/transfer_channels.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/settings.h"
#include "file_transfer/transfer_registry.h"
#include "unit/file_transfer/fake_receiver.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

using testing::FakeReceiver;
using testing::http_reply;
using testing::ReceivedRequest;

class TransferChannels : public testing::ChannelTest {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is handed out. Binary mode keeps the bytes exactly as given.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Asks the database for the folder, so files made by a test land where the channels will look.
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty path comes back.
  std::filesystem::path storage() {
    auto folder = state->db.with([](db::Connection& db) { return db::storage_dir(db); });
    EXPECT_TRUE(folder);
    return folder ? *folder : std::filesystem::path();
  }
};

TEST(TransferPort, WholeNumbersInRangeElseTheServicePort) {
  // The first half is Json so that wrong types can sit beside numbers. Both ends of the range, 0
  // and 65535, pass through unchanged; 65536, a negative, a fraction, text that looks like a port
  // and null all give 38888.
  const std::vector<std::pair<Json, std::uint16_t>> cases = {
      {8080, 8080}, {0, 0},       {65535, 65535}, {65536, 38888},
      {-1, 38888},  {1.5, 38888}, {"80", 38888},  {nullptr, 38888}};
  for (const auto& [given, port] : cases)
    EXPECT_EQ(transfer_port(given), port) << given;
}

TEST_F(TransferChannels, SendFileWithAMissingPathFailsWithoutAnEvent) {
  // The missing file settles the answer, so nothing needs to listen on port 1.
  EXPECT_EQ(reply("send-file", {"127.0.0.1", 1, (dir / "absent").string()}),
            (Json{{"success", false}, {"error", "File not found"}}));
  // The wait is for something that should not come, so it is kept short: its full length is spent
  // on a passing run.
  EXPECT_FALSE(next_event(file_transfer::kTransferProgressEvent, std::chrono::milliseconds(50)));
}

TEST_F(TransferChannels, SendFilesReportsEachPathInOrder) {
  FakeReceiver receiver;
  const std::string sent = write_file("b.txt", "hello");
  // Mixes a missing file, a real one and an entry that is not text, with an id list shorter than
  // the path list.
  const Json answer = reply(
      "send-files", {"127.0.0.1", receiver.port(),
                     Json::array({(dir / "absent").string(), sent, 7}), Json::array({"id-a"})});
  // One file sent out of three is enough for overall success; failures show up in their own
  // results.
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["unbound"], false);
  const Json& results = answer["results"];
  // Stops the test here on a wrong size, since the indexing below relies on three results.
  ASSERT_EQ(results.size(), 3u);
  // The missing file gets no transfer id, even though "id-a" stands at the same position in the id
  // list.
  EXPECT_EQ(results[0]["transferId"], nullptr);
  EXPECT_EQ(results[0]["error"], "File not found");
  EXPECT_EQ(results[1]["success"], true);
  EXPECT_EQ(results[1]["error"], nullptr);
  // No id was supplied for the second path, so one is generated with this prefix.
  EXPECT_TRUE(results[1]["transferId"].get<std::string>().starts_with("transfer-"));
  // The number 7 keeps its place in the results with an empty path, so results still line up with
  // the input by index.
  EXPECT_EQ(results[2]["path"], "");
  EXPECT_EQ(receiver.assembled(), "hello");
}

TEST_F(TransferChannels, EmptyListsGiveEmptyResults) {
  // The list is left out here and is text in the next call; both count as an empty list. With
  // nothing sent, success is false, and the face-to-face answer has no "unbound" key at all.
  EXPECT_EQ(reply("send-files", {"127.0.0.1", 1}),
            (Json{{"success", false}, {"unbound", false}, {"results", Json::array()}}));
  EXPECT_EQ(reply("send-f2f-files", {"127.0.0.1", 1, "not a list"}),
            (Json{{"success", false}, {"results", Json::array()}}));
}

TEST_F(TransferChannels, AReceiverThatDoesNotKnowUsMakesTheReplyUnbound) {
  // Answers every request with the same refusal, whatever its path, so no file can get through.
  FakeReceiver receiver([](const ReceivedRequest&) {
    return std::optional(http_reply(403, Json{{"code", "AUTH_NOT_BOUND"}, {"success", false}}));
  });
  const std::string file = write_file("c.txt", "x");
  // The same file is listed twice so the second result can be checked too: it carries the
  // receiver's code as its error, just as the overall answer turns unbound.
  const Json answer =
      reply("send-files", {"127.0.0.1", receiver.port(), Json::array({file, file})});
  EXPECT_EQ(answer["unbound"], true);
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["results"][1]["error"], "AUTH_NOT_BOUND");
}

TEST_F(TransferChannels, FaceToFaceFilesCarryTheTokenAndGoInPlain) {
  FakeReceiver receiver;
  const std::string file = write_file("d.txt", "face");
  // The empty id list holds the fourth position, because the token is read from the fifth.
  const Json answer = reply("send-f2f-files", {"127.0.0.1", receiver.port(), Json::array({file}),
                                               Json::array(), "tok-1"});
  EXPECT_EQ(answer["success"], true);
  EXPECT_FALSE(answer.contains("unbound"));
  for (const auto& request : receiver.requests()) {
    // Cancel requests are exempt from the header checks below.
    if (request.path() == "/api/v1/files/cancel") continue;
    EXPECT_EQ(request.header("x-f2f-token"), "tok-1") << request.target;
    // An empty value here means the request does not announce encrypted content.
    EXPECT_EQ(request.header("x-e2e-encrypted"), "");
  }
}

TEST_F(TransferChannels, PauseResumeAndCancelAlwaysSucceed) {
  const Json ok = {{"success", true}};
  EXPECT_EQ(reply("pause-transfer", {"steer-1"}), ok);
  EXPECT_TRUE(file_transfer::is_transfer_paused("steer-1"));
  EXPECT_EQ(reply("resume-transfer", {"steer-1"}), ok);
  EXPECT_FALSE(file_transfer::is_transfer_paused("steer-1"));
  // An empty id is answered like any other.
  EXPECT_EQ(reply("pause-transfer", {""}), ok);
  EXPECT_EQ(reply("cancel-transfer", {"steer-1"}), ok);
  EXPECT_TRUE(file_transfer::is_transfer_cancelled("steer-1"));
  // No transfer with this id was ever started, yet cancelling still reports it to the window,
  // marked as cancelled from this side and not by the peer.
  const auto event = next_event(file_transfer::kTransferProgressEvent);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["status"], "cancelled");
  EXPECT_EQ(event->payload["cancelledByPeer"], false);
  EXPECT_EQ(event->payload["id"], "steer-1");
  // The mark is looked up by id alone, with no fixture state involved, so it would outlive this
  // test if it were not removed.
  file_transfer::remove_transfer_id(file_transfer::TransferSet::cancelled, "steer-1");
}

TEST_F(TransferChannels, DeleteDeviceFilesRemovesWhatWasReceivedFromItAndItsEmptyStaging) {
  const auto root = storage();
  // The device id used below, "a:b/c", becomes the folder name "a_b_c": the colon and the slash
  // are each replaced by an underscore. The ".parts" folder stays empty.
  std::filesystem::create_directories(root / "a_b_c" / ".parts");
  std::ofstream(root / "a_b_c" / "photo.jpg") << "from the peer";
  std::filesystem::create_directories(root / "other");
  std::ofstream(root / "other" / "x.txt") << "from another peer";
  const Json ok = {{"success", true}};
  // This record links the photo to the device. The file under "other" gets none, so it has to
  // survive.
  EXPECT_EQ(reply("db:transfers:add", {Json{{"id", "t1"},
                                           {"deviceId", "a:b/c"},
                                           {"direction", "receive"},
                                           {"name", "photo.jpg"},
                                           {"filePath", (root / "a_b_c" / "photo.jpg").string()}}}),
            nullptr);
  EXPECT_EQ(reply("delete-device-files", {"a:b/c"}), ok);
  EXPECT_FALSE(std::filesystem::exists(root / "a_b_c" / "photo.jpg"));
  // No record names the staging folder; it goes because it is empty.
  EXPECT_FALSE(std::filesystem::exists(root / "a_b_c" / ".parts"));
  EXPECT_TRUE(std::filesystem::exists(root / "other" / "x.txt"));
  // Used as folder names, ".." would lead out of the storage folder and "" would mean the storage
  // folder itself. These ids, and one that is not text, still get a success answer but must delete
  // nothing.
  for (const Json& id : {Json(".."), Json(". ."), Json(""), Json(5)}) {
    EXPECT_EQ(reply("delete-device-files", {id}), ok) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(root / "other" / "x.txt"));
}

// The peer chose its own id: with the storage folder set to the home folder, a peer named
// "Documents" must not take the user's Documents with it.
TEST_F(TransferChannels, DeleteDeviceFilesNeverRemovesAFolderByItsNameAlone) {
  const auto home = dir / "home";
  std::filesystem::create_directories(home / "Documents" / "taxes");
  std::ofstream(home / "Documents" / "taxes" / "2025.pdf") << "mine";
  std::ofstream(home / "Documents" / "from-peer.txt") << "theirs";
  std::ofstream(home / "notes.txt") << "mine too";
  // Has to succeed before anything is recorded or deleted, since the rest of the test depends on
  // this folder being the storage folder.
  ASSERT_EQ(reply("set-storage-path", {home.string()}), (Json{{"success", true}}));
  // This file is known through a chat message and not a transfer record, so the test also shows
  // that chat records lead to deletion.
  EXPECT_EQ(reply("db:chat:addMessage", {Json{{"id", "m1"},
                                              {"type", "file"},
                                              {"deviceId", "Documents"},
                                              {"direction", "receive"},
                                              {"filePath", (home / "Documents" / "from-peer.txt").string()},
                                              {"fileName", "from-peer.txt"},
                                              {"timestamp", 1}}}),
            nullptr);
  // A record that names a file outside the storage folder is not followed there.
  EXPECT_EQ(reply("db:transfers:add", {Json{{"id", "t2"},
                                           {"deviceId", "Documents"},
                                           {"direction", "receive"},
                                           {"filePath", (dir / "outside.txt").string()}}}),
            nullptr);
  // The file must exist before the delete call, or the check that it survived would prove nothing.
  std::ofstream(dir / "outside.txt") << "not in storage";
  EXPECT_EQ(reply("delete-device-files", {"Documents"}), (Json{{"success", true}}));
  EXPECT_FALSE(std::filesystem::exists(home / "Documents" / "from-peer.txt"));
  // Shares the folder with the deleted file but has no record, so it stays.
  EXPECT_TRUE(std::filesystem::exists(home / "Documents" / "taxes" / "2025.pdf"));
  EXPECT_TRUE(std::filesystem::exists(home / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.txt"));
  // An id with neither records nor a folder still succeeds.
  EXPECT_EQ(reply("delete-device-files", {".config"}), (Json{{"success", true}}));

  // A folder of the user's that held only what came from the peer, or nothing at all, stays.
  std::filesystem::remove_all(home / "Documents" / "taxes");
  std::filesystem::create_directories(home / "Music");
  // "Documents" is empty by now: the peer's file went in the first call and "taxes" was just
  // removed. Unlike the staging folder, an empty device folder is left in place.
  EXPECT_EQ(reply("delete-device-files", {"Documents"}), (Json{{"success", true}}));
  EXPECT_EQ(reply("delete-device-files", {"Music"}), (Json{{"success", true}}));
  EXPECT_TRUE(std::filesystem::is_directory(home / "Documents"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "Music"));
}

}  // namespace
}  // namespace ombrelin::ipc
