// The pipe's name on Windows, made from the process token: see SocketPath.h.
#include "icqproto/SocketPath.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace icqproto {

namespace {

// One class of information about token; empty when it cannot be read.
std::vector<uint8_t> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  // The first call has no buffer and fails by design, but reports the size needed; the second
  // fills a buffer of that size. A size still at zero means that the token could not be queried.
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<uint8_t> info(size);
  if (size == 0 || !GetTokenInformation(token, what, info.data(), size, &size)) info.clear();
  return info;
}

// The token handle is closed here on every path that opened it; the process handle stays the
// caller's.
std::vector<uint8_t> ProcessTokenInformation(HANDLE process, TOKEN_INFORMATION_CLASS what) {
  HANDLE token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<uint8_t> info = TokenInformation(token, what);
  CloseHandle(token);
  return info;
}

std::string UserSid(HANDLE process) {
  std::vector<uint8_t> info = ProcessTokenInformation(process, TokenUser);
  if (info.size() < sizeof(TOKEN_USER)) return {};
  LPSTR text = nullptr;
  // The SID that User.Sid points to lies inside info, so info must stay alive until the conversion
  // is done.
  if (!ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER *>(info.data())->User.Sid, &text))
    return {};
  std::string sid = text;
  // The converted string was allocated by the system and must go back through LocalFree, after its
  // copy is taken.
  LocalFree(text);
  return sid;
}

} // namespace

bool IsLocalPipeName(const std::string &name) {
  const std::string prefix = kLocalPipePrefix;
  if (name.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  // Windows folds "." and ".." out of a \\.\ name and reads "/" as "\" before it opens
  // anything, so that \\.\pipe\..\C:\file is a file and \\.\pipe\..\UNC\host\share
  // another machine's share: after the prefix, only names of pipes, in parts that are none of
  // these, not empty (no second "\\") and not UNC.
  const std::string rest = name.substr(prefix.size());
  if (rest.find('/') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(rest.find('\\', start), rest.size());
    std::string part = rest.substr(start, end - start);
    for (char &c : part)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (part.empty() || part == "." || part == ".." || part == "UNC") return false;
    if (end == rest.size()) return true;
    start = end + 1;
  }
}

std::string CurrentUserSid() {
  // GetCurrentProcess gives a pseudo handle, which needs no closing.
  return UserSid(GetCurrentProcess());
}

std::string ProcessUserSid(unsigned long pid) {
  // Asks for the limited query right only, which is enough to open the token for reading and is
  // granted more widely than the full one.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  std::string sid = UserSid(process);
  CloseHandle(process);
  return sid;
}

std::string CurrentLogonSession() {
  std::vector<uint8_t> info = ProcessTokenInformation(GetCurrentProcess(), TokenStatistics);
  if (info.size() < sizeof(TOKEN_STATISTICS)) return {};
  const LUID id = reinterpret_cast<const TOKEN_STATISTICS *>(info.data())->AuthenticationId;
  // Two halves of eight digits and the terminator. The zero padding keeps the width fixed: a high
  // part of 0 and a low part of 0x3e7 give 00000000000003e7.
  char text[17];
  std::snprintf(text, sizeof(text), "%08lx%08lx", static_cast<unsigned long>(id.HighPart),
                static_cast<unsigned long>(id.LowPart));
  return text;
}

std::string DefaultSocketPath() {
  const std::string sid = CurrentUserSid();
  const std::string session = CurrentLogonSession();
  // Both parts are needed to keep users and logons apart, so a missing one gives no name at all
  // rather than a shared one.
  if (sid.empty() || session.empty()) return {};
  return std::string(kLocalPipePrefix) + "icqsim-" + sid + "-" + session;
}

} // namespace icqproto
