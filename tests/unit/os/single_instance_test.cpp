// SPDX-License-Identifier: MIT
#include "os/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "os/socket.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects the launches a guard hands over.
class Launches {
 public:
  SingleInstance::Handler handler() {
    return [this](LaunchDetails launch) {
      // The lock covers the list because the handler can run on another thread than the test that
      // waits in next.
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      arrived_.notify_all();
    };
  }
  // Takes the oldest launch. The condition is checked before waiting, so one that arrived earlier
  // is returned at once, and a wake-up without a launch goes back to waiting. No value means the
  // timeout passed.
  std::optional<LaunchDetails> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !launches_.empty(); })) return std::nullopt;
    LaunchDetails launch = std::move(launches_.front());
    launches_.erase(launches_.begin());
    return launch;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<LaunchDetails> launches_;
};

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
  testing::TempDir dir;
  const LaunchDetails first_launch{{"ombrelin"}, "/"};
  // The result has two levels: an error when the claim failed, and otherwise a guard that is empty
  // when another instance already holds it.
  auto first = SingleInstance::claim(dir / "data", first_launch);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first) << "the first launch holds the guard";
  EXPECT_EQ(fs::status(dir / "data" / "instance.sock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  Launches launches;
  ASSERT_TRUE((*first)->serve(launches.handler()));

  // The arguments include a space, an empty string, an option and non-ASCII text, so a hand-over
  // that split, dropped or re-encoded any of them would show.
  const LaunchDetails later{{"ombrelin", "file one.txt", "", "--minimized", "文件.txt"}, "/tmp/x"};
  auto second = SingleInstance::claim(dir / "data", later);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "a later launch only hands over";
  const auto received = launches.next();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, later.args);
  EXPECT_EQ(received->cwd, later.cwd);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
  testing::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {{"ombrelin"}, "/"});
  ASSERT_TRUE(first && *first);
  Launches launches;
  ASSERT_TRUE((*first)->serve(launches.handler()));
  // In turn: no JSON at all, args as a string, args holding a number, and a message without cwd.
  for (const std::string message :
       {"not json", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    auto socket = connect_unix(dir / "instance.sock");
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send_all(message));
  }
  // The result is true here because handing over succeeded; the guard inside is not looked at.
  ASSERT_TRUE(SingleInstance::claim(dir.path(), {{"ombrelin", "ok"}, "/"}));
  const auto received = launches.next();
  ASSERT_TRUE(received);
  // Launches come out in order of arrival, so a garbage message taken as a launch earlier would be
  // returned here instead of this one.
  EXPECT_EQ(received->args, (std::vector<std::string>{"ombrelin", "ok"}));
}

TEST(SingleInstance, ASocketFileLeftByAnEndedInstanceIsReplaced) {
  testing::TempDir dir;
  // A plain file stands in the socket's place, with no process listening behind it.
  std::ofstream(dir / "instance.sock") << "stale";
  {
    auto first = SingleInstance::claim(dir.path(), {{"ombrelin"}, "/"});
    // The error may be read only when the claim failed, hence the choice in the message.
    ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  }
  EXPECT_FALSE(fs::exists(dir / "instance.sock")) << "the guard removes its socket";
  // The block above has ended and its guard is destroyed, so the same process can claim the folder
  // again.
  auto again = SingleInstance::claim(dir.path(), {{"ombrelin"}, "/"});
  ASSERT_TRUE(again && *again) << "the guard is free again once its holder is gone";
}

}  // namespace
}  // namespace ombrelin::os
