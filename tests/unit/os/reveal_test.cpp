// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/desktop_files.h"
#include "os/process.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {
namespace fs = std::filesystem;

// A private session bus whose only service is the fake file manager, started on demand as a
// desktop's bus starts the real one.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const fs::path& dir) : socket_(dir / "bus") {
    fs::create_directories(dir / "services");
    std::ofstream(dir / "services" / "org.freedesktop.FileManager1.service")
        << "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" << OMBRELIN_FAKE_FILE_MANAGER
        << " " << (dir / "shown.txt").string() << "\n";
    std::ofstream(dir / "session.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
        << "</listen><servicedir>" << (dir / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    auto started = ChildProcess::spawn(
        {"dbus-daemon", "--nofork", "--config-file=" + (dir / "session.conf").string()});
    if (started) daemon_.emplace(std::move(*started));
  }

  bool running() const { return daemon_.has_value(); }
  std::string address() const { return "unix:path=" + socket_.string(); }
  const fs::path& socket() const { return socket_; }

 private:
  fs::path socket_;
  std::optional<ChildProcess> daemon_;
};

TEST(Reveal, TheBusStartsTheFileManagerThatShowsTheFileSelected) {
  testing::TempDir dir;
  PrivateSessionBus bus(dir.path());
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
  for (int i = 0; i < 500 && !fs::exists(bus.socket()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(bus.socket()));
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());

  const fs::path file = dir / "a received photo.jpg";
  std::ofstream(file) << "jpeg";
  // No file manager runs yet: the bus must be allowed to start one. Without a PATH the folder
  // cannot be opened instead, so only the file manager can make this succeed.
  fs::create_directories(dir / "no-programs");
  testing::ScopedEnv path("PATH", (dir / "no-programs").string());
  const Status revealed = reveal_in_folder(file);
  ASSERT_TRUE(revealed) << revealed.error();
  std::ifstream shown(dir / "shown.txt");
  std::stringstream uris;
  uris << shown.rdbuf();
  EXPECT_EQ(uris.str(), "file://" + dir.path().string() + "/a%20received%20photo.jpg\n");
}

}  // namespace
}  // namespace ombrelin::os
