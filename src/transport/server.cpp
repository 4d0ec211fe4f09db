// SPDX-License-Identifier: MIT
#include "transport/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os/memory.h"
#include "state/blocking_pool.h"
#include "state/log.h"
#include "state/text.h"
#include "state/trace.h"

namespace ombrelin::transport {
namespace {

using Clock = std::chrono::steady_clock;
using GenericSocket = asio::generic::stream_protocol::socket;
using State = http::RequestParser::State;

// A body this large leaves memory the allocator keeps for the next one; it is handed back once
// such bodies have stopped ending for kQuietPeriod.
constexpr std::size_t kLargeBody = 1024 * 1024;
constexpr auto kQuietPeriod = std::chrono::milliseconds(500);
// Reads in a row on one connection before the loop turns to the others.
constexpr int kReadsPerTurn = 4;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::int64_t ticks(Clock::time_point at) {
  return at.time_since_epoch().count();
}

bool expects_continue(const http::HttpRequest& head) {
  return ascii_lower(http::header_value(head, "expect").value_or("")) == "100-continue";
}

bool is_chunked(const http::HttpRequest& head) {
  return ascii_lower(http::header_value(head, "transfer-encoding").value_or(""))
             .find("chunked") != std::string::npos;
}

// The length a request declares for its body (0 for a chunked one, which is counted as it
// arrives).
std::uint64_t declared_body_bytes(const http::HttpRequest& head) {
  if (is_chunked(head)) return 0;
  return http::parse_unsigned(http::header_value(head, "content-length").value_or(""), 10)
      .value_or(0);
}

// One open connection's slot. The loop updates its progress without the table's lock.
struct Slot {
  std::uint64_t id = 0;
  std::string address;
  std::atomic<std::int64_t> last_progress{0};
  // Set under the table's lock: how to end the connection, and whether it may be shed.
  std::function<void()> end;
  bool sheddable = true;
};

class SlotTable {
 public:
  explicit SlotTable(SlotLimits limits) : limits_(limits) {}

  // A slot for a connection from `address`, or nothing when it gets none. A connection shed to
  // make room is told to end.
  std::shared_ptr<Slot> admit(std::string address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    const std::size_t held = count_of(address);
    if (held >= limits_.per_address) return nullptr;
    if (slots_.size() >= limits_.total && !shed_for(address)) return nullptr;
    auto slot = std::make_shared<Slot>();
    slot->id = next_id_++;
    slot->address = std::move(address);
    slot->last_progress = ticks(now);
    ++counts_[slot->address];
    slots_.emplace(slot->id, slot);
    return slot;
  }

  // False once the server is stopping: the caller ends the connection itself.
  bool set_end(Slot& slot, std::function<void()> end, bool sheddable) {
    const std::lock_guard lock(mutex_);
    slot.end = std::move(end);
    slot.sheddable = sheddable;
    return !stopping_;
  }

  void remove(const Slot& slot) {
    const std::lock_guard lock(mutex_);
    if (slots_.erase(slot.id) == 0) return;
    if (auto it = counts_.find(slot.address); it != counts_.end() && --it->second == 0) {
      counts_.erase(it);
    }
  }

  void end_all() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, slot] : slots_)
      if (slot->end) slot->end();
  }

 private:
  std::size_t count_of(const std::string& address) const {
    const auto it = counts_.find(address);
    return it == counts_.end() ? 0 : it->second;
  }

  bool shed_for(std::string_view address) {
    std::vector<SlotView> views;
    views.reserve(slots_.size());
    for (const auto& [id, slot] : slots_) {
      views.push_back({id, slot->address, Clock::time_point(Clock::duration(slot->last_progress)),
                       slot->sheddable && slot->end != nullptr});
    }
    const Admission admission = admit_connection(views, address, limits_);
    if (!admission.admitted) return false;
    if (admission.shed) {
      const auto victim = slots_.find(*admission.shed);
      victim->second->end();
      // Counted out now, so that the newcomer fits at once; the victim's own removal is a no-op.
      --counts_[victim->second->address];
      slots_.erase(victim);
    }
    return true;
  }

  SlotLimits limits_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> slots_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

// Gives the slot back when the connection is over, wherever that happens.
class SlotHold {
 public:
  SlotHold(SlotTable& table, std::shared_ptr<Slot> slot) : table_(&table), slot_(std::move(slot)) {}
  SlotHold(SlotHold&&) noexcept = default;
  SlotHold& operator=(SlotHold&&) = delete;
  ~SlotHold() { reset(); }
  void reset() {
    if (slot_) table_->remove(*slot_);
    slot_.reset();
  }
  Slot& operator*() const { return *slot_; }
  Slot* operator->() const { return slot_.get(); }

 private:
  SlotTable* table_;
  std::shared_ptr<Slot> slot_;
};

struct Loop {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::thread thread;
  std::vector<char> scratch;
};

// Hands memory back to the system once large bodies have stopped ending for a while. Doing it
// after every body made the next one fault its pages in afresh, which bounded how fast a file
// could arrive; waiting for a quiet moment still leaves no burst resident.
class IdleRelease {
 public:
  void attach(asio::io_context& context) { timer_.emplace(context); }
  void detach() { timer_.reset(); }

  // Any thread, after the body is freed.
  void body_ended(std::size_t bytes) {
    if (bytes < kLargeBody || !timer_) return;
    last_end_ = ticks(Clock::now());
    if (armed_.exchange(true)) return;
    asio::post(timer_->get_executor(), [this] { wait(kQuietPeriod); });
  }

 private:
  void wait(Clock::duration period) {
    timer_->expires_after(period);
    timer_->async_wait([this](std::error_code error) {
      if (error) {
        armed_ = false;
        return;
      }
      const Clock::duration quiet = Clock::now() - Clock::time_point(Clock::duration(last_end_));
      if (quiet < kQuietPeriod) return wait(kQuietPeriod - quiet);
      armed_ = false;
      os::release_free_memory();
    });
  }

  std::optional<asio::steady_timer> timer_;  // on the first loop
  std::atomic<std::int64_t> last_end_{0};
  std::atomic<bool> armed_{false};
};

struct Shared {
  Shared(ServerOptions server_options, Handlers server_handlers)
      : options(std::move(server_options)),
        handlers(std::move(server_handlers)),
        slots(options.slots) {
    BlockingPool::Options pool_options;
    pool_options.max_workers = std::max<std::size_t>(options.max_workers, 1);
    pool.emplace(std::move(pool_options));
  }

  ServerOptions options;
  Handlers handlers;
  SlotTable slots;
  std::optional<BlockingPool> pool;
  IdleRelease idle_release;
};

// A request handed to a worker, with the connection's socket in blocking mode.
struct WorkerJob {
  WorkerJob(Shared& server, SlotHold held, http::HttpRequest parsed, os::Socket connection,
            std::optional<BodyBudget::Reservation> held_room)
      : shared(server),
        slot(std::move(held)),
        request(std::move(parsed)),
        socket(std::move(connection)),
        room(std::move(held_room)),
        handed_at(Clock::now()) {}

  void run() {
    trace::record("server.worker_wait", -1, handed_at);
    trace::Span serving("server.serve");
    (void)socket.set_send_timeout(shared.options.send_timeout);
    if (!shared.slots.set_end(
            *slot, [this] { socket.shutdown_both(); }, false)) {
      socket.shutdown_both();
    }
    const std::size_t body_bytes = request.body.size();
    try {
      if (auto reply = shared.handlers.serve(request, socket)) (void)socket.send_all(*reply);
    } catch (const std::exception& error) {
      log_err(std::string("[Server] a handler failed: ") + error.what());
    }
    // Out of the table before the descriptor closes, so that stopping never touches a reused one.
    slot.reset();
    socket.close();
    request = {};
    room.reset();
    shared.idle_release.body_ended(body_bytes);
  }

  Shared& shared;
  SlotHold slot;
  http::HttpRequest request;
  os::Socket socket;
  std::optional<BodyBudget::Reservation> room;
  Clock::time_point handed_at;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, Loop& loop, GenericSocket socket, std::string peer_ip,
             std::shared_ptr<Slot> slot, Clock::time_point now)
      : shared_(shared),
        loop_(loop),
        socket_(std::move(socket)),
        timer_(loop.context),
        slot_(shared.slots, std::move(slot)),
        parser_(std::in_place, shared.options.limits, std::move(peer_ip),
                [this](const http::HttpRequest& head) { return on_head(head); }, now),
        request_deadline_(now + shared.options.request_deadline),
        accepted_at_(now) {}

  // On the connection's loop.
  void start() {
    std::weak_ptr<Connection> weak = weak_from_this();
    const bool serving = shared_.slots.set_end(
        *slot_,
        [weak, executor = socket_.get_executor()] {
          asio::post(executor, [weak] {
            if (auto connection = weak.lock()) connection->end();
          });
        },
        true);
    if (!serving) return end();
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    arm_timer();
    read_ready();
  }

  void end() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    slot_.reset();
    const std::size_t body_bytes = parser_ ? parser_->body_bytes() : 0;
    parser_.reset();
    room_.reset();
    shared_.idle_release.body_ended(body_bytes);
  }

 private:
  // Called by the parser once the header section is read, before any of the body is kept.
  http::BodyPlan on_head(const http::HttpRequest& head) {
    if (trace::enabled()) head_at_ = Clock::now();
    const bool expecting = expects_continue(head);
    address_ = std::string(plain_address(head.peer_ip));
    http::BodyPlan plan;
    refusal_ = admission_refusal(head);
    if (refusal_) {
      // Without the expectation the client is sending its body already; reading it off lets it
      // see the refusal rather than a reset connection.
      refuse_now_ = expecting;
      plan.keep_at_most = 0;
      return plan;
    }
    continue_due_ = expecting;
    if (shared_.handlers.observe) plan.observer = shared_.handlers.observe(head);
    if (cap_) plan.keep_at_most = cap_->bytes;
    plan.grow = [this](std::size_t bytes) { return hold_room(bytes); };
    return plan;
  }

  std::optional<std::string> admission_refusal(const http::HttpRequest& head) {
    if (shared_.handlers.screen) {
      if (auto refusal = shared_.handlers.screen(head)) return refusal;
    }
    const std::uint64_t declared = declared_body_bytes(head);
    if (shared_.handlers.body_cap) cap_ = shared_.handlers.body_cap(head);
    if (cap_ && declared > cap_->bytes) return cap_->refusal;
    if (!hold_room(static_cast<std::size_t>(
            std::min<std::uint64_t>(declared, shared_.options.limits.max_body_bytes)))) {
      return shared_.options.busy_reply;
    }
    return std::nullopt;
  }

  // Counts `bytes` of body in all against the budget; false when they do not fit.
  bool hold_room(std::size_t bytes) {
    BodyBudget* budget = shared_.options.body_budget;
    if (bytes < kCountedBodyBytes || budget == nullptr) return true;
    if (room_ && room_->grow_to(bytes)) return true;
    if (!room_) {
      room_ = budget->reserve(address_, bytes, shared_.options.body_budget_per_address);
      if (room_) return true;
    }
    room_.reset();  // a body refused its room is dropped: what it held goes back
    return false;
  }

  // The reply to a request whose body was read off rather than kept, if it has one.
  std::optional<std::string> drop_refusal() const {
    switch (parser_->dropped()) {
      case http::Dropped::over_limit:
        if (cap_) return cap_->refusal;
        return std::nullopt;
      case http::Dropped::no_room:
        return shared_.options.busy_reply;
      default:
        return std::nullopt;
    }
  }

  // The client waits for this before it sends its body; it is small enough for any fresh socket.
  void send_continue() {
    continue_due_ = false;
    std::error_code error;
    (void)socket_.write_some(asio::buffer(kContinue), error);
  }

  void wait_readable() {
    socket_.async_wait(GenericSocket::wait_read,
                       [self = shared_from_this()](std::error_code error) {
                         if (self->closed_) return;
                         if (error) return self->end();
                         self->read_ready();
                       });
  }

  void read_ready() {
    std::vector<char>& scratch = loop_.scratch;
    for (int turn = 0; turn < kReadsPerTurn && parser_->state() == State::reading; ++turn) {
      std::error_code error;
      const std::size_t got = socket_.read_some(asio::buffer(scratch), error);
      if (error == asio::error::would_block || error == asio::error::try_again) break;
      if (error == asio::error::eof) {
        parser_->feed_end();
        break;
      }
      if (error) return end();
      const Clock::time_point now = Clock::now();
      slot_->last_progress.store(ticks(now), std::memory_order_relaxed);
      parser_->feed(std::string_view(scratch.data(), got), now);
    }
    const State state = parser_->state();
    if (!refusal_ && state == State::complete) refusal_ = drop_refusal();
    if (refusal_ && (refuse_now_ || state == State::complete)) return refuse();
    if (continue_due_ && state == State::reading) send_continue();
    switch (state) {
      case State::reading:
        return wait_readable();
      case State::failed:
        return end();
      case State::complete:
        return dispatch();
    }
  }

  void refuse() {
    timer_.cancel();
    parser_.reset();
    room_.reset();
    std::string reply = std::move(*refusal_);
    refusal_.reset();
    write_reply(std::move(reply));
  }

  void arm_timer() {
    timer_.expires_at(std::min(parser_->deadline(), request_deadline_));
    timer_.async_wait([self = shared_from_this()](std::error_code error) {
      if (error || self->closed_ || self->writing_) return;
      const Clock::time_point now = Clock::now();
      if (self->parser_->check_deadline(now) != State::reading || now >= self->request_deadline_) {
        return self->end();
      }
      self->arm_timer();
    });
  }

  void dispatch() {
    timer_.cancel();
    http::HttpRequest request = parser_->take_request();
    parser_.reset();
    if (trace::enabled()) {
      trace::record("server.read_head", -1, accepted_at_, head_at_);
      trace::record("server.read_body", static_cast<std::int64_t>(request.body.size()), head_at_);
    }
    if (shared_.handlers.quick) {
      if (auto reply = shared_.handlers.quick(request)) {
        const std::size_t body_bytes = request.body.size();
        request = {};
        room_.reset();
        shared_.idle_release.body_ended(body_bytes);
        return write_reply(std::move(*reply));
      }
    }
    if (!shared_.handlers.serve) return end();
    hand_to_worker(std::move(request));
  }

  void hand_to_worker(http::HttpRequest request) {
    std::error_code error;
    socket_.non_blocking(false, error);
    if (!error) socket_.native_non_blocking(false, error);
    const int fd = error ? -1 : socket_.release(error);
    if (error || fd < 0) return end();
    closed_ = true;  // the worker owns the descriptor now
    auto job = std::make_shared<WorkerJob>(shared_, std::move(slot_), std::move(request),
                                           os::Socket(fd), std::move(room_));
    if (auto submitted = shared_.pool->submit([job] { job->run(); }); !submitted) {
      log_err("[Server] no worker for a request: " + submitted.error());
    }
  }

  // Sends what fits at once; the rest, if any, as the peer takes it, within the send time-out.
  void write_reply(std::string reply) {
    std::error_code error;
    const std::size_t sent = socket_.write_some(asio::buffer(reply), error);
    if (error && error != asio::error::would_block && error != asio::error::try_again) return end();
    if (sent == reply.size()) return end();
    writing_ = true;
    auto rest = std::make_shared<std::string>(reply.substr(sent));
    timer_.expires_after(shared_.options.send_timeout);
    timer_.async_wait([self = shared_from_this()](std::error_code timer_error) {
      if (!timer_error) self->end();
    });
    asio::async_write(
        socket_, asio::buffer(*rest),
        [self = shared_from_this(), rest](std::error_code, std::size_t) { self->end(); });
  }

  Shared& shared_;
  Loop& loop_;
  GenericSocket socket_;
  asio::steady_timer timer_;
  SlotHold slot_;
  std::optional<http::RequestParser> parser_;
  Clock::time_point request_deadline_;
  Clock::time_point accepted_at_;
  Clock::time_point head_at_{};
  bool closed_ = false;
  bool writing_ = false;
  // This connection's share of the body budget while its body is held, for its source address.
  std::optional<BodyBudget::Reservation> room_;
  std::string address_;
  // The request's own largest body, when its handlers give one.
  std::optional<BodyCap> cap_;
  // The reply of a request refused on its header section, and whether to send it before the
  // body is read off.
  std::optional<std::string> refusal_;
  bool refuse_now_ = false;
  bool continue_due_ = false;
};

std::string peer_address(const asio::ip::tcp::socket& socket) {
  std::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error) return {};
  asio::ip::address address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

std::string peer_address(const asio::local::stream_protocol::socket&) {
  return {};
}

class ServerImpl final : public Server {
 public:
  ServerImpl(ServerOptions options, Handlers handlers, std::uint16_t bound_port)
      : shared_(std::make_unique<Shared>(std::move(options), std::move(handlers))),
        port_(bound_port) {
    const std::size_t count = std::max<std::size_t>(shared_->options.loop_threads, 1);
    for (std::size_t i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<Loop>());
      loops_.back()->scratch.resize(shared_->options.limits.read_size);
    }
    retry_timer_.emplace(loops_.front()->context);
    shared_->idle_release.attach(loops_.front()->context);
  }
  ~ServerImpl() override { stop(); }
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  template <class Protocol>
  void serve(int listening_fd, Protocol protocol) {
    auto acceptor =
        std::make_shared<asio::basic_socket_acceptor<Protocol>>(loops_.front()->context);
    acceptor->assign(protocol, listening_fd);
    std::error_code error;
    acceptor->non_blocking(true, error);
    close_acceptor_ = [acceptor] {
      std::error_code ignored;
      acceptor->close(ignored);
    };
    accept_next(acceptor);
    for (auto& loop : loops_)
      loop->thread = std::thread([&context = loop->context] { run_loop(context); });
  }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    if (stopped_.exchange(true)) return;
    asio::post(loops_.front()->context, [this] {
      stopping_ = true;
      if (close_acceptor_) close_acceptor_();
      retry_timer_->cancel();
    });
    shared_->slots.end_all();
    for (auto& loop : loops_) {
      loop->work.reset();
      loop->context.stop();
      if (loop->thread.joinable()) loop->thread.join();
    }
    // No loop hands out work any more; workers return once their sockets are shut down.
    shared_->pool.reset();
    shared_->idle_release.detach();
    retry_timer_.reset();
    close_acceptor_ = nullptr;
    loops_.clear();
  }

 private:
  static void run_loop(asio::io_context& context) {
    while (true) {
      try {
        context.run();
        return;
      } catch (const std::exception& error) {
        log_err(std::string("[Server] event loop: ") + error.what());
      }
    }
  }

  // Accepted sockets are made close-on-exec by the accept itself: the desktop shell starts web
  // processes from other threads at any time, and a connection inherited by one of them would
  // stay open, its client never seeing the end of the reply.
  template <class Protocol>
  void accept_next(const std::shared_ptr<asio::basic_socket_acceptor<Protocol>>& acceptor) {
    acceptor->async_wait(asio::socket_base::wait_read, [this, acceptor](std::error_code error) {
      if (stopping_) return;
      if (error) return retry_accept(acceptor, error);
      const int fd =
          ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED) {
          return accept_next(acceptor);
        }
        return retry_accept(acceptor, std::error_code(code, std::system_category()));
      }
      Loop& target = *loops_[next_loop_++ % loops_.size()];
      typename Protocol::socket socket(target.context);
      socket.assign(acceptor->local_endpoint(error).protocol(), fd, error);
      if (error) {
        ::close(fd);
      } else {
        start_connection(target, std::move(socket));
      }
      accept_next(acceptor);
    });
  }

  // Errors such as running out of descriptors last a while; retrying at once would spin.
  template <class Protocol>
  void retry_accept(const std::shared_ptr<asio::basic_socket_acceptor<Protocol>>& acceptor,
                    const std::error_code& error) {
    if (shared_->options.on_accept_error) shared_->options.on_accept_error(error.message());
    retry_timer_->expires_after(shared_->options.accept_retry_delay);
    retry_timer_->async_wait([this, acceptor](std::error_code timer_error) {
      if (!timer_error && !stopping_) accept_next(acceptor);
    });
  }

  template <class Socket>
  void start_connection(Loop& target, Socket socket) {
    std::string peer_ip = peer_address(socket);
    const Clock::time_point now = Clock::now();
    auto slot = shared_->slots.admit(std::string(plain_address(peer_ip)), now);
    if (!slot) return;  // closed unread
    std::error_code ignored;
    if constexpr (std::is_same_v<Socket, asio::ip::tcp::socket>) {
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    auto connection =
        std::make_shared<Connection>(*shared_, target, GenericSocket(std::move(socket)),
                                     std::move(peer_ip), std::move(slot), now);
    asio::post(target.context, [connection] { connection->start(); });
  }

  std::unique_ptr<Shared> shared_;
  std::uint16_t port_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::optional<asio::steady_timer> retry_timer_;
  std::function<void()> close_acceptor_;
  std::size_t next_loop_ = 0;
  bool stopping_ = false;  // on the first loop
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<Server>> Server::start(ServerOptions options, Handlers handlers) {
  os::ignore_sigpipe();
  os::reuse_large_blocks();
  if (const auto* tcp = std::get_if<TcpEndpoint>(&options.endpoint)) {
    auto listener = os::Listener::bind_tcp(
        tcp->address, tcp->port, {.backlog = options.backlog, .reuse_address = true});
    if (!listener) return listener.failure();
    const std::uint16_t port = listener->port();
    auto server = std::make_unique<ServerImpl>(std::move(options), std::move(handlers), port);
    server->serve(listener->release(), asio::ip::tcp::v4());
    return std::unique_ptr<Server>(std::move(server));
  }
  const auto& local = std::get<UnixEndpoint>(options.endpoint);
  auto listener = os::Listener::bind_unix(local.path, local.mode, options.backlog);
  if (!listener) return listener.failure();
  auto server = std::make_unique<ServerImpl>(std::move(options), std::move(handlers), 0);
  server->serve(listener->release(), asio::local::stream_protocol());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace ombrelin::transport
