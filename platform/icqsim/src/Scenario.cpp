#include "Scenario.h"

#include "Text.h"
#include "UserFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace icqsim {

namespace {

using nlohmann::json;

class Loader {
public:
  explicit Loader(std::string file) : file_(std::move(file)) {}

  // Being noreturn, it lets the checks below go straight on to use a value after a failed test,
  // with no return of their own. An empty place stands for the whole document and is written "/".
  [[noreturn]] void Fail(const std::string &place, const std::string &problem) const {
    throw ScenarioError(file_ + ": " + (place.empty() ? "/" : place) + ": " + problem);
  }

  long long Integer(const json &v, const std::string &place, long long min, long long max) const {
    if (!v.is_number_integer()) Fail(place, "an integer is expected");
    // JSON numbers may be unsigned and larger than a long long holds. They are held at its maximum
    // so that the range test refuses them; converted directly, 18446744073709551615 would become
    // -1 and pass as a 32-bit integer.
    long long n = v.is_number_unsigned() &&
                          v.get<unsigned long long>() >
                              static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                      ? std::numeric_limits<long long>::max()
                      : v.get<long long>();
    if (n < min || n > max)
      Fail(place, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    return n;
  }

  int32_t Int32(const json &v, const std::string &place) const {
    return static_cast<int32_t>(Integer(v, place, INT32_MIN, INT32_MAX));
  }

  // The reference points into the JSON value, so it is good only as long as the document is;
  // callers copy the text if they keep it.
  const std::string &Text(const json &v, const std::string &place) const {
    if (!v.is_string()) Fail(place, "a text is expected");
    return v.get_ref<const std::string &>();
  }

  // Reads a user record's fields; keys listed in extra are left to the caller.
  TBSICQAPI_User User(const json &v, const std::string &place,
                      std::initializer_list<const char *> extra = {}) const {
    if (!v.is_object()) Fail(place, "an object with the user's fields is expected");
    if (!v.contains("uin")) Fail(place, "the user has no \"uin\"");
    TBSICQAPI_User user{};
    for (const auto &item : v.items()) {
      const std::string &key = item.key();
      const json &value = item.value();
      std::string at = place;
      at.append("/").append(key);
      if (std::find_if(extra.begin(), extra.end(), [&](const char *e) { return key == e; }) !=
          extra.end())
        continue;
      const UserField *field = FindUserField(key);
      if (!field) Fail(at, "no such user field (the fields are " + FieldList() + ")");
      std::string problem =
          field->kind == UserField::Text
              ? SetUserField(user, *field, ToCodePage(Text(value, at)))
              : SetUserField(user, *field, Integer(value, at, INT32_MIN, INT32_MAX));
      if (!problem.empty()) Fail(at, problem);
    }
    return user;
  }

  State Load(const json &root) {
    if (!root.is_object()) Fail("", "the scenario must be a JSON object");
    State s;
    for (const auto &[key, value] : root.items()) {
      const std::string at = "/" + key;
      if (key == "version") {
        s.version = Int32(value, at);
      } else if (key == "owner") {
        s.owner = User(value, at);
      } else if (key == "groups") {
        if (!value.is_array()) Fail(at, "a list of group names is expected");
        for (std::size_t i = 0; i < value.size(); ++i)
          AddGroup(s, ToCodePage(Text(value[i], at + "/" + std::to_string(i))),
                   at + "/" + std::to_string(i));
      } else if (key == "contacts") {
        // Read after the groups, wherever it stands in the file.
      } else if (key == "docking") {
        s.docking = Int32(value, at);
      } else if (key == "placement") {
        s.placement = Int32(value, at);
      } else if (key == "listType") {
        s.listType = Int32(value, at);
      } else if (key == "window") {
        s.window = static_cast<uint32_t>(Integer(value, at, 0, UINT32_MAX));
      } else if (key == "firewall") {
        if (!value.is_array() || value.size() > s.firewall.size())
          Fail(at, "a list of at most " + std::to_string(s.firewall.size()) + " bytes is expected");
        for (std::size_t i = 0; i < value.size(); ++i)
          s.firewall[i] =
              static_cast<uint8_t>(Integer(value[i], at + "/" + std::to_string(i), 0, 255));
      } else if (key == "fail") {
        if (!value.is_array()) Fail(at, "a list of call names is expected");
        for (std::size_t i = 0; i < value.size(); ++i) {
          const std::string &name = Text(value[i], at + "/" + std::to_string(i));
          if (!IsCallName(name)) Fail(at + "/" + std::to_string(i), "no call is named " + name);
          s.failing.insert(name);
        }
      } else {
        Fail(at, "unknown key (the keys are version, owner, groups, contacts, docking, "
                 "placement, listType, window, firewall, fail)");
      }
    }
    if (root.contains("contacts"))
      Contacts(s, root["contacts"], "/contacts", root.contains("groups"), root.contains("owner"));
    return s;
  }

private:
  // name in the API's code page.
  void AddGroup(State &s, const std::string &name, const std::string &at) {
    if (name.empty()) Fail(at, "a group needs a name");
    // The group record's name ends at its first zero byte, as the user records' texts do.
    if (name.find('\0') != std::string::npos) Fail(at, "a group name may not hold a zero byte");
    if (name.size() > sizeof(TBSICQAPI_Group::Name))
      Fail(at, "a group name of " + std::to_string(name.size()) + " characters does not fit in " +
                   std::to_string(sizeof(TBSICQAPI_Group::Name)));
    if (!groupNames_.insert(name).second) Fail(at, "the group " + name + " is listed twice");
    s.groups.push_back(name);
  }

  void Contacts(State &s, const json &list, const std::string &at, bool groupsListed,
                bool ownerListed) {
    if (!list.is_array()) Fail(at, "a list of contacts is expected");
    s.contacts.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string place = at + "/" + std::to_string(i);
      Contact c;
      c.user = User(list[i], place, {"group", "online"});
      const std::string uin = std::to_string(c.user.UIN);
      if (s.Find(c.user.UIN)) Fail(place + "/uin", "the UIN " + uin + " is listed twice");
      // GetFullUserData could not tell the two apart.
      if (c.user.UIN == s.owner.UIN)
        Fail(place + "/uin", "the UIN " + uin + " is the owner's" +
                                 (ownerListed ? "" : " (with no /owner, the owner's UIN is 0)"));
      // Scenarios are UTF-8; records and group names hold the API's code page.
      c.group = list[i].contains("group") ? ToCodePage(Text(list[i]["group"], place + "/group"))
                                          : "General";
      if (!groupNames_.count(c.group)) {
        if (groupsListed) Fail(place + "/group", "the group " + c.group + " is not in /groups");
        AddGroup(s, c.group, place + "/group");
      }
      if (list[i].contains("online")) {
        if (!list[i]["online"].is_boolean()) Fail(place + "/online", "true or false is expected");
        c.online = list[i]["online"].get<bool>();
      }
      s.AddContact(std::move(c));
    }
  }

  static std::string FieldList() {
    std::string names;
    for (const UserField *f = UserFieldsBegin(); f != UserFieldsEnd(); ++f)
      names += (names.empty() ? "" : ", ") + std::string(f->name);
    return names;
  }

  std::string file_;
  std::unordered_set<std::string> groupNames_;
};

// nlohmann::json keeps the last of two equal keys in an object without a word, so a first
// pass over the text refuses the second one and names its place. (The parser's own callback
// could do it in the same pass, but it costs time in proportion to a list's length for each
// of its elements.)
class KeyChecker : public nlohmann::json_sax<json> {
public:
  explicit KeyChecker(const std::string &file) : file_(file) {}

  bool null() override { return Element(); }
  bool boolean(bool) override { return Element(); }
  bool number_integer(number_integer_t) override { return Element(); }
  bool number_unsigned(number_unsigned_t) override { return Element(); }
  bool number_float(number_float_t, const string_t &) override { return Element(); }
  bool string(string_t &) override { return Element(); }
  bool binary(binary_t &) override { return Element(); }
  bool start_object(std::size_t) override {
    Element();
    // Element runs before the push, so that the new container is counted in the one around it and
    // not in itself.
    open_.push_back({true});
    return true;
  }
  bool key(string_t &key) override {
    Open &object = open_.back();
    // Stored before the duplicate test, because Place ends with this key when the error is built.
    object.key = key;
    if (!object.keys.insert(key).second)
      throw ScenarioError(file_ + ": " + Place() + ": the key " + key +
                          " appears twice in one object");
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Element();
    open_.push_back({false});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  // The parse that follows reports it, with its place.
  bool parse_error(std::size_t, const std::string &, const json::exception &) override {
    return false;
  }

private:
  // One container that has been started and not yet ended. Objects use keys and key, arrays use
  // elements.
  struct Open {
    bool object;
    std::unordered_set<std::string> keys = {};
    std::string key = {};
    std::size_t elements = 0; // of an array, so far
  };

  // A value starts inside the innermost open container.
  bool Element() {
    if (!open_.empty() && !open_.back().object) ++open_.back().elements;
    return true;
  }

  // The JSON pointer of the value being read, as the loader writes places.
  std::string Place() const {
    // In {"contacts":[{"uin":1,"uin":2}]} the open containers are the root at key contacts, an
    // array with 1 element so far and an object at key uin, which gives /contacts/0/uin. Place is
    // called only from key, so each array around it has counted at least one element and the
    // subtraction does not go below zero.
    std::string place;
    for (const Open &o : open_)
      place += "/" + (o.object ? o.key : std::to_string(o.elements - 1));
    return place;
  }

  // A reference, so the file name must outlive the checker.
  const std::string &file_;
  std::vector<Open> open_;
};

// Where a parser's byte offset falls, as a person counts lines and columns.
std::string LineAndColumn(const std::string &text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < text.size() && i + 1 < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

State ParseScenario(const std::string &text, const std::string &file) {
  json root;
  try {
    KeyChecker keys(file);
    // The result is ignored: on a syntax error the checker just stops, and the parse below throws
    // it. A repeated key that stands before the syntax error is therefore reported first.
    json::sax_parse(text, &keys);
    root = json::parse(text);
  } catch (const json::parse_error &e) {
    std::string what = e.what();
    // Keep the parser's own description of the problem, without its prefix.
    auto pos = what.find("syntax error");
    throw ScenarioError(file + ": " + LineAndColumn(text, e.byte) + ": " +
                        (pos == std::string::npos ? what : what.substr(pos)));
  } catch (const json::exception &e) {
    // A number too large for any type, and the like: the parser gives no place for them.
    std::string what = e.what();
    // The library's messages begin with a tag in square brackets, as in
    // "[json.exception.out_of_range.406] number overflow"; the text is kept from after the "] ".
    auto pos = what.find("] ");
    throw ScenarioError(file + ": " + (pos == std::string::npos ? what : what.substr(pos + 2)));
  }
  return Loader(file).Load(root);
}

State LoadScenario(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScenarioError(file + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str(), file);
}

} // namespace icqsim
