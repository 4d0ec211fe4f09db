// SPDX-License-Identifier: MIT
#include "lab/instance.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db/connection.h"
#include "db/schema.h"

namespace ombrelin::lab {
namespace fs = std::filesystem;
namespace {

// Pause between two probes in the waits for the bridge and for the peer service.
constexpr auto kPollInterval = 50ms;
// Bounds two waits: how long stop() gives the program before SIGKILL, and how long launch_again()
// lets a later launch run before reporting failure.
constexpr auto kStopPatience = 10s;

}  // namespace

// The bridge path is built from the member home_, since the parameter has been moved from by then.
// This relies on home_ being declared before bridge_ in the class.
Instance::Instance(LabHost host, fs::path home)
    : host_(std::move(host)),
      home_(std::move(home)),
      bridge_(home_ / ".local/share/org.ombrelin.app/bridge.sock") {
  fs::create_directories(home_);
}

Instance::~Instance() {
  if (running()) stop();
}

fs::path Instance::data_dir() const {
  return home_ / ".local/share/org.ombrelin.app";
}

std::string Instance::page_server_url() const {
  std::string url;
  // Up to 100 reads with 99 pauses of 50 ms, so about five seconds at most. The file is opened
  // afresh each time, so one that appears late is still found.
  for (int tries = 0; tries < 100 && !url.starts_with("http://"); ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::getline(std::ifstream(data_dir() / "page-server.url"), url);
  }
  // The last line read may be something other than an address, and callers are to see "" then.
  return url.starts_with("http://") ? url : "";
}

std::string Instance::output() const {
  std::ifstream log(home_ / "ombrelin.log");
  std::ostringstream text;
  text << log.rdbuf();
  return text.str();
}

// "ip netns exec" replaces itself with the program, so the spawned process id is the program's
// own, and pid() and stop() act on it directly.
std::vector<std::string> Instance::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ip", "netns", "exec", host_.netns, OMBRELIN_BINARY};
  if (!display_) argv.emplace_back("--headless");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

os::SpawnOptions Instance::spawn_options() const {
  os::SpawnOptions options;
  options.environment = {{"HOME", home_.string()},
                         {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                         {"XDG_DOCUMENTS_DIR", std::nullopt},
                         {"USERPROFILE", std::nullopt}};
  options.log_file = home_ / "ombrelin.log";
  // Holds no value while the instance is headless; use_display() gives it one.
  options.environment.emplace_back("DISPLAY", display_);
  for (const auto& [name, value] : extra_environment_)
    options.environment.emplace_back(name, value);
  return options;
}

Status Instance::seed(const std::function<Status(db::Connection&)>& write) {
  auto db = db::open_private_database(database());
  if (!db) return db.failure();
  // The schema has to exist before `write` runs, as its statements need the tables.
  if (auto schema = db::init_schema(*db); !schema) return schema;
  return write(*db);
}

void Instance::use_display(std::string display,
                           std::vector<std::pair<std::string, std::string>> environment) {
  // Read only when a command is built, so a program that is already running keeps its old display
  // and environment.
  display_ = std::move(display);
  extra_environment_ = std::move(environment);
}

Status Instance::start(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  if (running()) return fail("already running");
  auto spawned = os::ChildProcess::spawn(command(args), spawn_options());
  if (!spawned) return spawned.failure();
  // Replaces a process that has ended. It is stored before the wait, so after a failed wait stop()
  // and the destructor can still end the program.
  process_.emplace(std::move(*spawned));
  return wait_until_serving(timeout);
}

Status Instance::wait_until_serving(std::chrono::milliseconds timeout) {
  if (!process_) return fail("not started");
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    // Checked ahead of the bridge, so a program that dies at startup is reported at once with its
    // exit code and log instead of after the full timeout.
    if (auto ended = process_->wait_for(0ms)) {
      return fail("the program ended with " + std::to_string(*ended) + ":\n" + output());
    }
    if (bridge_.windows()) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return fail("the bridge did not answer in time:\n" + output());
}

Status Instance::wait_until_peer_service_answers(std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    Result<HttpResponse> beat = fail("not sent");
    // The request must leave from the host's own namespace. Failing to enter it ends the wait at
    // once, while an unanswered heartbeat or a status other than 200 is tried again.
    if (auto ran = run_on(host_, [&] { beat = peer_get(host_.ip, kPeerPort, "/api/v1/heartbeat"); });
        !ran) {
      return ran;
    }
    if (beat && beat->status == 200) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return fail("the peer service did not answer in time:\n" + output());
}

Result<int> Instance::launch_again(const std::vector<std::string>& args, const fs::path& cwd) {
  os::SpawnOptions options = spawn_options();
  options.working_dir = cwd;
  // Kept in a local, so process_ still refers to the first program.
  auto launched = os::ChildProcess::spawn(command(args), options);
  if (!launched) return launched.failure();
  if (auto ended = launched->wait_for(kStopPatience)) return *ended;
  return fail("the later launch did not end");
}

namespace {

// The processor time of this process's children that have been waited for: the run's own cost,
// however busy the machine is.
std::chrono::milliseconds children_processor_time() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Each time is cut to whole milliseconds: 1 s and 250900 µs give 1250.
  const auto millis = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
  return std::chrono::milliseconds(millis(usage.ru_utime) + millis(usage.ru_stime));
}

}  // namespace

Result<Instance::Ended> Instance::run_to_end(const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {OMBRELIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  os::SpawnOptions options = spawn_options();
  options.capture_output = true;
  // A child started from a thread inside the namespace is born there.
  Result<os::ChildProcess> launched = fail("not started");
  // The system's figure is a running total over all children waited for, so the run's cost is the
  // difference. Another child waited for in between would be counted too.
  const auto before = children_processor_time();
  const Status entered = run_on(host_, [&] { launched = os::ChildProcess::spawn(argv, options); });
  if (!entered) return entered.failure();
  if (!launched) return launched.failure();
  const auto ended = launched->wait_for(timeout);
  if (!ended) return fail("the program was still running after " + std::to_string(timeout.count()) + " ms");
  return Ended{*ended, launched->read_output(), children_processor_time() - before};
}

std::optional<int> Instance::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  return process_->wait_for(timeout);
}

bool Instance::running() {
  // process_ stays set after the program ends, so having a value is not enough; a wait of zero
  // asks without blocking.
  return process_ && !process_->wait_for(0ms);
}

int Instance::stop(os::StopSignal signal) {
  if (!process_) return -1;
  process_->send(signal);
  if (auto ended = process_->wait_for(kStopPatience)) return *ended;
  process_->send(os::StopSignal::kill);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit.
  return process_->wait();
}

std::string Instance::stored(std::string_view sql) const {
  auto db = db::Connection::open(database());
  if (!db) return "<error: " + db.error() + ">";
  auto stmt = db->prepare(sql);
  if (!stmt) return "<error: " + stmt.error() + ">";
  auto row = stmt->step();
  if (!row) return "<error: " + row.error() + ">";
  // Two levels: a failed step was handled above, and a false value here means the query ran but
  // gave no row.
  return *row ? stmt->text(0) : "<none>";
}

}  // namespace ombrelin::lab
