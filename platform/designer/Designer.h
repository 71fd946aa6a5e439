// The designer host: installs packages into this generation's run time, shows the palette,
// the published events of component classes and what a package says about itself, and drops
// components on design forms, one command at a time.
#pragma once

#include <vcl/ComponentClasses.h>
#include <vcl/Packages.h>
#include <vcl/TComponent.h>

#include <map>
#include <memory>
#include <ostream>
#include <vector>

class Designer {
public:
  // `program` names the host in error messages ("designer40").
  Designer(String program, std::ostream &out, std::ostream &err);
  // Closes every form, then uninstalls the packages, last installed first.
  ~Designer();

  Designer(const Designer &) = delete;
  Designer &operator=(const Designer &) = delete;

  // Runs one command line, split into words at blanks (a word in double quotes may hold
  // blanks). Blank lines and lines starting with "#" do nothing. A failure writes
  // "PROGRAM: WHERE: COMMAND: reason" to the error stream alone (WHERE, such as "<stdin>:3",
  // left out when empty) and returns false.
  bool Execute(const String &line, const String &where = "");
  // Runs a command given as its words.
  bool Execute(const std::vector<String> &words, const String &where = "");

  // Whether the words name a command and suit its arguments; false with the usage in
  // `problem` otherwise.
  static bool IsCommand(const std::vector<String> &words, String &problem);

  bool QuitRequested() const { return quit_; }

  // The command summary that "help" shows.
  static void WriteHelp(std::ostream &out);

private:
  using Args = std::vector<String>;
  struct Command;
  static const Command Commands[];
  static const Command *FindCommand(const String &name);

  // A design form owns the components dropped on it; the designer remembers each one's class
  // so that it can remove them when their package goes.
  struct DesignForm {
    std::unique_ptr<TComponent> Form;
    std::map<TComponent *, const TComponentClass *> Classes;
  };

  void Install(const Args &args);
  void Uninstall(const Args &args);
  void ListPackages(const Args &args);
  void Info(const Args &args);
  void Palette(const Args &args);
  void Events(const Args &args);
  void Picture(const Args &args);
  void OpenForm(const Args &args);
  void Drop(const Args &args);
  void CloseForm(const Args &args);
  void ListForms(const Args &args);
  void Version(const Args &args);
  void Help(const Args &args);
  void Quit(const Args &args);

  void Fail(const String &where, const String &command, const String &reason);
  TPackage &PackageNamed(const String &nameOrFile) const;
  const TComponentClass &ClassNamed(const String &name) const;
  DesignForm &FormNamed(const String &name);
  String NewComponentName(const DesignForm &form, const TComponentClass &cls) const;
  void RemovePackageComponents(const TPackage &package);
  void Close(std::vector<DesignForm>::iterator form);

  String program_;
  std::ostream &out_;
  std::ostream &err_;
  std::vector<DesignForm> forms_;
  bool quit_ = false;
};
