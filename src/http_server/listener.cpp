// SPDX-License-Identifier: MIT
#include "http_server/listener.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "http_server/chunk_upload_hooks.h"
#include "http_server/errors.h"
#include "http_server/routes.h"
#include "http_server/socket_source.h"
#include "state/log.h"

namespace ombrelin::http {
namespace {

// The connections being served: counted against the cap, and reachable so that stopping the
// listener can end them.
class OpenConnections {
 public:
  bool try_add(platform::Socket* socket, std::size_t cap) {
    const std::lock_guard lock(mutex_);
    if (sockets_.size() >= cap) return false;
    sockets_.insert(socket);
    return true;
  }

  void remove(platform::Socket* socket) {
    const std::lock_guard lock(mutex_);
    sockets_.erase(socket);
    if (sockets_.empty()) idle_.notify_all();
  }

  void end_all_and_wait() {
    std::unique_lock lock(mutex_);
    for (platform::Socket* socket : sockets_)
      socket->shutdown_both();
    idle_.wait(lock, [&] { return sockets_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<platform::Socket*> sockets_;
};

// What the connection threads of one listener share; kept alive by the last of them.
struct ListenerRun {
  ListenerRun(ServiceContext& context, const ListenerOptions& listener_options)
      : service(context), options(listener_options) {}
  ServiceContext& service;
  const ListenerOptions options;
  OpenConnections open;
};

// One accepted connection. It leaves the open set before its socket closes, so that stopping
// never touches a closed descriptor.
struct Connection {
  Connection(std::shared_ptr<ListenerRun> listener_run, platform::Socket accepted)
      : run(std::move(listener_run)), socket(std::move(accepted)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (counted) run->open.remove(&socket);
  }

  std::shared_ptr<ListenerRun> run;
  platform::Socket socket;
  bool counted = false;
};

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void serve_connection(ServiceContext& service, platform::Socket& socket,
                      const ListenerOptions& options) {
  try {
    if (auto handled = handle_connection(service, socket, options); !handled) {
      log_err(std::string(log_text::kRequestFailed) + handled.error());
    }
  } catch (...) {
    log_err(std::string(log_text::kRequestFailed) + exception_text(std::current_exception()));
  }
}

// Serves the socket on a thread of its own; beyond the cap, or when no thread can be started,
// the socket is closed unread.
void start_connection(const std::shared_ptr<ListenerRun>& run, platform::Socket accepted) {
  try {
    auto connection = std::make_shared<Connection>(run, std::move(accepted));
    if (!run->open.try_add(&connection->socket, run->options.max_connections)) return;
    connection->counted = true;
    run->options.start_thread([connection] {
      serve_connection(connection->run->service, connection->socket, connection->run->options);
    });
  } catch (...) {
    // Out of threads or memory: this connection is dropped, the service goes on.
  }
}

}  // namespace

Status handle_connection(ServiceContext& service, platform::Socket& socket,
                         const ListenerOptions& options) {
  // A failing option leaves the system's default; the request deadlines still bound the reads.
  (void)socket.set_no_delay(true);
  (void)socket.set_receive_timeout(options.socket_timeout);
  (void)socket.set_send_timeout(options.socket_timeout);

  SocketSource source(socket, options.socket_timeout);
  const ObserverFactory observe = chunk_upload_observer(service.state, service.chunk_hooks);
  auto request = read_request(source, socket.peer_ip(), options.limits, observe);
  if (!request) return {};

  auto outcome = dispatch_request(service, socket, *request);
  if (!outcome) return outcome.failure();
  if (!outcome->answered) {
    // A reply the peer does not take whole is abandoned.
    (void)socket.send_all(outcome->reply);
  }
  return {};
}

Status run_http_listener(ServiceContext& service, const ListenerOptions& options,
                         std::stop_token stop) {
  platform::ignore_sigpipe();
  auto listener = platform::Listener::bind_tcp(options.address, options.port,
                                               {.backlog = options.backlog, .reuse_address = true});
  if (!listener) {
    log_err(std::string(log_text::kFailedToBind) + std::to_string(options.port) + ": " +
            listener.error());
    return listener.failure();
  }
  if (options.on_listening) options.on_listening(listener->port());

  const auto run = std::make_shared<ListenerRun>(service, options);
  const std::stop_callback wake_accept(stop, [&] { listener->shutdown(); });
  while (!stop.stop_requested()) {
    auto accepted = listener->accept();
    if (accepted) {
      start_connection(run, std::move(*accepted));
      continue;
    }
    if (stop.stop_requested()) break;
    log_err(std::string(log_text::kAcceptFailed) + accepted.error());
    // Errors such as running out of descriptors last a while; retrying at once would spin.
    std::this_thread::sleep_for(options.accept_retry_delay);
  }
  run->open.end_all_and_wait();
  return {};
}

}  // namespace ombrelin::http
