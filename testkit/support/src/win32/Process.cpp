// ChildProcess on Windows: CreateProcess with inherited pipe handles for the standard streams,
// a command line quoted as the Windows C run time splits it, WaitForSingleObject.
#include "../Native.h"
#include "ProcessState.h"

#include <testsupport/ChildProcess.h>

#include <stdexcept>

namespace testsupport {

namespace native {

const bool CrLfLines = true;

std::size_t Read(std::intptr_t pipe, char *buffer, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, static_cast<DWORD>(size), &got, nullptr))
    return 0; // ERROR_BROKEN_PIPE: every writer has closed its end
  return got;
}

void Close(std::intptr_t pipe) {
  if (pipe != -1) ::CloseHandle(reinterpret_cast<HANDLE>(pipe));
}

} // namespace native

namespace {

// Strings hold text in the ANSI code page, as std::filesystem::path::string() gives it.
std::wstring Wide(const std::string &text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument as CommandLineToArgvW and the C run time read it back: quoted when it holds
// white space or a quote or is empty; inside quotes a quote is escaped with a backslash, and
// backslashes are doubled where a quote follows them.
std::wstring Quoted(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    quoted += arg[i];
  }
  quoted += L'"';
  return quoted;
}

std::runtime_error Failure(const std::string &what) {
  return std::runtime_error(what + " (error " + std::to_string(::GetLastError()) + ")");
}

// Handles become inheritable only while one CreateProcess runs, so that no other child started
// from this library holds a pipe's end and keeps its reader from seeing the end.
std::mutex spawning;

} // namespace

void ChildProcess::Launch(const std::vector<std::string> &argv, Stderr stderrGoes, Pipe &output,
                          Pipe &error) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::wstring commandLine;
  for (const std::string &arg : argv)
    commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(arg));

  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  HANDLE errRead = nullptr, errWrite = nullptr;
  auto closeAll = [&] {
    for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite})
      if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  };
  if (!::CreatePipe(&inRead, &inWrite, nullptr, 0) ||
      !::CreatePipe(&outRead, &outWrite, nullptr, 0)) {
    closeAll();
    throw Failure("cannot make the child's pipes");
  }
  // The child's standard error is a handle of its own in every case, closed here once the
  // child has its copy.
  HANDLE self = ::GetCurrentProcess();
  HANDLE mine = ::GetStdHandle(STD_ERROR_HANDLE);
  bool made;
  if (stderrGoes == Stderr::Inherited && mine && mine != INVALID_HANDLE_VALUE)
    made = ::DuplicateHandle(self, mine, self, &errWrite, 0, FALSE, DUPLICATE_SAME_ACCESS);
  else if (stderrGoes == Stderr::Captured)
    made = ::DuplicateHandle(self, outWrite, self, &errWrite, 0, FALSE, DUPLICATE_SAME_ACCESS);
  else if (stderrGoes == Stderr::Apart)
    made = ::CreatePipe(&errRead, &errWrite, nullptr, 0);
  else { // discarded, or inherited when this process has no standard error to give
    errWrite = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    made = errWrite != INVALID_HANDLE_VALUE;
  }
  if (!made) {
    closeAll();
    throw Failure("cannot make the child's standard error");
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  BOOL started;
  {
    std::lock_guard<std::mutex> lock(spawning);
    for (HANDLE h : {inRead, outWrite, errWrite})
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    for (HANDLE h : {inRead, outWrite, errWrite})
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  if (!started) {
    std::runtime_error failure = Failure("cannot start " + argv[0]);
    closeAll();
    throw failure;
  }
  ::CloseHandle(info.hThread);
  for (HANDLE *h : {&inRead, &outWrite, &errWrite}) {
    ::CloseHandle(*h);
    *h = nullptr;
  }
  native_ = std::make_unique<Native>();
  native_->process = info.hProcess;
  native_->id = info.dwProcessId;
  input_ = reinterpret_cast<Pipe>(inWrite);
  output = reinterpret_cast<Pipe>(outRead);
  error = errRead ? reinterpret_cast<Pipe>(errRead) : -1;
}

bool ChildProcess::Write(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (input_ == -1) return true;
  const char *data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(input_), data, chunk, &wrote, nullptr) || wrote == 0)
      return false; // ERROR_NO_DATA or ERROR_BROKEN_PIPE: the child no longer reads
    data += wrote;
    left -= wrote;
  }
  return true;
}

void ChildProcess::CloseInput() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  native::Close(input_);
  input_ = -1;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(native_->mutex);
  if (native_->ended) return true;
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  // INFINITE is all ones: a longer wait is made of shorter ones.
  const DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  if (::WaitForSingleObject(native_->process, wait) != WAIT_OBJECT_0) return false;
  ::GetExitCodeProcess(native_->process, &native_->code);
  native_->ended = true;
  return true;
}

int ChildProcess::Wait() {
  while (!WaitForExit(std::chrono::hours(24))) {
  }
  std::lock_guard<std::mutex> lock(native_->mutex);
  return static_cast<int>(native_->code);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (Exited()) return;
  // Windows has no request to end for a console program without a console of its own; the
  // programs the tests start (icqsim among them) end at the end of their input.
  CloseInput();
  if (!WaitForExit(grace)) ::TerminateProcess(native_->process, 1);
  Wait();
}

void ChildProcess::Kill() {
  {
    std::lock_guard<std::mutex> lock(native_->mutex);
    if (!native_->ended) ::TerminateProcess(native_->process, 137);
  }
  Wait();
}

int ChildProcess::ExitCode() {
  return Wait();
}

ProcessId ChildProcess::Pid() const {
  return native_->id;
}

} // namespace testsupport
