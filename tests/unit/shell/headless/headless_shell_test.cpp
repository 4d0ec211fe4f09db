// SPDX-License-Identifier: MIT
#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>

#include <array>
#include <future>
#include <thread>

namespace ombrelin::shell {
namespace {

using namespace std::chrono_literals;

// Drives HeadlessShell and the queues its subscribers read, from window records and events to exit
// codes. Tests that need the loop either call run() themselves, with an exit request or a failing
// setup to end it, or use RunningShell, which runs it on another thread. The others call the shell
// directly, with no loop running. Handlers are passed to the shell's constructor and capture
// locals by reference, so those locals are declared before the shell and outlive it.
WindowOptions window_options(std::string label, bool visible = true) {
  WindowOptions options;
  options.label = std::move(label);
  options.visible = visible;
  return options;
}

// Returns a copy, which later changes to the shell do not touch. For an unknown label it records a
// failure and returns a default snapshot, so the test goes on but can no longer pass.
WindowSnapshot snapshot(HeadlessShell& shell, std::string_view label) {
  for (const WindowSnapshot& window : shell.windows()) {
    if (window.label == label) return window;
  }
  ADD_FAILURE() << "no window " << label;
  return {};
}

// Runs the shell's loop on a thread of its own, as the program's main thread would.
// The loop always ends with the object: a restart request passes any hold-back.
class RunningShell {
 public:
  // The async launch policy starts the loop on its own thread at once; a deferred one would not
  // run it until the result was asked for. The thread uses the shell by reference, so the shell
  // must outlive this object.
  explicit RunningShell(HeadlessShell& shell)
      : shell_(shell),
        exit_code_(std::async(std::launch::async, [&shell] { return shell.run(); })) {}
  // The future stays valid until its result has been taken, so a valid one means the loop may
  // still be running. The request has to come first: the future's own destructor then waits for
  // run() to return, and would wait forever for a loop that nobody ended.
  ~RunningShell() {
    if (exit_code_.valid()) (void)shell_.request_exit(kRestartExitCode);
  }
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;

  // Nothing means the loop is still running after the time-out; the future is then left valid, so
  // the destructor still ends the loop. A result can be taken only once, so don't call this again
  // after it has given a code.
  std::optional<int> exit_code(std::chrono::milliseconds timeout = 5s) {
    if (exit_code_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return exit_code_.get();
  }

 private:
  HeadlessShell& shell_;
  std::future<int> exit_code_;
};

TEST(HeadlessShell, WindowOperationsChangeTheRecords) {
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  ASSERT_TRUE(shell.create_window(window_options("main", false)));
  ASSERT_TRUE(shell.create_window(window_options("popup")));
  // A label can be used once: the second popup is refused and the first one stays, still focused
  // as checked below.
  EXPECT_FALSE(shell.create_window(window_options("popup")));
  EXPECT_FALSE(snapshot(shell, "main").focused) << "a hidden window is never focused";
  EXPECT_TRUE(snapshot(shell, "popup").focused);

  ASSERT_TRUE(shell.show_window("main"));
  ASSERT_TRUE(shell.focus_window("main"));
  EXPECT_TRUE(snapshot(shell, "main").focused);
  EXPECT_FALSE(snapshot(shell, "popup").focused) << "one window has the focus at a time";

  ASSERT_TRUE(shell.set_decorations("main", false));
  ASSERT_TRUE(shell.set_always_on_top("main", true));
  ASSERT_TRUE(shell.set_position("main", 10, 20));
  ASSERT_TRUE(shell.set_size("main", 300, 200));
  EXPECT_EQ(snapshot(shell, "main").badge_count, std::nullopt);
  ASSERT_TRUE(shell.set_badge_count("main", 3));
  const WindowSnapshot main = snapshot(shell, "main");
  EXPECT_EQ(main.badge_count, 3);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_EQ(std::pair(main.x, main.y), std::pair(10, 20));
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(300, 200));

  ASSERT_TRUE(shell.set_badge_count("main", std::nullopt));
  EXPECT_EQ(snapshot(shell, "main").badge_count, std::nullopt) << "no count removes the badge";

  ASSERT_TRUE(shell.hide_window("main"));
  // A failed query counts as visible here, so the check passes only on a real answer of false.
  EXPECT_EQ(shell.is_window_visible("main").value_or(true), false);
  EXPECT_FALSE(snapshot(shell, "main").focused);

  const Status missing = shell.show_window("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window not found: nowhere");
  // Tests that the query fails, not that the window is hidden: an unknown label gives an error
  // rather than false.
  EXPECT_FALSE(shell.is_window_visible("nowhere"));
}

TEST(HeadlessShell, RunCreatesTheWindowsThenSetsUpBeforeServingTasks) {
  std::vector<std::string> order;
  ShellHandlers handlers;
  // Both the task and the exit request are queued while setup is still running. The task was
  // queued first, so it runs before the loop ends with 3, and the recorded order shows that it
  // waited for setup to finish.
  handlers.setup = [&](Shell& shell) {
    order.push_back(shell.has_window("main") ? "setup with main" : "setup without main");
    (void)shell.dispatch([&] { order.push_back("task"); });
    (void)shell.request_exit(3);
    return Status();
  };
  HeadlessShell shell(
      {.windows = {window_options("main")}, .bridge_socket = {}, .restart_args = {}}, handlers);
  EXPECT_EQ(shell.run(), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup with main", "task"}));
  EXPECT_FALSE(shell.dispatch([] {})) << "nothing is served once the loop has ended";
}

// Later tasks run in the order of their deadlines, after what is queued, and one still waiting
// when the loop ends never runs.
TEST(HeadlessShell, LaterTasksRunByTheirDeadlines) {
  std::vector<std::string> order;
  ShellHandlers handlers;
  // The tasks are handed over out of order on purpose. The one for 60 ms comes before the one for
  // 20 ms, and the one due at once comes last yet runs first. The task at 100 ms ends the loop
  // while the one due in an hour is still waiting.
  handlers.setup = [&](Shell& shell) {
    (void)shell.dispatch_after(60ms, [&] { order.push_back("second"); });
    (void)shell.dispatch_after(20ms, [&] { order.push_back("first"); });
    (void)shell.dispatch_after(100ms, [&] {
      order.push_back("third");
      (void)shell.request_exit(0);
    });
    (void)shell.dispatch_after(std::chrono::hours(1), [&] { order.push_back("never"); });
    (void)shell.dispatch([&] { order.push_back("queued"); });
    return Status();
  };
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, handlers);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.run(), 0);
  // Only a lower bound is checked, since the exit comes from the task at 100 ms; a slow machine
  // may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "first", "second", "third"}));
  EXPECT_FALSE(shell.dispatch_after(1ms, [] {})) << "nothing is served once the loop has ended";
}

TEST(HeadlessShell, FailedSetupEndsTheRunWithItsText) {
  ShellHandlers handlers;
  // No exit is requested in this test: the error from setup alone must make run() return, with 1.
  handlers.setup = [](Shell&) -> Status { return fail("Failed to open database: disk"); };
  HeadlessShell shell({}, handlers);
  EXPECT_EQ(shell.run(), 1);
}

TEST(HeadlessShell, ExitRequestsPassTheHandlerFirst) {
  struct Case {
    const char* name;
    std::optional<int> code;  // nothing: the platform asks
    bool hold_back;
    std::optional<int> exit_code;  // nothing: the loop keeps running
  };
  // An exit that names no code ends the loop with 0 when let through. Holding back works for both
  // kinds of request but not for the restart code, which ends the loop although the handler asks
  // to prevent it.
  const Case cases[] = {
      {"program exit let through", 7, false, 7},
      {"platform exit let through", std::nullopt, false, 0},
      {"program exit held back", 7, true, std::nullopt},
      {"platform exit held back", std::nullopt, true, std::nullopt},
      {"restart ignores the hold-back", kRestartExitCode, true, kRestartExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<int>> seen;
    ShellHandlers handlers;
    handlers.exit_requested = [&](Shell&, ExitRequest& request) {
      seen.push_back(request.code());
      if (c.hold_back) request.prevent_exit();
    };
    HeadlessShell shell({}, handlers);
    std::optional<int> exit_code;
    {
      // The inner block ends the loop's thread before the list of seen codes is read, so the
      // handler can no longer be writing to it.
      RunningShell running(shell);
      ASSERT_TRUE(c.code ? shell.request_exit(*c.code) : shell.raise_exit_request());
      // The 5 s are only an upper limit, as the wait returns once the loop ends. A held-back exit
      // uses up its whole time, hence the short 200 ms.
      exit_code = running.exit_code(c.exit_code ? 5s : 200ms);
    }
    EXPECT_EQ(exit_code, c.exit_code);
    // Only the first entry counts. In the held-back cases the end of RunningShell adds a request
    // of its own, so the list holds 7 and then the restart code.
    EXPECT_EQ(seen.front(), c.code);
  }
}

TEST(HeadlessShell, CloseRequestsCanBePreventedByTheWindowHandler) {
  ShellHandlers handlers;
  std::vector<std::string> destroyed;
  // Sees both stages of a close: the request, which it prevents for main only, and the destruction
  // that follows for popup. The label is copied into the list, as the view need not outlive the
  // call.
  handlers.window_event = [&](Shell&, std::string_view label, WindowEvent& event) {
    if (event.kind() == WindowEventKind::destroyed) destroyed.emplace_back(label);
    if (event.kind() == WindowEventKind::close_requested && label == "main") event.prevent_close();
  };
  HeadlessShell shell({}, handlers);
  ASSERT_TRUE(shell.create_window(window_options("main")));
  ASSERT_TRUE(shell.create_window(window_options("popup")));
  RunningShell running(shell);
  ASSERT_TRUE(shell.close_window("main"));
  ASSERT_TRUE(shell.close_window("popup"));
  EXPECT_FALSE(shell.close_window("nowhere"));
  // Asked for after both closes, so once the exit code is back they have been dealt with, and the
  // windows and the list can be read with the loop's thread finished.
  ASSERT_TRUE(shell.request_exit(0));
  ASSERT_EQ(running.exit_code(), 0);
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.has_window("popup"));
  EXPECT_EQ(destroyed, std::vector<std::string>{"popup"});
}

TEST(HeadlessShell, EventsReachEverySubscriberAndOneShotListenersOnce) {
  HeadlessShell shell({}, {});
  const auto first = shell.subscribe_events();
  auto second = shell.subscribe_events();
  std::vector<Json> heard;
  shell.listen_once("pair-response-1", [&](const Json& payload) { heard.push_back(payload); });
  // Registered for the same event as the listener above and taken away before the first emit, so
  // removing one by its id must leave the other in place.
  const ListenerId removed = shell.listen_once(
      "pair-response-1", [&](const Json&) { ADD_FAILURE() << "a removed listener fired"; });
  EXPECT_TRUE(shell.unlisten(removed));
  EXPECT_FALSE(shell.unlisten(removed));

  ASSERT_TRUE(shell.emit("pair-response-1", Json{{"accepted", true}}));
  second.reset();  // a client that went away is dropped
  ASSERT_TRUE(shell.emit("pair-response-1", Json(nullptr)));

  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard[0], (Json{{"accepted", true}}));
  // The remaining subscriber gets both events in the order they were sent, while the one-shot
  // listener heard only the first.
  for (const Json& expected : {Json{{"accepted", true}}, Json(nullptr)}) {
    const auto event = first->pop(1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "pair-response-1");
    EXPECT_EQ(event->payload, expected);
  }
}

TEST(HeadlessShell, EventNamesAreCheckedBeforeAnythingIsDelivered) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // Letters, digits, hyphen, slash, colon and underscore pass. An empty name, a space, a dot and a
  // letter outside ASCII do not.
  const Case cases[] = {{"confirm-quit-request", true}, {"a/b:c_d-9", true}, {"", false},
                        {"with space", false},          {"dot.name", false}, {"ümlaut", false}};
  for (const Case& c : cases)
    EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;

  HeadlessShell shell({}, {});
  const auto events = shell.subscribe_events();
  const Status refused = shell.emit("bad name", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid event name: bad name");
  // The subscriber was there before the refused emit, so an empty queue shows that the name was
  // checked before delivery.
  EXPECT_FALSE(events->pop(10ms));
}

TEST(HeadlessShell, WaitForEventGivesThePayloadOrNothingAfterTheTimeOut) {
  HeadlessShell shell({}, {});
  EXPECT_EQ(wait_for_event(shell, "f2f-response-9", 20ms), std::nullopt);

  // Told again until the wait has it: an answer given before the wait began is not waited for.
  std::atomic<bool> answered = false;
  std::jthread answer([&] {
    while (!answered) {
      (void)shell.emit("f2f-response-9", Json{{"accepted", false}});
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_EQ(wait_for_event(shell, "f2f-response-9", 30s), (Json{{"accepted", false}}));
  // Must be set before the thread object goes out of scope. Its destructor joins the thread, whose
  // loop looks only at this flag and would otherwise never end.
  answered = true;
}

TEST(HeadlessShell, ManagedStateKeepsTheFirstRegistration) {
  HeadlessShell shell({}, {});
  EXPECT_EQ(shell.state<std::string>(), nullptr);
  EXPECT_TRUE(shell.manage(std::make_shared<std::string>("first")));
  // The refused second value does not replace the first, so what state() already handed out stays
  // the current one.
  EXPECT_FALSE(shell.manage(std::make_shared<std::string>("second")));
  EXPECT_EQ(*shell.state<std::string>(), "first");
  EXPECT_EQ(shell.require_state<std::string>(), "first");
  EXPECT_EQ(shell.state<int>(), nullptr) << "state is kept per type";
}

TEST(HeadlessShellDeathTest, RequiredStateThatIsMissingEndsTheProgram) {
  HeadlessShell shell({}, {});
  // The statement runs in a child process, whose error output is matched against the pattern. The
  // pattern stops after "vector<int", so it does not depend on how the rest of the type's name is
  // spelled.
  EXPECT_DEATH((void)shell.require_state<std::vector<int>>(),
               "state\\(\\) called before manage\\(\\) for std::vector<int");
}

// The exit check runs its statement in a child process, so neither the new run nor std::exit ends
// the test runner. The restart is requested before run(), which finds it waiting and needs no
// second thread.
TEST(HeadlessShellDeathTest, ARestartRunsTheProgramAgainWithItsArguments) {
  // The program here is this test binary: run again with a filter that selects no test, it ends
  // with 0 at once. Without the new run the loop's restart code would be the exit code.
  EXPECT_EXIT(
      {
        HeadlessShell shell(
            {.windows = {},
             .bridge_socket = {},
             .restart_args = std::vector<std::string>{"headless_shell_test",
                                                      "--gtest_filter=NoTestHasThisName"}},
            {});
        (void)shell.request_restart();
        std::exit(shell.run());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeadlessShell, CommandsComeOnlyFromExistingWindows) {
  ShellHandlers handlers;
  handlers.command = [](Shell&, CommandCall call, CommandReply reply) {
    reply(Json{{"window", call.window}});
  };
  HeadlessShell shell({}, handlers);
  ASSERT_TRUE(shell.create_window(window_options("main")));
  std::optional<Result<Json>> from_main;
  shell.call_command({"ipc_invoke", Json::object(), "main"},
                     [&](Result<Json> reply) { from_main = std::move(reply); });
  // The outer optional tells whether a reply came at all, the inner result whether it was a
  // success. Both are read straight after the call, so the reply must have come before
  // call_command() returned.
  ASSERT_TRUE(from_main && *from_main);
  EXPECT_EQ(**from_main, (Json{{"window", "main"}}));

  std::optional<Result<Json>> from_nowhere;
  shell.call_command({"ipc_invoke", Json::object(), "ghost"},
                     [&](Result<Json> reply) { from_nowhere = std::move(reply); });
  // A reply is owed even when the window is unknown: it must arrive, and hold an error.
  ASSERT_TRUE(from_nowhere && !*from_nowhere);
  EXPECT_EQ(from_nowhere->error(), "window not found: ghost");
}

TEST(EventQueue, AClientThatFallsTooFarBehindIsCutOff) {
  // Room for two events. The third push is not stored but closes the queue, and the two before it
  // can still be popped before it gives nothing.
  EventQueue queue(2);
  EXPECT_TRUE(queue.push({"a", 1}));
  EXPECT_TRUE(queue.push({"b", 2}));
  EXPECT_FALSE(queue.push({"c", 3}));
  EXPECT_TRUE(queue.closed());
  EXPECT_EQ(queue.pop(0ms)->name, "a") << "what was queued can still be read";
  EXPECT_EQ(queue.pop(0ms)->name, "b");
  EXPECT_FALSE(queue.pop(0ms));
}

TEST(EventQueue, AClientHoldingTooManyBytesIsCutOff) {
  // The second limit counts bytes: two texts of 600 make at least 1200, above 1000, although only
  // two of the 100 places are used.
  EventQueue queue(100, 1000);
  const Json large = std::string(600, 'x');
  EXPECT_TRUE(queue.push({"a", large}));
  EXPECT_FALSE(queue.push({"b", large}));
  EXPECT_TRUE(queue.closed());

  EventQueue drained(100, 1000);
  EXPECT_TRUE(drained.push({"a", large}));
  EXPECT_TRUE(drained.pop(0ms));
  EXPECT_TRUE(drained.push({"b", large})) << "a read event no longer counts";
}

}  // namespace
}  // namespace ombrelin::shell

namespace ombrelin::shell {
namespace {

TEST(HeadlessShell, DialogsTakeTheQueuedAnswersInOrderThenCountAsCancelled) {
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  EXPECT_EQ(shell.take_dialog_answer(), std::nullopt);
  // Answers must come as a list, one element for each dialog; a bare path is refused and queues
  // nothing.
  EXPECT_FALSE(shell.queue_dialog_answers(Json("/tmp/a")));
  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({Json::array({"/tmp/a"}), nullptr})));
  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({true})));
  EXPECT_EQ(shell.take_dialog_answer(), Json::array({"/tmp/a"}));
  // A queued null is an answer in itself and is not the same as the empty optional below, which
  // means that nothing is left in the queue.
  EXPECT_EQ(shell.take_dialog_answer(), Json(nullptr));
  EXPECT_EQ(shell.take_dialog_answer(), Json(true));
  EXPECT_EQ(shell.take_dialog_answer(), std::nullopt);
}

TEST(HeadlessShell, AnOpenedPageMakesTheRecordOfItsWindowOnce) {
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  ASSERT_TRUE(shell.create_window(window_options("main", false)));
  // Opening a page under an existing label neither adds a record nor shows the hidden window. For
  // "about" the first call makes a visible record and the second finds it, which leaves two in
  // all.
  ASSERT_TRUE(shell.open_window("main", "/index.html"));
  EXPECT_FALSE(shell.windows().front().visible) << "an existing window stays as it is";
  ASSERT_TRUE(shell.open_window("about", "/about.html"));
  ASSERT_TRUE(shell.open_window("about", "/about.html"));
  ASSERT_EQ(shell.windows().size(), 2U);
  EXPECT_EQ(shell.windows().back().label, "about");
  EXPECT_TRUE(shell.windows().back().visible);
}

// The messages of a window's pages: its start messages, then those posted to it, each with a
// larger number, the newest kept; a posted one also goes to the open streams, for that window only.
TEST(HeadlessShell, AWindowKeepsItsMessagesForItsPages) {
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  WindowOptions editor = window_options("markdownEditor_a");
  editor.start_messages = {Json{{"type", "init"}}, Json{{"type", "theme"}}};
  ASSERT_TRUE(shell.create_window(editor));
  ASSERT_TRUE(shell.create_window(window_options("main")));
  // Subscribed only after the window was created, so the start messages are not in this queue and
  // the first event popped is the posted one.
  const auto events = shell.subscribe_events();
  ASSERT_TRUE(shell.post_message("markdownEditor_a", Json{{"type", "again"}}));
  EXPECT_FALSE(shell.post_message("missing", Json{{"type", "lost"}}));

  const auto live = events->pop(1s);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->name, kWindowMessageEvent);
  EXPECT_EQ(live->target, "markdownEditor_a");
  const auto kept = shell.window_messages("markdownEditor_a");
  ASSERT_EQ(kept.size(), 3U);
  // The stream and the kept list carry the same payload, sequence number included, so the two
  // copies of a message can be matched.
  EXPECT_EQ(kept.back().payload, live->payload);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].target, "markdownEditor_a");
    EXPECT_EQ(kept[i].payload.at("message").at("type"), (std::array{"init", "theme", "again"}[i]));
    if (i > 0) {
      EXPECT_GT(kept[i].payload.at("seq"), kept[i - 1].payload.at("seq"));
    }
  }
  EXPECT_TRUE(shell.window_messages("main").empty());
  EXPECT_TRUE(shell.window_messages("missing").empty());

  // Posts three more than are kept, numbered from 0. That pushes out the three earlier messages
  // and also 0, 1 and 2, so the oldest left is 3 and the newest is the limit plus 2.
  for (int i = 0; i < static_cast<int>(kMaxKeptMessages) + 3; ++i)
    ASSERT_TRUE(shell.post_message("markdownEditor_a", Json{{"n", i}}));
  const auto newest = shell.window_messages("markdownEditor_a");
  ASSERT_EQ(newest.size(), kMaxKeptMessages);
  EXPECT_EQ(newest.front().payload.at("message"), (Json{{"n", 3}}));
  EXPECT_EQ(newest.back().payload.at("message"), (Json{{"n", kMaxKeptMessages + 2}}));
}

TEST(HeadlessShell, ASaveDialogTakesATextAnswerAsItsPath) {
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  // Each call uses up one answer, whatever its kind. The text becomes the path, the null and the
  // number 3 both give no path, and the fourth call finds the queue empty.
  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({"/tmp/a.png", nullptr, 3})));
  EXPECT_EQ(shell.choose_save_path("imagePreview", "a.png"), "/tmp/a.png");
  EXPECT_EQ(shell.choose_save_path("imagePreview", ""), std::nullopt);
  EXPECT_EQ(shell.choose_save_path("imagePreview", "b.png"), std::nullopt);
  EXPECT_EQ(shell.choose_save_path("imagePreview", "c.png"), std::nullopt) << "nothing queued";
  // The suggested name is recorded on every call, also when no path is chosen and when the name is
  // empty.
  EXPECT_EQ(shell.save_suggestions(), (std::vector<std::string>{"a.png", "", "b.png", "c.png"}));
}

}  // namespace
}  // namespace ombrelin::shell
