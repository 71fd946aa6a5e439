// The designer host: installs packages into this generation's run time, shows the palette,
// the published events of component classes and what a package says about itself, and drops
// components on design forms, one command line at a time.
#pragma once

#include <vcl/ComponentClasses.h>
#include <vcl/Packages.h>
#include <vcl/TComponent.h>

#include <map>
#include <memory>
#include <ostream>
#include <vector>

class TDesigner {
public:
  TDesigner(std::ostream &out, std::ostream &err);
  // Closes every form, then uninstalls the packages, last installed first.
  ~TDesigner();

  TDesigner(const TDesigner &) = delete;
  TDesigner &operator=(const TDesigner &) = delete;

  // Runs one command line. A failure writes its message to the error stream alone and
  // returns false. Blank lines and lines starting with "#" do nothing.
  bool Execute(const String &line);

  bool QuitRequested() const { return quit_; }

  // The command summary that "help" shows.
  void WriteHelp(std::ostream &out) const;

private:
  using TArgs = std::vector<String>;
  struct TCommand;
  static const TCommand Commands[];

  // A design form owns the components dropped on it; the designer remembers each one's class
  // so that it can remove them when their package goes.
  struct TDesignForm {
    std::unique_ptr<TComponent> Form;
    std::map<TComponent *, const TComponentClass *> Classes;
  };

  void Install(const TArgs &args);
  void Uninstall(const TArgs &args);
  void ListPackages(const TArgs &args);
  void Info(const TArgs &args);
  void Palette(const TArgs &args);
  void Events(const TArgs &args);
  void Picture(const TArgs &args);
  void OpenForm(const TArgs &args);
  void Drop(const TArgs &args);
  void CloseForm(const TArgs &args);
  void ListForms(const TArgs &args);
  void Version(const TArgs &args);
  void Help(const TArgs &args);
  void Quit(const TArgs &args);

  TPackage &PackageNamed(const String &nameOrFile) const;
  const TComponentClass &ClassNamed(const String &name) const;
  TDesignForm &FormNamed(const String &name);
  String NewComponentName(const TDesignForm &form, const TComponentClass &cls) const;
  void RemovePackageComponents(const TPackage &package);
  void Close(std::vector<TDesignForm>::iterator form);

  std::ostream &out_;
  std::ostream &err_;
  std::vector<TDesignForm> forms_;
  bool quit_ = false;
};
