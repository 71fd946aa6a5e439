/*
 * Decides whether the process serving a pipe may receive the library's calls, by comparing its
 * token with this process's own. ServerIsOurs goes from the pipe to a process id, from that to a
 * process handle, and reads both tokens through the same function. Every refusal leaves a note
 * with its reason, and a value that cannot be read refuses as a mismatch does.
 */
#include "ServerCheck.h"
#include "../Diagnostics.h"

#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace icqmapi {

namespace {

// What the check compares of a process's token; ok is false when any of it cannot be read.
struct Identity {
  bool ok = false;
  std::string sid;     // the token's user, as a string SID
  DWORD integrity = 0; // the mandatory label's RID: 0x1000 low, 0x2000 medium, 0x3000 high
  std::string session; // the logon session (the authentication id), in hexadecimal
};

// Asks twice: the first call has no buffer and only reports the size needed, the second fills one
// of that size. A failure gives an empty vector, which the caller's size checks catch before any
// cast.
std::vector<uint8_t> Information(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<uint8_t> info(size);
  if (size == 0 || !GetTokenInformation(token, what, info.data(), size, &size)) info.clear();
  return info;
}

Identity IdentityOf(HANDLE process) {
  // ok is set last, so each early return hands back an identity that the caller refuses.
  Identity id;
  HANDLE token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return id;
  // The SIDs read below are pointers into these buffers, so the vectors must outlive their use;
  // the token can be closed before.
  const std::vector<uint8_t> user = Information(token, TokenUser);
  const std::vector<uint8_t> label = Information(token, TokenIntegrityLevel);
  const std::vector<uint8_t> statistics = Information(token, TokenStatistics);
  CloseHandle(token);
  if (user.size() < sizeof(TOKEN_USER) || label.size() < sizeof(TOKEN_MANDATORY_LABEL) ||
      statistics.size() < sizeof(TOKEN_STATISTICS))
    return id;
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid, &text))
    return id;
  id.sid = text;
  LocalFree(text);
  PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL *>(label.data())->Label.Sid;
  if (!IsValidSid(level) || *GetSidSubAuthorityCount(level) == 0) return id;
  // The level is the SID's last part: S-1-16-8192 has one sub-authority, at index 0, giving
  // 0x2000. A count of zero would make the index wrap, hence the test before.
  id.integrity = *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1u);
  const LUID logon =
      reinterpret_cast<const TOKEN_STATISTICS *>(statistics.data())->AuthenticationId;
  // Two halves of eight digits and the terminator: high 0 and low 0x3e7 give 00000000000003e7.
  char session[17];
  std::snprintf(session, sizeof(session), "%08lx%08lx", static_cast<unsigned long>(logon.HighPart),
                static_cast<unsigned long>(logon.LowPart));
  id.session = session;
  id.ok = true;
  return id;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04lx", static_cast<unsigned long>(value));
  return text;
}

bool Refuse(const std::string &path, const std::string &why) {
  NoteFailure("refused the server of " + path + ": " + why);
  return false;
}

} // namespace

bool ServerIsOurs(HANDLE pipe, const std::string &path) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server))
    return Refuse(path, "the pipe does not name its server process (error " +
                            std::to_string(GetLastError()) + ")");
  if (server == 0) return Refuse(path, "the pipe names no server process (id 0)");
  const std::string pid = "process " + std::to_string(server);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
  if (!process)
    return Refuse(path, pid + " cannot be opened (error " + std::to_string(GetLastError()) +
                            "), as a process of another user commonly cannot");
  const Identity theirs = IdentityOf(process);
  CloseHandle(process);
  const Identity mine = IdentityOf(GetCurrentProcess());
  if (!theirs.ok) return Refuse(path, "the token of " + pid + " cannot be read");
  if (!mine.ok) return Refuse(path, "this process's own token cannot be read");
  if (theirs.sid != mine.sid)
    return Refuse(path, pid + " runs as " + theirs.sid + ", not as this user (" + mine.sid + ")");
  // A process of the same user at a lower level (a sandboxed browser's, say) could otherwise
  // serve the calls of one above it.
  if (theirs.integrity < mine.integrity)
    return Refuse(path, pid + " runs at integrity level " + Hex(theirs.integrity) +
                            ", below this process's " + Hex(mine.integrity));
  // One user can have several logon sessions at once, so an equal SID does not settle this.
  if (theirs.session != mine.session)
    return Refuse(path, pid + " runs in logon session " + theirs.session + ", not in this one (" +
                            mine.session + ")");
  return true;
}

} // namespace icqmapi
