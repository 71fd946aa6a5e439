// For an application's own tests: an icqsim started as a child process with a scenario, on a
// socket in a private folder of its own, with its console on a pipe. While it lives,
// ICQMAPI_SOCKET names its socket, so the client library in this process talks to it:
//
//   talvane::testing::TIcqSim sim("contacts.json");
//   talvane->RegisterNotify();
//   sim.WaitForLine("notifications on");     // subscribed: pushes now reach the handlers
//   sim.Command("online 1002");               // the contact comes online
//   talvane->SendMessage(1002, "hi");
//   sim.WaitForLine("message to 1002");       // what the program asked of the client
//
// The program is TALVANE_ICQSIM_PATH, which talvane::icqsim_fixture defines as the installed
// icqsim, unless the environment variable TALVANE_ICQSIM names another. Header only: it needs
// nothing but POSIX and the C++ library.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace talvane::testing {

class TIcqSim {
public:
  // Starts icqsim on the scenario (its built-in demo when empty) and waits until it listens;
  // throws std::runtime_error, with what icqsim printed, when it does not within the timeout.
  explicit TIcqSim(const std::string &scenario = "", const std::string &program = DefaultProgram(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string pattern = TempRoot() + "/talvane-icqsim-XXXXXX";
    if (!::mkdtemp(pattern.data())) Fail("cannot make a private folder: " + Errno());
    folder_ = pattern; // mkdtemp makes it 0700, as the client library requires
    socket_ = folder_ + "/api.sock";

    std::vector<std::string> args{program, "--socket", socket_};
    if (!scenario.empty()) args.insert(args.end(), {"--scenario", scenario});
    Spawn(args);

    if (!WaitForLine("icqsim: listening on ", timeout)) {
      std::string output;
      for (const std::string &line : lines_)
        output += "\n  " + line;
      Stop();
      Fail("icqsim (" + program + ") did not start listening:" + output);
    }
    if (const char *old = std::getenv("ICQMAPI_SOCKET")) previousSocket_ = old;
    ::setenv("ICQMAPI_SOCKET", socket_.c_str(), 1);
  }

  ~TIcqSim() {
    Stop();
    if (previousSocket_)
      ::setenv("ICQMAPI_SOCKET", previousSocket_->c_str(), 1);
    else
      ::unsetenv("ICQMAPI_SOCKET");
  }

  TIcqSim(const TIcqSim &) = delete;
  TIcqSim &operator=(const TIcqSim &) = delete;

  static std::string DefaultProgram() {
    if (const char *path = std::getenv("TALVANE_ICQSIM"); path && *path) return path;
#ifdef TALVANE_ICQSIM_PATH
    return TALVANE_ICQSIM_PATH;
#else
    return "icqsim";
#endif
  }

  const std::string &Socket() const {
    return socket_;
  }

  // Types one console line (see icqsim --help): "online 1002", "notify 7 int 1", "quit".
  void Command(const std::string &line) {
    std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot write to icqsim's console: " + Errno());
      done += static_cast<std::size_t>(n);
    }
  }

  // Waits for a line of icqsim's output holding text, after the last line matched so far;
  // false when icqsim ends or the timeout passes first.
  bool WaitForLine(const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (; next_ < lines_.size(); ++next_)
        if (lines_[next_].find(text) != std::string::npos) {
          ++next_;
          return true;
        }
      if (output_ < 0) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) Read();
    }
  }

  // Every line icqsim printed so far.
  const std::vector<std::string> &Lines() const {
    return lines_;
  }

private:
  static std::string TempRoot() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }
  static std::string Errno() {
    return std::strerror(errno);
  }
  [[noreturn]] static void Fail(const std::string &what) {
    throw std::runtime_error(what);
  }

  void Spawn(const std::vector<std::string> &args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) Fail("pipe: " + Errno());
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      Fail("pipe: " + Errno());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      Stop();
      Fail("cannot start " + args[0] + ": " + std::strerror(rc));
    }
  }

  // Reads what is there, splitting it into lines; a line without its end yet waits for it.
  void Read() {
    char buf[4096];
    ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      if (!partial_.empty()) lines_.push_back(partial_);
      partial_.clear();
      return;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }

  void Stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
      // icqsim goes on serving after its input ends, until SIGTERM.
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

  std::string folder_;
  std::string socket_;
  std::optional<std::string> previousSocket_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

} // namespace talvane::testing
