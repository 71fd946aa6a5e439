// icqctl: the client API from a shell, one subcommand a call.
#include "Events.h"
#include "Greeting.h"
#include "Platform.h"
#include "Records.h"

#include <ICQAPICalls.h>
#include <icqproto/Message.h>
#include <icqproto/SocketPath.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#ifndef ICQCTL_VERSION
#define ICQCTL_VERSION "0"
#endif

namespace icqctl {

namespace {

// The exit statuses. A call's TRUE becomes 0, the shell's success, so they run opposite to BOOL.
constexpr int kTrue = 0, kFalse = 1, kUsage = 2;

// Thrown by an action for an argument that turns out unusable after the parse. Run catches it and
// ends with kUsage.
struct Usage {
  std::string problem;
};

// How records are printed. Both Print methods return kTrue, so an action can end with them.
struct Output {
  bool json = false;

  // Prints a record, or a list of them, in the form asked for; exit status 0.
  int Print(const Json &json, const std::string &text) const {
    // The parameter json hides the member, hence this->. Without the replace handler dump would
    // throw on a text that is not valid UTF-8; with it the bad bytes print as U+FFFD.
    if (this->json)
      std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    else
      std::cout << text;
    // Puts the record out before anything that goes to standard error afterwards, such as Server's
    // line about a refusal.
    std::cout.flush();
    return kTrue;
  }

  // A single value: the number alone, or {"name": value}.
  int Print(const char *name, long long value) const {
    Json j = Json::object();
    j[name] = value;
    return Print(j, std::to_string(value) + "\n");
  }
};

// What a call's FALSE prints: the library's reason, where it gives one, comes before it.
int Failed(const char *call) {
  std::cerr << "icqctl: " << call << " failed\n";
  return kFalse;
}

// For calls that answer with nothing but TRUE or FALSE: success prints nothing.
int Result(BOOL ok, const char *call) {
  return ok ? kTrue : Failed(call);
}

// Gives up with Usage when the conversion fails, so no altered text is sent. The parameter what is
// the argument's name as the help shows it.
std::string To1252(const std::string &argument, const char *what) {
  std::string text;
  if (!ArgumentTo1252(argument, text))
    throw Usage{std::string(what) + " has a character that code page 1252 cannot hold"};
  return text;
}

// The version that the calls for a full record take. The result is not looked at: if the call
// fails without setting version, they get 0.
int ApiVersion() {
  int version = 0;
  ICQAPICall_GetVersion(&version);
  return version;
}

// The call hands over the record through user, and it is freed only after the print has read it.
// TRUE with a null record counts as a failure.
int Owner(const Output &out) {
  TBSICQAPI_User *user = nullptr;
  const BOOL ok = ICQAPICall_GetFullOwnerData(&user, ApiVersion());
  int status =
      ok && user ? out.Print(UserJson(*user), UserText(*user)) : Failed("GetFullOwnerData");
  if (user) ICQAPIUtil_FreeUser(user);
  return status;
}

// Unlike in Owner, the record is made here, and its UIN tells the call whose data is wanted. It
// comes from calloc, not the stack, because ICQAPIUtil_FreeUser takes it at the end, after success
// and failure alike.
int User(const Output &out, int uin) {
  const int version = ApiVersion();
  auto *user = static_cast<TBSICQAPI_User *>(std::calloc(1, sizeof(TBSICQAPI_User)));
  if (!user) return Failed("GetFullUserData");
  user->UIN = uin;
  const int status = ICQAPICall_GetFullUserData(user, version)
                         ? out.Print(UserJson(*user), UserText(*user))
                         : Failed("GetFullUserData");
  ICQAPIUtil_FreeUser(user);
  return status;
}

// An empty list is a success too: [] as JSON, nothing at all as text, status 0.
int Online(const Output &out) {
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  if (!ICQAPICall_GetOnlineListDetails(&count, &users)) return Failed("GetOnlineListDetails");
  Json list = Json::array();
  std::string text;
  // A null list is read as empty, whatever the count says.
  for (int i = 0; users && i < count; ++i) {
    list.push_back(UserJson(users[i]));
    // The separator goes before each record but the first, so none trails after the last.
    text += (i ? "\n" : "") + UserText(users[i]);
  }
  return out.Print(list, text);
}

// Works as Online does, one group at a time, the users nested in their group.
int Groups(const Output &out) {
  int count = 0;
  TBSICQAPI_Group *groups = nullptr;
  if (!ICQAPICall_GetGroupOnlineListDetails(&count, &groups))
    return Failed("GetGroupOnlineListDetails");
  Json list = Json::array();
  std::string text;
  for (int i = 0; groups && i < count; ++i) {
    list.push_back(GroupJson(groups[i]));
    text += (i ? "\n" : "") + GroupText(groups[i]);
  }
  return out.Print(list, text);
}

// Prints the handle as a decimal number in both forms: 0x1A2B comes out as 6699.
int Window(const Output &out) {
  HWND window = nullptr;
  if (!ICQAPICall_GetWindowHandle(&window)) return Failed("GetWindowHandle");
  return out.Print("window", static_cast<long long>(reinterpret_cast<uintptr_t>(window)));
}

// The record is zeroed first, so bytes that the call leaves alone print as zero.
int Firewall(const Output &out) {
  TBSICQAPI_FireWallData data{};
  if (!ICQAPICall_GetFirewallSettings(&data)) return Failed("GetFirewallSettings");
  return out.Print(FirewallJson(data), FirewallText(data));
}

// Greets the socket itself instead of making an API call, and so can say why nothing answers. A
// server that answers but refuses still has its details printed, and the status is then 1.
int Server(const Output &out) {
  const std::string path = icqproto::SocketPathFromEnvironment();
  const Greeting g = GreetServer(path);
  if (!g.answered) {
    std::cerr << "icqctl: nothing serves " << path << ": " << g.why << "\n";
    return kFalse;
  }
  Json j = Json::object();
  j["socket"] = path;
  j["protocol"] = g.protocol;
  j["accepted"] = g.accepted;
  // The labels are padded by hand to ten columns, the width used for the further lines below.
  std::string text = "socket    " + path + "\nprotocol  " + std::to_string(g.protocol) +
                     "\naccepted  " + (g.accepted ? "yes" : "no") + "\n";
  for (const auto &[name, value] : g.about) {
    j[name] = value;
    std::string line = name;
    // Pads a shorter name to the same column: one of six letters gets four spaces.
    line.resize(10, ' ');
    text += line + value + "\n";
  }
  // Print's status is dropped, since a refusal has to end with kFalse although the record was
  // printed.
  out.Print(j, text);
  if (!g.accepted) {
    std::cerr << "icqctl: the server at " << path << " speaks protocol " << g.protocol
              << " and refused this icqctl's " << icqproto::kVersion << "\n";
    return kFalse;
  }
  return kTrue;
}

// Declares the subcommands, parses, and only then acts. The parse just stores the chosen action in
// run, because the environment has to be set before the first library call.
int Run(int argc, char **argv) {
  CLI::App app{"icqctl: the client API from a shell, one subcommand a call. Records print as "
               "aligned text, or as JSON with --json; events print one JSON object a line.",
               "icqctl"};
  app.set_version_flag("--version", std::string("icqctl ") + ICQCTL_VERSION);
  Output out;
  std::string socket;
  app.add_flag("--json", out.json, "Print records as JSON, texts converted to UTF-8");
  app.add_option("--socket", socket,
                 "The client's socket (on Windows its pipe); default $ICQMAPI_SOCKET, else the "
                 "per-user default")
      ->type_name("PATH");
  // Exactly one, so run holds an action whenever the parse returns without throwing.
  app.require_subcommand(1);
  // Lets --json and --socket stand after the subcommand as well, as in "icqctl owner --json". A
  // subcommand takes this setting over when it is added, so it has to come first.
  app.fallthrough();
  app.footer("Exit status: 0 when the call returned TRUE, 1 when it returned FALSE (the "
             "reason on standard error), 2 for a usage error.\nRun icqctl COMMAND --help for "
             "one command.");

  std::function<int()> run;
  // Returns the subcommand so that the caller can add its arguments.
  auto command = [&](const char *name, const char *help, const std::function<int()> &action) {
    CLI::App *sub = app.add_subcommand(name, help);
    // The action is copied, because the parameter is gone by the time the parse calls this.
    sub->callback([&run, action] { run = action; });
    return sub;
  };
  // Makes a subcommand for a call that fills in one int: key names the value in JSON, callName the
  // call in a failure's line.
  auto integer = [&](const char *name, const char *help, BOOL(ICQAPI_CALL * call)(int *),
                     const char *callName, const char *key) {
    // The pointers are captured by value, as this runs after integer has returned; out is captured
    // by reference, so that it shows the --json found by the parse.
    command(name, help, [&out, call, callName, key] {
      int value = 0;
      if (!call(&value)) return Failed(callName);
      return out.Print(key, value);
    });
  };

  // The parse writes these and the action reads them afterwards. Several subcommands share them,
  // which works because only one runs.
  int uin = 0, state = 0, flag = 0;
  std::string text, text2;
  std::vector<std::string> files;
  EventOptions events;

  integer("version", "The API version (GetVersion)", ICQAPICall_GetVersion, "GetVersion",
          "version");
  command("owner", "The owner's record (GetFullOwnerData)", [&] { return Owner(out); });
  command("user", "A user's record (GetFullUserData)", [&] { return User(out, uin); })
      ->add_option("UIN", uin, "The user's number")
      ->required();
  command("online", "The users online (GetOnlineListDetails)", [&] { return Online(out); });
  command("groups", "The users online by group (GetGroupOnlineListDetails)",
          [&] { return Groups(out); });
  integer("docking", "The docking state (GetDockingState)", ICQAPICall_GetDockingState,
          "GetDockingState", "state");
  integer("placement", "The online list's placement (GetOnlineListPlacement)",
          ICQAPICall_GetOnlineListPlacement, "GetOnlineListPlacement", "placement");
  integer("list-type", "The online list's type (GetOnlineListType)", ICQAPICall_GetOnlineListType,
          "GetOnlineListType", "type");
  command("window", "The online list's window handle (GetWindowHandle)",
          [&] { return Window(out); });
  command("firewall", "The firewall settings' bytes (GetFirewallSettings)",
          [&] { return Firewall(out); });

  CLI::App *message = command("send-message", "Sends a message, or a URL (SendMessage)", [&] {
    // The converted string lives until the whole expression ends, so its c_str() is valid
    // throughout the call.
    return Result(ICQAPICall_SendMessage(uin, To1252(text, "TEXT").c_str()), "SendMessage");
  });
  message->add_option("UIN", uin, "The user's number")->required();
  message->add_option("TEXT", text, "The message")->required();

  CLI::App *file = command("send-file", "Sends files (SendFile)", [&] {
    // The call takes one string: a.txt and b.txt go as "a.txt,b.txt". A name that cannot be
    // converted ends the command before any file is sent.
    std::string list;
    for (const std::string &f : files)
      list += (list.empty() ? "" : ",") + To1252(f, "FILE");
    return Result(ICQAPICall_SendFile(uin, list.c_str()), "SendFile");
  });
  file->add_option("UIN", uin, "The user's number")->required();
  file->add_option("FILE", files, "The files, sent as one comma-separated list")->required();

  CLI::App *external = command("send-external", "Sends an external request (SendExternal)", [&] {
    // Both texts are converted before the call is made, so a bad TEXT2 also stops it, and the
    // message says which one it was.
    return Result(ICQAPICall_SendExternal(uin, To1252(text, "TEXT1").c_str(),
                                          To1252(text2, "TEXT2").c_str(), flag),
                  "SendExternal");
  });
  external->add_option("UIN", uin, "The user's number")->required();
  external->add_option("TEXT1", text, "The first text")->required();
  external->add_option("TEXT2", text2, "The second text")->required();
  external->add_option("FLAG", flag, "The flag, an integer (0 or 1)")->required();

  command("set-state", "Sets the owner's state (SetOwnerState)",
          [&] { return Result(ICQAPICall_SetOwnerState(state), "SetOwnerState"); })
      ->add_option("N", state, "The state")
      ->required();
  command("set-phone-state", "Sets the owner's phone state (SetOwnerPhoneState)",
          [&] { return Result(ICQAPICall_SetOwnerPhoneState(state), "SetOwnerPhoneState"); })
      ->add_option("N", state, "The phone state")
      ->required();

  CLI::App *listen = command(
      "events",
      "Prints each notification as it arrives, one JSON object a line: event, time (UTC) and "
      "its argument (type, uin, state, handle or file); until --count, --timeout, SIGINT or "
      "SIGTERM",
      [&] { return RunEvents(events); });
  // The check refuses 0 and less during the parse, which gives status 2. Left out, the option
  // keeps the default in EventOptions.
  listen->add_option("--count", events.count, "Stop after N events")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  listen->add_option("--timeout", events.timeout, "Stop after S seconds")
      ->type_name("S")
      ->check(CLI::PositiveNumber);

  command("server", "Says what serves the socket, from its greeting, or why nothing does",
          [&] { return Server(out); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end here too, with status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    // Not left to app.exit, which would return the parser's own error code instead of kUsage.
    std::cerr << "icqctl: " << e.what() << "\nRun with --help for more information.\n";
    return kUsage;
  }
  // Has to come before run, as the path is read from the environment. Without --socket the
  // variable stays as the user set it.
  if (!socket.empty()) SetEnvironment(icqproto::kSocketEnv, socket);
  // The library says why a call failed when asked to; a user's own setting stands.
  if (!HasEnvironment("ICQMAPI_DEBUG")) SetEnvironment("ICQMAPI_DEBUG", "1");
  try {
    return run();
  } catch (const Usage &u) {
    std::cerr << "icqctl: " << u.problem << "\n";
    return kUsage;
  }
}

} // namespace

} // namespace icqctl

// Catches what Run lets through, such as a failed allocation, and ends with the status of a failed
// call.
int main(int argc, char **argv) {
  try {
    return icqctl::Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "icqctl: " << e.what() << "\n";
    return 1;
  }
}
