// SPDX-License-Identifier: MIT
#include "app/usage_report.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/build_config.h"
#include "db/connection.h"
#include "db/schema.h"
#include "db/settings.h"
#include "os/socket.h"
#include "state/log.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A statistics service on 127.0.0.1 that answers every request with one status and remembers
// the request lines.
class LoopbackService {
 public:
  explicit LoopbackService(int status) : status_(status) {
    // Port 0 lets the system pick a free port, which base() reads back, so tests running side by
    // side do not collide.
    auto bound = os::Listener::bind_tcp("127.0.0.1", 0, {});
    EXPECT_TRUE(bound) << bound.error();
    listener_.emplace(std::move(*bound));
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackService() {
    // The order matters: the flag is up before shutdown ends a waiting accept(), and a thread
    // still busy with a request sees it at the next turn of the loop. The join comes before the
    // members are destroyed, since the thread uses them.
    stopping_ = true;
    listener_->shutdown();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }

  // Returns as soon as one request has been noted, or when the time is over; with 0ms it is a look
  // at the present state. The copy is made under the lock.
  std::vector<std::string> request_lines(std::chrono::milliseconds wait_for_one) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, wait_for_one, [&] { return !lines_.empty(); });
    return lines_;
  }

 private:
  void serve() {
    while (!stopping_) {
      auto accepted = listener_->accept();
      if (!accepted) return;
      (void)accepted->set_receive_timeout(5s);
      std::string request;
      char buffer[1024];
      // The blank line ends the header, and a GET carries no body to read after it. Searching the
      // whole text each time also finds an end mark split over two receives.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = accepted->receive(buffer);
        // A timeout, an error or a closed connection ends the reading, but what has arrived is
        // still noted, even if that is an empty line.
        if (!got || *got == 0) break;
        request.append(buffer, *got);
      }
      {
        // Noted before the answer goes out, so a client that has its answer can be sure its
        // request is in the list. Tests that look with 0ms after a finished report rely on this.
        std::lock_guard lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
        arrived_.notify_all();
      }
      (void)accepted->send_all("HTTP/1.1 " + std::to_string(status_) +
                               " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    }
  }

  int status_;
  std::optional<os::Listener> listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// Waits until `condition` holds, for as long as a slow machine may need; false if it never does.
template <class Condition>
bool eventually(Condition condition) {
  // Bounds only the failing case: the condition is tried first, so one that already holds returns
  // without a pause.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gives a test its own database with the schema in place and gathers the log lines. A started
// report works on another thread, so the sink and lines() share a mutex, and its outcome has to be
// awaited with `eventually`.
class UsageReport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Connection::open(database);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::init_schema(*db));
    set_log_sink([this](LogStream, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The sink writes to lines_ through `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override { set_log_sink({}); }

  // Opens a new connection on each call and so sees what the reporting thread has committed by
  // then.
  std::optional<std::string> reported() {
    auto db = db::Connection::open(database);
    auto value = db::get_setting(*db, "app-statistics-reported");
    return value ? *value : std::nullopt;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Must stay ahead of `database`, which is built from it; members are initialised in the order of
  // their declaration.
  testing::TempDir dir;
  fs::path database = dir / "ombrelin.db";
  // Only loopback: no proxy from the environment may take the request elsewhere.
  testing::ScopedEnv no_http_proxy{"http_proxy", std::nullopt};
  // Environment names are case-sensitive on Linux, so each spelling has to be cleared on its own.
  testing::ScopedEnv no_http_proxy_upper{"HTTP_PROXY", std::nullopt};
  testing::ScopedEnv no_all_proxy{"ALL_PROXY", std::nullopt};
  testing::ScopedEnv no_all_proxy_lower{"all_proxy", std::nullopt};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(UsageReport, AddressCarriesTheAppIdAndThePlatformEscaped) {
  EXPECT_EQ(usage_report_address("https://stats.example", "1234567890123456789", "Linux"),
            "https://stats.example/v1/public/statistics/1234567890123456789/addOnly?from=Linux");
  // Escaping works on UTF-8 bytes, so ä becomes %C3%A4. The hyphen is escaped as well, although
  // RFC 3986 would let it stand, so a general URL-escaping function would give a different
  // address.
  EXPECT_EQ(usage_report_address("https://h", "1", "Win 11/ä-x"),
            "https://h/v1/public/statistics/1/addOnly?from=Win%2011%2F%C3%A4%2Dx");
  EXPECT_EQ(statistics_base_address().empty(), build::kStatisticsHost.empty())
      << "no host in the build, no address";
}

TEST_F(UsageReport, ASuccessfulReportIsStoredAndNotSentAgain) {
  LoopbackService service(200);
  // True says that a report was started, not that it arrived; the sending goes on after the call
  // returns.
  const auto started = start_usage_report(database, service.base());
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  const auto requests = service.request_lines(10s);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0], "GET /v1/public/statistics/" + std::string(build::kStatisticsAppId) +
                             "/addOnly?from=Linux HTTP/1.1");
  // The setting and the log line are written one after the other on another thread, so seeing one
  // does not prove that the other is there.
  ASSERT_TRUE(eventually([&] { return reported().has_value() && !lines().empty(); }));
  EXPECT_EQ(reported(), "true");
  EXPECT_EQ(lines(), std::vector<std::string>{"[Statistics] Reported successfully"});

  const auto again = start_usage_report(database, service.base());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "a stored report is never sent again";
}

TEST_F(UsageReport, AnErrorStatusIsAFailureThatIsTriedAgainNextTime) {
  LoopbackService service(500);
  // Called directly, the report runs to its end on this thread, so the checks below need no
  // waiting.
  report_app_statistics(service.base() + "/v1/public/statistics/1/addOnly?from=Linux", database);
  EXPECT_EQ(service.request_lines(0ms).size(), 1U);
  EXPECT_EQ(reported(), std::nullopt);
  EXPECT_EQ(lines(), std::vector<std::string>{"[Statistics] Report failed"});
}

TEST_F(UsageReport, AnyStoredValueOrNoAddressMeansNoReport) {
  LoopbackService service(200);
  {
    auto db = db::Connection::open(database);
    // Even "false" prevents a report: the presence of the row decides, not its text.
    ASSERT_TRUE(db::upsert_setting(*db, "app-statistics-reported", "false"));
  }
  EXPECT_EQ(start_usage_report(database, service.base()).value(), false);
  // The folder does not exist, so the database cannot be opened. The answer is false and not an
  // error: where it cannot be known whether a report was sent, none is sent.
  EXPECT_EQ(start_usage_report(dir / "missing" / "ombrelin.db", service.base()).value(), false);

  {
    auto db = db::Connection::open(database);
    // With the mark gone, the empty address is the one remaining reason for the refusal that
    // follows.
    ASSERT_TRUE(db::delete_setting(*db, "app-statistics-reported"));
  }
  EXPECT_EQ(start_usage_report(database, "").value(), false);
  EXPECT_TRUE(service.request_lines(0ms).empty());
  EXPECT_EQ(reported(), std::nullopt);
}

}  // namespace
}  // namespace ombrelin::app
