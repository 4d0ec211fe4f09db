// SPDX-License-Identifier: MIT
#include "os/tcp_prober.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>

#include "os/socket.h"

namespace ombrelin::os {
namespace {
using namespace std::chrono_literals;

// A loopback server that treats each accepted connection as `behaviour` says.
class Server {
 public:
  // trickle sends something once, then falls silent; drip sends a byte every 20 ms for 4 s,
  // which no step time-out ends.
  enum class Behaviour { echo_and_close, silent, trickle, drip };

  explicit Server(Behaviour behaviour, int connections) {
    auto bound = Listener::bind_tcp("127.0.0.1", 0, {.reuse_address = true});
    EXPECT_TRUE(bound);
    listener_.emplace(std::move(*bound));
    thread_ = std::thread([this, behaviour, connections] {
      std::vector<Socket> held;
      for (int i = 0; i < connections; ++i) {
        auto socket = listener_->accept();
        if (!socket) return;
        char buffer[256];
        auto got = socket->receive_within(buffer, 1s);
        if (behaviour == Behaviour::echo_and_close && got) {
          (void)socket->send_all("reply:" + std::string(buffer, *got));
        } else if (behaviour == Behaviour::trickle) {
          (void)socket->send_all("partial");
          held.push_back(std::move(*socket));
        } else if (behaviour == Behaviour::drip) {
          for (int byte = 0; byte < kDripBytes && socket->send_all("d"); ++byte)
            std::this_thread::sleep_for(20ms);
        } else {
          held.push_back(std::move(*socket));
        }
      }
      std::this_thread::sleep_for(600ms);
    });
  }
  ~Server() { thread_.join(); }
  std::uint16_t port() const { return listener_->port(); }
  static constexpr int kDripBytes = 200;

 private:
  std::optional<Listener> listener_;
  std::thread thread_;
};

std::map<std::size_t, Result<std::string>> probe(const std::vector<ProbeRequest>& requests,
                                                 ProbeLimits limits) {
  std::map<std::size_t, Result<std::string>> outcomes;
  run_probes(requests, limits, [&](std::size_t index, Result<std::string> response) {
    EXPECT_FALSE(outcomes.contains(index));
    outcomes.emplace(index, std::move(response));
  });
  return outcomes;
}

TEST(TcpProber, EveryRequestEndsOnceWithWhatItsHostSent) {
  Server echo(Server::Behaviour::echo_and_close, 5);
  Server trickle(Server::Behaviour::trickle, 1);
  auto closed = Listener::bind_tcp("127.0.0.1", 0, {});
  ASSERT_TRUE(closed);
  const std::uint16_t closed_port = closed->port();
  closed.value() = Listener::bind_tcp("127.0.0.1", 0, {}).value();  // frees the first port

  std::vector<ProbeRequest> requests;
  for (int i = 0; i < 5; ++i)
    requests.push_back({"127.0.0.1", echo.port(), "q" + std::to_string(i)});
  requests.push_back({"127.0.0.1", trickle.port(), "q"});
  requests.push_back({"127.0.0.1", closed_port, "q"});
  requests.push_back({"not an address", 1, "q"});

  // Limits far above what loopback needs: the outcomes must not depend on the machine's speed.
  const auto outcomes = probe(requests, {.parallel = 3, .step_timeout = 3s, .deadline = 6s});
  ASSERT_EQ(outcomes.size(), requests.size());
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(outcomes.at(i)) << outcomes.at(i).error();
    EXPECT_EQ(*outcomes.at(i), "reply:q" + std::to_string(i));
  }
  ASSERT_TRUE(outcomes.at(5));  // fell silent after sending something: what came is kept
  EXPECT_EQ(*outcomes.at(5), "partial");
  EXPECT_FALSE(outcomes.at(6));
  EXPECT_FALSE(outcomes.at(7));
}

TEST(TcpProber, ASilentHostEndsByTheStepTimeOut) {
  Server silent(Server::Behaviour::silent, 1);
  const auto outcomes =
      probe({{"127.0.0.1", silent.port(), "q"}}, {.step_timeout = 100ms, .deadline = 30s});
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_FALSE(outcomes.at(0));
}

// A host that sends a byte more often than the step time-out would keep a scan busy for as long
// as it likes; only the deadline stops it, well before it has sent everything.
TEST(TcpProber, AHostThatDripsBytesIsCutAtTheDeadline) {
  Server drip(Server::Behaviour::drip, 1);
  const auto outcomes =
      probe({{"127.0.0.1", drip.port(), "q"}}, {.step_timeout = 2s, .deadline = 300ms});
  ASSERT_EQ(outcomes.size(), 1U);
  if (outcomes.at(0)) {
    EXPECT_LT(outcomes.at(0)->size(), std::size_t{Server::kDripBytes});
  }
}

TEST(TcpProber, AResponseAboveTheCapFails) {
  auto listener = Listener::bind_tcp("127.0.0.1", 0, {.reuse_address = true});
  ASSERT_TRUE(listener);
  std::thread server([&] {
    auto socket = listener->accept();
    if (socket) (void)socket->send_all(std::string(5000, 'x'));
  });
  const auto outcomes =
      probe({{"127.0.0.1", listener->port(), "q"}}, {.parallel = 1, .max_response_bytes = 1000});
  server.join();
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_FALSE(outcomes.at(0));
}

TEST(TcpProber, AFailedWaitEndsEveryRequestNotEndedYet) {
  Server server(Server::Behaviour::silent, 2);
  const std::vector<ProbeRequest> requests(3, ProbeRequest{"127.0.0.1", server.port(), "x"});
  ProbeLimits limits;
  limits.parallel = 2;
  limits.poll = [](pollfd*, nfds_t, int) {
    errno = ENOMEM;
    return -1;
  };
  const auto outcomes = probe(requests, limits);
  ASSERT_EQ(outcomes.size(), 3u) << "each request is reported, the unstarted one included";
  for (const auto& [index, outcome] : outcomes)
    EXPECT_FALSE(outcome) << index;
}

}  // namespace
}  // namespace ombrelin::os
