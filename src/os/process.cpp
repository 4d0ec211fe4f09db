// SPDX-License-Identifier: MIT
#include "os/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

// Starts programs with posix_spawn and looks after them until they are reaped. spawn prepares
// signals, redirections, directory and environment, then returns a ChildProcess that owns the pid
// and, when output is captured, the read end of a pipe. A stored exit code marks the child as
// finished with; wait, wait_for, send and release check it, because the system may give a reaped
// pid to another process. With captured output, read_output comes before wait, as in run_process,
// or a child that fills the pipe would never end. restart_program instead replaces the current
// process image.
extern char** environ;

namespace ombrelin::os {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

Failure system_failure(std::string_view step, int error) {
  return fail(std::string(step) + ": " + std::strerror(error));
}

// The inherited environment with the requested changes, as NAME=VALUE texts.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  // The map keeps one value per name, so a change replaces the inherited entry: with LANG=C
  // inherited and LANG set to de, the child gets only LANG=de.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
    // without one is dropped.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> texts;
  texts.reserve(variables.size());
  for (const auto& [name, value] : variables)
    texts.push_back(name + "=" + value);
  return texts;
}

// Builds the null-terminated array that exec expects. The pointers lead into `texts`, which must
// outlive the array and stay unchanged while it is used.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A posix_spawn attribute object, destroyed when it goes out of scope.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  // A copy would have the same underlying object destroyed twice.
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_{};
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child starts with default signal handling and nothing blocked, whatever this process
// blocks or ignores for itself.
void reset_signals(SpawnAttributes& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// A child that calls exit(3) gives 3; one ended by SIGKILL, number 9, gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::interrupt:
      return SIGINT;
    case StopSignal::terminate:
      return SIGTERM;
    case StopSignal::kill:
      return SIGKILL;
  }
  return SIGKILL;
}

}  // namespace

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const SpawnOptions& options) {
  if (argv.empty()) return fail("no program to run");
  FileActions actions;
  SpawnAttributes attributes;
  reset_signals(attributes);

  FileDescriptor read_end;
  FileDescriptor write_end;
  if (options.capture_output) {
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return system_failure("pipe", errno);
    read_end = FileDescriptor(pipe_fds[0]);
    write_end = FileDescriptor(pipe_fds[1]);
    // Both pipe ends are close-on-exec, but the copy dup2 makes is not, so the child keeps its
    // standard output and no other end of the pipe.
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    const char* error_file = options.log_file ? options.log_file->c_str() : "/dev/null";
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, error_file,
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  } else if (options.log_file) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.log_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Copying the descriptor, rather than opening the file again, makes both streams share one
    // open file.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they were added, so a relative log path is resolved before the
  // directory changes.
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());
  }

  // exec wants pointers to non-const characters, hence a copy of argv; both text lists have to
  // live until the spawn call returns.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = child_environment(options);
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<char*> env_pointers = pointers_to(environment);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0].c_str(), actions.get(), attributes.get(),
                                     arg_pointers.data(), env_pointers.data());
  // While this process holds a write end, read_output could never see the end of the pipe.
  write_end.reset();
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return system_failure(argv[0], spawned);
  return ChildProcess(pid, std::move(read_end));
}

// The source is left with pid -1, so its destructor neither kills nor reaps the child that moved
// here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// A child not yet reaped is killed and then waited for, so that no zombie stays behind. pid_ is
// cleared last because wait still needs it.
void ChildProcess::release() {
  output_.reset();
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  pid_ = -1;
}

// Asks without blocking, then sleeps 10 ms between tries. The first try comes before the deadline
// is looked at, so a zero timeout is a plain check.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      exit_code_ = exit_code_of(status);
      return exit_code_;
    }
    // waitpid gives 0 while the child runs. An error other than an interruption, such as there
    // being no such child, is stored as -1 so that later calls stop asking.
    if (ended < 0 && errno != EINTR) {
      exit_code_ = -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

int ChildProcess::wait() {
  if (exit_code_ || pid_ <= 0) return exit_code_.value_or(-1);
  int status = 0;
  pid_t ended = -1;
  do {
    ended = ::waitpid(pid_, &status, 0);
  } while (ended < 0 && errno == EINTR);
  exit_code_ = ended == pid_ ? exit_code_of(status) : -1;
  return *exit_code_;
}

void ChildProcess::send(StopSignal signal) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal_number(signal));
}

// Gives an empty text when nothing was captured, and on a second call, since the first closes the
// pipe. The end comes once every copy of the write end is closed, including those inherited by
// programs the child started itself.
std::string ChildProcess::read_output() {
  std::string output;
  if (!output_) return output;
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(output_.get(), buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  output_.reset();
  return output;
}

Result<ProcessOutcome> run_process(const std::vector<std::string>& argv, SpawnOptions options) {
  options.capture_output = true;
  auto child = ChildProcess::spawn(argv, options);
  if (!child) return child.failure();
  ProcessOutcome outcome;
  outcome.output = child->read_output();
  outcome.exit_code = child->wait();
  return outcome;
}

// Descriptors from 3 up are marked close-on-exec rather than closed, so they still work if execv
// fails and the caller carries on.
Status restart_program(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no arguments to restart with");
  std::vector<std::string> texts = args;
  std::vector<char*> pointers = pointers_to(texts);
  // The new run starts clean whichever thread restarts: what is buffered is written out, and no
  // descriptor (listening sockets, the instance lock, the database) outlives this run, even one
  // opened by a library without close-on-exec.
  std::fflush(nullptr);
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", pointers.data());
  return system_failure("execv", errno);
}

}  // namespace ombrelin::os
