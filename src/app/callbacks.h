// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ombrelin::app {

// A later launch of the program handed over its arguments and working directory: shows window
// "main" and offers the files it named.
void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd);

// The application menu's own quit item ("custom_quit") asks the user first.
void on_menu_event(shell::Shell& shell, std::string_view menu_id);

// Closing window "main" or "about" only hides it.
void on_window_event(shell::Shell& shell, std::string_view window, shell::WindowEvent& event);

// An exit request that is not a confirmed quit becomes a question to the user.
void on_run_event(shell::Shell& shell, shell::ExitRequest& request);

// Thread body: after a short pause asks the web UI to confirm the quit.
void request_quit_confirmation(shell::Shell& shell);

// The files a later launch names, as absolute paths, in order: the program path, flags and empty
// arguments are dropped, relative paths count from that launch's working directory, and only
// paths that exist are kept.
std::vector<std::string> second_instance_files(const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd);

// The arguments in list notation: ["a", "b \"c\""].
std::string list_notation(const std::vector<std::string>& args);

}  // namespace ombrelin::app
