// The line editor on a Unix terminal, on libedit's readline interface and the terminal's file
// descriptors; the build takes it where it finds libedit (NoLineEditor.cpp elsewhere).
#include "LineEditor.h"

#include "Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <editline/readline.h>

namespace icqsim {

// libedit's readline layer keeps one editor in globals, so there is one of these at a time,
// and every call into libedit holds mutex.
struct LineEditor::Impl {
  std::mutex mutex;
  std::thread thread;
  std::string prompt;
  int tty = -1;   // the terminal, as standard input was
  int lines = -1; // where finished lines go; standard input reads the other end
  int wake[2] = {-1, -1};
  FILE *in = nullptr;
  FILE *out = nullptr;
  bool editing = false;  // the prompt and the line are on the screen
  bool finished = false; // a line was handed on, and the next is to begin

  static Impl *current;

  static void OnLine(char *line) {
    Impl &self = *current;
    if (!line) {
      // End of input: the server sees it too, and the terminal is given back.
      self.editing = false;
      ::close(self.lines);
      self.lines = -1;
      return;
    }
    if (line[0] != '\0') add_history(line);
    self.Hand(std::string(line) + "\n");
    std::free(line);
    self.finished = true;
  }

  // Writes to the server's end of the pipe; given up when Stop wakes the thread.
  void Hand(const std::string &text) {
    std::size_t done = 0;
    while (lines >= 0 && done < text.size()) {
      ssize_t n = ::write(lines, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd fds[2] = {{lines, POLLOUT, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && fds[1].revents) return;
      } else if (!(n < 0 && errno == EINTR)) {
        return;
      }
    }
  }

  void Run() {
    for (;;) {
      pollfd fds[2] = {{tty, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      std::lock_guard<std::mutex> lock(mutex);
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        OnLine(nullptr);
      } else {
        rl_callback_read_char();
      }
      if (finished && lines >= 0) {
        // libedit leaves the terminal as it found it after a line; installing the handler
        // again starts the next line, with an empty buffer and the prompt.
        finished = false;
        rl_callback_handler_install(prompt.c_str(), &Impl::OnLine);
        std::fflush(out);
      }
      if (lines < 0) {
        rl_callback_handler_remove();
        const char newline = '\n';
        (void)!::write(tty, &newline, 1);
        break;
      }
    }
  }

  bool Write(int fd, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!editing) return WriteAll(fd, text);
    std::fflush(out);
    // Clears the prompt and the line typed so far, which are drawn again below the output.
    WriteAll(tty, "\r\033[K");
    bool ok = WriteAll(fd, text);
    rl_forced_update_display();
    std::fflush(out);
    return ok;
  }
};

LineEditor::Impl *LineEditor::Impl::current = nullptr;

bool LineEditor::Available() {
  return true;
}

LineEditor::LineEditor() = default;

LineEditor::~LineEditor() {
  Stop();
}

bool LineEditor::Start(const std::string &prompt) {
  if (impl_ || Impl::current || !::isatty(STDIN_FILENO)) return false;
  auto impl = std::make_unique<Impl>();
  impl->prompt = prompt;
  int pipeFds[2];
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return false;
  impl->tty = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int outFd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (impl->tty < 0 || outFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    for (int fd : {impl->wake[0], impl->wake[1], impl->tty, outFd})
      if (fd >= 0) ::close(fd);
    return false;
  }
  // The server's end replaces standard input; the editor reads the terminal through its copy.
  ::dup2(pipeFds[0], STDIN_FILENO);
  ::close(pipeFds[0]);
  impl->lines = pipeFds[1];
  ::fcntl(impl->lines, F_SETFL, ::fcntl(impl->lines, F_GETFL) | O_NONBLOCK);
  impl->in = ::fdopen(impl->tty, "r");
  impl->out = ::fdopen(outFd, "w");

  Impl::current = impl.get();
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    rl_readline_name = "icqsim";
    rl_instream = impl->in;
    rl_outstream = impl->out;
    // The server takes SIGINT and SIGTERM itself; the editor leaves every signal alone.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_callback_handler_install(impl->prompt.c_str(), &Impl::OnLine);
    std::fflush(impl->out);
    impl->editing = true;
  }
  Impl *self = impl.get();
  SetTerminalWriter([self](int fd, const std::string &text) { return self->Write(fd, text); });
  impl->thread = std::thread([self] { self->Run(); });
  impl_ = std::move(impl);
  return true;
}

void LineEditor::Stop() {
  if (!impl_) return;
  const char wake = 1;
  (void)!::write(impl_->wake[1], &wake, 1);
  impl_->thread.join();
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->editing) {
      rl_callback_handler_remove();
      WriteAll(impl_->tty, "\n");
      impl_->editing = false;
    }
    std::fflush(impl_->out);
  }
  // Output still queued goes straight out from now on.
  SetTerminalWriter(nullptr);
  if (impl_->lines >= 0) ::close(impl_->lines);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  // The FILEs stay open: libedit may still hold them, and the process is ending.
  Impl::current = nullptr;
  impl_.reset();
}

} // namespace icqsim
