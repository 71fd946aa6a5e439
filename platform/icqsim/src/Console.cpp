/*
 * Runs the simulator's console commands from one table, which pairs a command's name and argument
 * bounds with the function that does the work. Execute strips a comment, splits the line into
 * words, finds the row and calls its function with a Context. Most commands change the State first
 * and then send the matching notification through the Server. Bad arguments are thrown as Usage
 * and end in Execute, which counts and prints them. The help texts come from the same table, with
 * longer notes from a second one matched by name.
 */
#include "Console.h"

#include "Text.h"
#include "UserFields.h"

#include <ICQAPINotifications.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace icqsim {

namespace {

using icqproto::ArgKind;
using Args = std::vector<std::string>;

// Thrown by a command for bad arguments; the command has changed nothing yet.
struct Usage {
  std::string problem;
};

// Lives for one command only: its members refer to the console's state and server and to a line
// that is local to Execute. The line has its comment removed already.
struct Context {
  State &state;
  Server &server;
  const std::string &line;
};

int32_t Int32(const std::string &text, const char *what) {
  // Parsed into a wider type, so that a number out of range is refused instead of cut: 2147483648
  // is an error and does not become negative.
  long long v;
  if (!ParseInteger(text, v) || v < INT32_MIN || v > INT32_MAX)
    throw Usage{std::string(what) + " must be a 32-bit integer, not " + Quote(text)};
  return static_cast<int32_t>(v);
}

uint32_t ParseWindowHandle(const std::string &text) {
  long long v;
  // Takes 0 to 4294967295. A negative number is refused, although the handle is later sent as a
  // signed integer.
  if (!ParseInteger(text, v) || v < 0 || v > UINT32_MAX)
    throw Usage{"a window handle is a 32-bit value, not " + Quote(text)};
  return static_cast<uint32_t>(v);
}

// The reference leads to the State's own record, so changes through it take effect at once. Text
// that is no number and a UIN that nobody has get different messages.
Contact &ContactOf(State &s, const std::string &text) {
  Contact *c = s.Find(Int32(text, "a UIN"));
  if (!c) throw Usage{"no contact has the UIN " + text};
  return *c;
}

// The text after the first n words of line, as typed.
std::string Rest(const std::string &line, std::size_t n) {
  const char *p = line.data(), *end = p + line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t w = 0; w < n; ++w) {
    while (p < end && blank(*p))
      ++p;
    while (p < end && !blank(*p))
      ++p;
  }
  // Only the one blank after the last skipped word is the separator; more of them belong to the
  // text. With n = 3, "user 5 nickname  A B" gives " A B". A line that ends with its nth word
  // gives an empty text.
  if (p < end) ++p;
  return std::string(p, end);
}

std::string FieldNames() {
  std::string names;
  for (const UserField *f = UserFieldsBegin(); f != UserFieldsEnd(); ++f)
    names += std::string(names.empty() ? "" : " ") + f->name;
  return names;
}

std::string CallList() {
  std::string names;
  for (const std::string &name : CallNames())
    names += (names.empty() ? "" : " ") + name;
  return names;
}

// lead and then the words, broken into lines that fit a terminal of 80 columns, each line
// after the first indented.
std::string Wrapped(const std::string &lead, const std::string &words, const char *indent) {
  constexpr std::size_t kWidth = 80;
  // text gathers the whole result, while line follows only the current line, to measure it.
  std::string text = lead, line = lead;
  for (const std::string &word : Words(words)) {
    // A line of 75 characters still takes a word of 4, which makes 80 with the blank, but not one
    // of 5. The first word stays beside lead however long it is, as line is then no longer than
    // lead.
    if (line.size() > lead.size() && line.size() + 1 + word.size() > kWidth) {
      text += "\n";
      line = indent;
      text += indent;
    } else if (line.size() > 0 && line.back() != ' ') {
      text += ' ';
      line += ' ';
    }
    text += word;
    line += word;
  }
  return text + "\n";
}

const UserField &FieldOf(const std::string &name) {
  const UserField *f = FindUserField(name);
  if (!f)
    throw Usage{"no user field is named " + Quote(name) + " (the fields are " + FieldNames() + ")"};
  return *f;
}

// Sets a field on a copy first, so that a bad value leaves the record as it was. A new UIN
// goes through setUin, which refuses one that is taken.
template <typename SetUin>
void SetField(TBSICQAPI_User &user, const std::string &name, const std::string &value,
              SetUin setUin) {
  TBSICQAPI_User copy = user;
  const UserField &field = FieldOf(name);
  // A text is typed in UTF-8; the record holds it in the API's code page.
  std::string problem =
      SetUserField(copy, field, field.kind == UserField::Text ? ToCodePage(value) : value);
  if (!problem.empty()) throw Usage{name + ": " + problem};
  // setUin answers with an empty text when the UIN is accepted. It is asked before the copy is
  // stored, so a refused UIN leaves the record unchanged.
  if (copy.UIN != user.UIN) {
    problem = setUin(copy.UIN);
    if (!problem.empty()) throw Usage{name + ": " + problem};
  }
  user = copy;
}

// Pushes notification number to its subscribers and says how many it reached.
std::string Push(Context &x, int number, ArgKind kind, int32_t value,
                 const std::string &text = {}) {
  const int subscribers = x.server.Notify(number, kind, value, text);
  return "notify " + std::to_string(number) + " to " + std::to_string(subscribers) +
         (subscribers == 1 ? " subscriber" : " subscribers");
}

void Show(const State &s) {
  // The lookup's result is used without a test for null, so the table of user fields must keep one
  // named "nickname".
  auto nick = [](const TBSICQAPI_User &u) { return UserFieldText(u, *FindUserField("nickname")); };
  Say("owner " + std::to_string(s.owner.UIN) + " " + QuoteCodePage(nick(s.owner)) + ", version " +
      std::to_string(s.version) + ", docking " + std::to_string(s.docking) + ", placement " +
      std::to_string(s.placement) + ", list type " + std::to_string(s.listType) + ", window " +
      std::to_string(s.window));
  for (const std::string &g : s.groups) {
    std::string line = "group " + QuoteCodePage(g) + ":";
    // Contacts are matched to a group by its name, so they appear in the order of the contact
    // list, and one whose group is not in s.groups does not appear.
    for (const Contact &c : s.contacts)
      if (c.group == g)
        line += " " + std::to_string(c.user.UIN) + " " + QuoteCodePage(nick(c.user)) +
                (c.online ? " online" : " offline") + ";";
    Say(line);
  }
  std::string failing;
  for (const std::string &name : s.failing)
    failing += " " + name;
  if (!failing.empty()) Say("failing:" + failing);
}

// The notification goes out even when the contact was in that state already: two online commands
// in a row send two notifications with 1.
void OnlineOrOffline(Context &x, const Args &a, bool online) {
  Contact &c = ContactOf(x.state, a[1]);
  c.online = online;
  Say(std::to_string(c.user.UIN) + (online ? " online: " : " offline: ") +
      Push(x, ICQAPINotify_OnlineListChange, ArgKind::Integer, online ? 1 : 0));
}

// notify N [none | int V | hwnd V | text TEXT]: any notification, with the argument given.
void SendNotification(Context &x, const Args &a) {
  int32_t number = Int32(a[1], "a notification number");
  if (number < 0 || number > 255) throw Usage{"a notification number is from 0 to 255"};
  // A missing kind means none, so "notify 3" and "notify 3 none" do the same.
  std::string kind = a.size() > 2 ? a[2] : "none";
  int known = icqproto::ArgKindOf(number);
  ArgKind k;
  int32_t value = 0;
  std::string text;
  // The counts of words are part of the choice: "notify 0 int" has no a[3] and falls through to
  // the usage error instead of reading past the end. Only text takes any number of words, or none.
  if (kind == "none" && a.size() <= 3) {
    k = ArgKind::None;
  } else if (kind == "int" && a.size() == 4) {
    k = ArgKind::Integer;
    value = Int32(a[3], "the value");
  } else if (kind == "hwnd" && a.size() == 4) {
    k = ArgKind::Handle;
    // The cast keeps the 32 bits: 0xFFFFFFFF is sent as -1.
    value = static_cast<int32_t>(ParseWindowHandle(a[3]));
  } else if (kind == "text") {
    k = ArgKind::Text;
    text = ToCodePage(Rest(x.line, 3));
  } else {
    throw Usage{"usage: notify N [none | int V | hwnd V | text TEXT]"};
  }
  // A known number must come with its own kind, as HasValidShape demands of a Notify message; an
  // unknown one gives -1 and goes with any kind.
  if (known >= 0 && known != static_cast<int>(k))
    throw Usage{"notification " + std::to_string(number) + " takes another kind of argument"};
  Say(Push(x, number, k, value, text));
}

// One row per command. Execute checks the number of words against minArgs before it calls run, so
// run may use a[1] up to a[minArgs] without a check; a[0] is the command's name.
struct Command {
  const char *name;
  const char *arguments;
  const char *help;
  std::size_t minArgs, maxArgs; // words after the name; text commands take the rest of the line
  // A plain function pointer, which takes only lambdas without captures; what a command needs
  // reaches it through the Context.
  void (*run)(Context &, const Args &);
};

// What `help CMD` adds to a command's line.
struct Detail {
  const char *name;
  const char *text;
};

// CommandHelp looks these up by name. A command without an entry still gets its synopsis and short
// help.
const Detail Details[] = {
    {"help", "help CMD explains one command."},
    {"show", "One line for the owner and the window's state, one per group with its contacts, and "
             "the calls made to fail."},
    {"online",
     "UIN is a contact's. Subscribers to notification 0 learn that the online list changed."},
    {"offline",
     "UIN is a contact's. Subscribers to notification 0 learn that the online list changed."},
    {"user", "FIELD is one of the user fields (see help); VALUE is the rest of the line, a number "
             "for the number fields. A new uin must be free."},
    {"dock", "STATE is a 32-bit integer, as GetDockingState returns it."},
    {"place", "N is a 32-bit integer, as GetOnlineListPlacement returns it."},
    {"owner", "The owner's record is kept, with the new UIN; a contact with that UIN becomes the "
              "owner instead, record and all, and when it was online, notification 0 with 0 "
              "follows."},
    {"me", "FIELD is one of the user fields (see help); VALUE is the rest of the line. A new uin "
           "must be free."},
    {"hwnd", "H is a 32-bit value, decimal or 0x hexadecimal, as GetWindowHandle returns it."},
    {"file", "NAME is the rest of the line, blanks and all (up to a comment); it may be empty."},
    {"notify", "N is from 0 to 255. A known notification takes only its own kind of argument; TEXT "
               "is the rest of the line."},
    {"listtype", "N is a 32-bit integer, as GetOnlineListType returns it."},
    {"version", "N is a 32-bit integer, as GetVersion returns it."},
    {"fail",
     "CALL is one of the call names (see help); a failing call returns false to the library."},
    {"quit",
     "The same as SIGINT or SIGTERM. Piped input that had a failed line makes the exit status 1."},
};

// Declared ahead because the table refers to Help, while Help reads the table through CommandHelp.
void Help(Context &, const Args &);

// The order of the rows is the order in which help lists them. A maximum of SIZE_MAX leaves the
// count open, for commands whose last argument is the rest of the line.
const Command Commands[] = {
    {"help", "[CMD]", "lists the commands, or explains one", 0, 1, Help},
    {"show", "", "shows the owner, the groups and their contacts", 0, 0,
     [](Context &x, const Args &) { Show(x.state); }},
    {"online", "UIN", "the contact goes online: notification 0 with 1", 1, 1,
     [](Context &x, const Args &a) { OnlineOrOffline(x, a, true); }},
    {"offline", "UIN", "the contact goes offline: notification 0 with 0", 1, 1,
     [](Context &x, const Args &a) { OnlineOrOffline(x, a, false); }},
    {"user", "UIN FIELD VALUE", "changes a contact's field: notification 1 with UIN", 3, SIZE_MAX,
     [](Context &x, const Args &a) {
       Contact &c = ContactOf(x.state, a[1]);
       // Skips three words: the command, the UIN and the field.
       SetField(c.user, a[2], Rest(x.line, 3),
                [&](int32_t uin) { return x.state.SetContactUin(c, uin); });
       // The UIN is read again after the change, so "user 5 uin 7" reports 7 and sends
       // notification 1 with 7.
       Say(std::to_string(c.user.UIN) + " " + a[2] + ": " +
           Push(x, ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, c.user.UIN));
     }},
    {"dock", "STATE", "sets the docking state: notification 2 with STATE", 1, 1,
     [](Context &x, const Args &a) {
       // Int32 throws before anything is assigned, so a bad value leaves the old state and sends
       // nothing.
       x.state.docking = Int32(a[1], "the docking state");
       Say("docking " + a[1] + ": " +
           Push(x, ICQAPINotify_AppBarStateChange, ArgKind::Integer, x.state.docking));
     }},
    {"place", "N", "sets the online list's placement: notification 3", 1, 1,
     [](Context &x, const Args &a) {
       // This notification carries no argument: subscribers learn that the placement changed, but
       // not what it is now.
       x.state.placement = Int32(a[1], "the placement");
       Say("placement " + a[1] + ": " +
           Push(x, ICQAPINotify_OnlinePlacementChange, ArgKind::None, 0));
     }},
    {"owner", "UIN",
     "another owner (a contact with UIN leaves the list to be it): notification 4 with UIN", 1, 1,
     [](Context &x, const Args &a) {
       int32_t uin = Int32(a[1], "a UIN");
       // The owner never shares a UIN with a contact, so a contact that becomes the owner
       // is no longer one.
       Contact *c = x.state.Find(uin);
       // This and wasOnline are worked out before PromoteToOwner takes the contact out of the
       // list; c is not used after that.
       const bool wasContact = c != nullptr;
       // One that was online leaves the online list too, which its subscribers learn as they
       // do from offline.
       const bool wasOnline = wasContact && c->online;
       if (wasContact)
         x.state.PromoteToOwner(*c);
       else
         x.state.SetOwnerUin(uin);
       // The change of owner is sent first and the change of the online list second, the order
       // that the detailed help gives.
       Say("owner " + a[1] + ": " + Push(x, ICQAPINotify_OwnerChange, ArgKind::Integer, uin) +
           (wasContact ? " (" + a[1] + " left the contact list)" : ""));
       if (wasOnline)
         Say(a[1] + " left the online list: " +
             Push(x, ICQAPINotify_OnlineListChange, ArgKind::Integer, 0));
     }},
    {"me", "FIELD VALUE", "changes the owner's field: notification 5", 2, SIZE_MAX,
     [](Context &x, const Args &a) {
       // Skips two words, as there is no UIN here: the record is the owner's. A UIN that a contact
       // has is refused by SetOwnerUin rather than promoting that contact, as the owner command
       // would.
       SetField(x.state.owner, a[1], Rest(x.line, 2),
                [&](int32_t uin) { return x.state.SetOwnerUin(uin); });
       Say("owner " + a[1] + ": " +
           Push(x, ICQAPINotify_OwnerFullUserDataChange, ArgKind::None, 0));
     }},
    {"hwnd", "H", "sets the list window's handle: notification 6 with H", 1, 1,
     [](Context &x, const Args &a) {
       x.state.window = ParseWindowHandle(a[1]);
       Say("window " + std::to_string(x.state.window) + ": " +
           Push(x, ICQAPINotify_OnlineListHandleChange, ArgKind::Handle,
                static_cast<int32_t>(x.state.window)));
     }},
    {"file", "NAME", "a file arrives: notification 8 with NAME (the rest of the line)", 0, SIZE_MAX,
     [](Context &x, const Args &) {
       // With no minimum of arguments, "file" alone sends an empty name. The name is converted
       // once, and both the output and the notification use the converted text.
       std::string name = ToCodePage(Rest(x.line, 1));
       Say("file " + QuoteCodePage(name) + ": " +
           Push(x, ICQAPINotify_FileReceived, ArgKind::Text, 0, name));
     }},
    {"notify", "N [none|int V|hwnd V|text T]", "sends notification N with that argument", 1,
     SIZE_MAX, SendNotification},
    {"listtype", "N", "sets the online list's type (no notification)", 1, 1,
     [](Context &x, const Args &a) {
       x.state.listType = Int32(a[1], "the list type");
       Say("list type " + a[1]);
     }},
    {"version", "N", "sets the API version (no notification)", 1, 1,
     [](Context &x, const Args &a) {
       x.state.version = Int32(a[1], "the version");
       Say("version " + a[1]);
     }},
    {"fail", "CALL on|off", "makes a call fail, or work again (CALL as in GetDockingState)", 2, 2,
     [](Context &x, const Args &a) {
       // Checked before the set is touched, so a mistyped call is reported and does not sit among
       // the failing ones without effect.
       if (!IsCallName(a[1]))
         throw Usage{"no call is named " + Quote(a[1]) + " (the calls are " + CallList() + ")"};
       if (a[2] == "on")
         x.state.failing.insert(a[1]);
       else if (a[2] == "off")
         x.state.failing.erase(a[1]);
       else
         throw Usage{"usage: fail CALL on|off"};
       Say(a[1] + (a[2] == "on" ? " fails" : " works"));
     }},
    {"quit", "", "stops icqsim", 0, 0, [](Context &x, const Args &) { x.server.Stop(); }},
};

void Help(Context &, const Args &a) {
  std::string text = a.size() > 1 ? CommandHelp(a[1]) : CommandHelp();
  // Only the form for one command can return an empty text, so a[1] exists whenever this is
  // reached with nothing to show.
  if (text.empty()) throw Usage{"no command is named " + Quote(a[1]) + " (try help)"};
  text = WrapLines(text, 80);
  if (text.back() == '\n') text.pop_back();
  Say(text);
}

// A command with its arguments, as help and errors show it.
std::string Synopsis(const Command &c) {
  return std::string(c.name) + (*c.arguments ? " " : "") + c.arguments;
}

} // namespace

// Goes over the table twice: first for the widest synopsis, then to pad each line to that width
// plus two blanks. The widest is notify's with 35 characters, so the help texts start 37 after the
// indent.
std::string CommandHelp() {
  std::size_t column = 0;
  for (const Command &c : Commands)
    column = std::max(column, Synopsis(c).size() + 2);
  std::string text;
  for (const Command &c : Commands) {
    std::string line = Synopsis(c);
    line.resize(column, ' ');
    text += "  " + line + c.help + "\n";
  }
  text += Wrapped("User fields (FIELD): ", FieldNames(), "  ");
  text += Wrapped("Calls (CALL): ", CallList(), "  ");
  text += "A # that starts a word starts a comment, to the end of the line.\n";
  return text;
}

// An empty result means that there is no such command, which Help turns into an error.
std::string CommandHelp(const std::string &command) {
  for (const Command &c : Commands) {
    if (command != c.name) continue;
    std::string text = Synopsis(c) + ": " + c.help + ".";
    text += "\n";
    for (const Detail &d : Details)
      if (command == d.name) text += Wrapped("  ", d.text, "  ");
    if (command == "user" || command == "me") text += Wrapped("  Fields: ", FieldNames(), "    ");
    if (command == "fail") text += Wrapped("  Calls: ", CallList(), "    ");
    return text;
  }
  return {};
}

// A # counts only at the line's start or after a blank, so "file a#b  # note" becomes "file a#b":
// the # inside the word stays, and the blanks before the comment go with it. A line that is all
// comment becomes empty.
std::string WithoutComment(const std::string &line) {
  std::size_t end = line.size();
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      end = i;
      break;
    }
  // Without a comment the line stays as typed: a text at its end may end in blanks.
  if (end == line.size()) return line;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
    --end;
  return line.substr(0, end);
}

void Console::Execute(const std::string &typed) {
  LogInput(typed);
  const std::string line = WithoutComment(typed);
  Args words = Words(line);
  // Blank lines and lines with only a comment do nothing and do not count as failures.
  if (words.empty()) return;
  auto fail = [&](const std::string &problem) {
    ++failures_;
    SayError("error: " + problem);
  };
  for (const Command &c : Commands) {
    if (words[0] != c.name) continue;
    std::size_t args = words.size() - 1;
    // The name is not counted: "user 5 nickname" has two arguments where three are needed, and
    // gets the usage line without being run.
    if (args < c.minArgs || args > c.maxArgs) {
      fail("usage: " + Synopsis(c));
      return;
    }
    Context x{state_, server_, line};
    // Only Usage is caught: it marks a mistake in what was typed, and the console goes on with the
    // next line.
    try {
      c.run(x, words);
    } catch (const Usage &u) {
      fail(u.problem);
    }
    // Commands change contacts in place; the answers icqsim keeps are built anew.
    state_.Changed();
    return;
  }
  fail("unknown command " + Quote(words[0]) + " (try help)");
}

} // namespace icqsim
