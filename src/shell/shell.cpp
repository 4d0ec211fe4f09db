// SPDX-License-Identifier: MIT
#include "shell/shell.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>

#include "state/log.h"

namespace ombrelin::shell {
namespace {

// Holds the parts of the shell that need no particular window system: events, one-shot listeners,
// managed state and the scripts that post messages. emit takes the matching listeners out of the
// map, hands the event to deliver_to_windows and then runs the callbacks. PendingEvent builds a
// blocking wait on such a listener, with a slot shared between the waiting and the emitting
// thread. Listeners and managed states each have their own mutex.
std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : type.name();
}

}  // namespace

Json to_json(const WindowSnapshot& window) {
  return Json{{"alwaysOnTop", window.always_on_top},
              {"badgeCount", window.badge_count ? Json(*window.badge_count) : Json(nullptr)},
              {"decorations", window.decorations},
              {"focused", window.focused},
              {"label", window.label},
              {"position", Json{{"x", window.x}, {"y", window.y}}},
              {"size", Json{{"height", window.height}, {"width", window.width}}},
              {"visible", window.visible}};
}

// An empty name is refused. The cast matters because isalnum is undefined for negative char
// values: "pair-response-7" passes, "a b" fails at the space.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

std::string post_message_script(const Json& message) {
  return "window.postMessage(" + to_json_text(message) + ", '*');";
}

// A little after the document has loaded, so that the page's own start-up has run.
std::string start_message_script(const Json& message) {
  // This must run before DOMContentLoaded fires, or the listener is never called and nothing is
  // posted.
  return "document.addEventListener('DOMContentLoaded', () => {\n"
         "  setTimeout(() => window.postMessage(" +
         to_json_text(message) + ", '*'), 200);\n});";
}

bool is_prompt_answer(std::string_view event) {
  return event.starts_with("pair-response-") || event.starts_with("f2f-response-");
}

std::string prompt_answer_refusal(std::string_view event) {
  return "only the main window may emit " + std::string(event);
}

Status Shell::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) {
    return fail("invalid event name: " + std::string(event));
  }
  // Callbacks are collected under the lock but run after it is released, so one of them may call
  // listen_once, unlisten or emit without deadlock.
  std::vector<std::function<void(const Json&)>> due;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->second.event == event) {
        due.push_back(std::move(it->second.callback));
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const Status delivered = deliver_to_windows(event, payload);
  // Callbacks run on the emitting thread in order of registration, even when delivery to the
  // windows failed.
  for (auto& callback : due)
    callback(payload);
  return delivered;
}

ListenerId Shell::listen_once(std::string event, std::function<void(const Json&)> callback) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(callback)});
  return id;
}

// False also covers a listener that emit has already taken out but whose callback has yet to run.
bool Shell::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  return listeners_.erase(id) != 0;
}

bool Shell::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(states_mutex_);
  // try_emplace leaves an existing entry alone, so a second value of the same type is not stored
  // and the result is false.
  return states_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> Shell::state_erased(std::type_index type) {
  std::lock_guard lock(states_mutex_);
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

void Shell::missing_state(const std::type_info& type) {
  log_err("state() called before manage() for " + readable_type_name(type));
  std::abort();
}

struct PendingEvent::Slot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Json> payload;
};

PendingEvent::PendingEvent(Shell& shell, std::string event)
    : shell_(shell), slot_(std::make_shared<Slot>()) {
  // The callback owns a share of the slot because emit may still run it after this object is gone.
  id_ = shell_.listen_once(std::move(event), [slot = slot_](const Json& payload) {
    std::lock_guard lock(slot->mutex);
    slot->payload = payload;
    slot->arrived.notify_all();
  });
}

PendingEvent::~PendingEvent() {
  shell_.unlisten(id_);
}

// A payload that came before the call is returned at once. It stays in the slot, so a later wait
// returns it again.
std::optional<Json> PendingEvent::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->arrived.wait_for(lock, timeout, [&] { return slot_->payload.has_value(); })) {
    // The slot is unlocked first, so its mutex is never held while unlisten takes the listeners'
    // mutex.
    lock.unlock();
    shell_.unlisten(id_);
    lock.lock();  // the event may have come between the time-out and the removal
  }
  return slot_->payload;
}

std::optional<Json> wait_for_event(Shell& shell, std::string event,
                                   std::chrono::milliseconds timeout) {
  PendingEvent pending(shell, std::move(event));
  return pending.wait(timeout);
}

}  // namespace ombrelin::shell
