// SPDX-License-Identifier: MIT
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "shell/headless/headless_shell.h"
#include "shell/headless/page_routes.h"

namespace ombrelin::app {
namespace {

namespace fs = std::filesystem;

// Checks the list of commands granted to the pages from both ends: against the names the page-side
// module spells in its source, and against what the headless shell answers. The first test reads
// the TypeScript file as plain text, and skips when that file is absent. The second builds the
// page routes in the test process and posts each granted command to them as a request, with no
// server in between. A command that is offered but not granted fails the first test, one that is
// granted but not served fails the second.
const fs::path kShellCommandsOfThePages =
    fs::path(OMBRELIN_SOURCE_DIR) / "web" / "src" / "shell" / "commands.ts";

// The command names the page-side shell module offers, as its source spells them.
std::set<std::string> commands_of_the_pages() {
  // A file that cannot be opened yields no lines and so an empty set, which the caller must tell
  // apart from a module that offers nothing.
  std::ifstream in(kShellCommandsOfThePages);
  std::set<std::string> names;
  // Entries read `  key: 'name',`.
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find(": '");
    const std::size_t close = line.rfind('\'');
    // For `  ping: 'pong',` open is 6 and close is 13, so the name starts at 9 and is 13 - 6 - 3 =
    // 4 characters long. An empty name, or a line with the opening quote only, has close at open +
    // 3 or less and is passed over.
    if (open == std::string::npos || close <= open + 3 || !line.starts_with("  ")) continue;
    names.insert(line.substr(open + 3, close - open - 3));
  }
  return names;
}

TEST(AppConfig, EveryCommandThePagesOfferIsGranted) {
  if (!fs::exists(kShellCommandsOfThePages)) GTEST_SKIP() << "built without the front end";
  const AppConfig config = generated_context();
  const std::set<std::string> granted(config.page_commands.begin(), config.page_commands.end());
  const std::set<std::string> offered = commands_of_the_pages();
  ASSERT_TRUE(offered.contains("ipc_invoke")) << "the module's command list was not read";
  for (const std::string& command : offered) {
    if (command == "ipc_invoke" || command == "ipc_send") continue;
    EXPECT_TRUE(granted.contains(command)) << command;
  }
}

TEST(AppConfig, EveryGrantedCommandIsServedByTheHeadlessShell) {
  const AppConfig config = generated_context();
  shell::HeadlessShell shell(
      {.windows = config.windows, .bridge_socket = {}, .restart_args = {}}, {});
  ASSERT_TRUE(shell.create_window(config.windows.front()));
  shell::PageServerConfig server;
  server.page_commands.insert(config.page_commands.begin(), config.page_commands.end());
  const std::string token(64, 'a');
  shell::PageRoutes routes(shell, server, token);
  routes.set_own_host("127.0.0.1:1");
  // One set of arguments goes with every command, so it holds the fields of several of them at
  // once.
  const Json args = {{"event", "config-check"}, {"target", "main"}, {"url", "https://example.org/"},
                     {"path", "/tmp"},          {"title", "t"},     {"body", "b"}};
  for (const std::string_view command : config.page_commands) {
    http::HttpRequest request;
    request.method = "POST";
    request.path = "/shell/invoke";
    request.headers["authorization"] = "Bearer " + token;
    request.headers["host"] = "127.0.0.1:1";
    request.body = to_json_text(Json{{"command", command}, {"args", args}, {"window", "main"}});
    const auto reply = std::get<shell::PageReply>(routes.answer(request));
    EXPECT_EQ(reply.status, 200) << command;
    // The status alone does not settle it: the body is searched as well for an error that names
    // the command as missing or refused.
    EXPECT_EQ(reply.body.find("not found"), std::string::npos) << command << ": " << reply.body;
    EXPECT_EQ(reply.body.find("not allowed"), std::string::npos) << command << ": " << reply.body;
  }
}

}  // namespace
}  // namespace ombrelin::app
