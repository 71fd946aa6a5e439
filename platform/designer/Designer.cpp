#include "Designer.h"

#include "Bitmap.h"
#include "Png.h"

#include <vcl/Palette.h>
#include <vcl/Resources.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

struct TDesigner::TCommand {
  const char *Name;
  const char *Usage;
  std::size_t MinArgs;
  std::size_t MaxArgs;
  void (TDesigner::*Run)(const TArgs &);
  const char *Help;
};

const TDesigner::TCommand TDesigner::Commands[] = {
    {"install", "FILE", 1, 1, &TDesigner::Install, "load a package and register its components"},
    {"uninstall", "PACKAGE", 1, 1, &TDesigner::Uninstall,
     "remove a package's components from every form and unload it"},
    {"packages", "", 0, 0, &TDesigner::ListPackages, "list the installed packages"},
    {"info", "PACKAGE", 1, 1, &TDesigner::Info,
     "show a package's description, options, requires, contains, resources and version"},
    {"palette", "", 0, 0, &TDesigner::Palette, "list the palette pages and their components"},
    {"events", "CLASS", 1, 1, &TDesigner::Events, "list a component class's published events"},
    {"picture", "CLASS FILE", 2, 2, &TDesigner::Picture,
     "export a component's palette picture to FILE (.png or .bmp)"},
    {"form", "NAME", 1, 1, &TDesigner::OpenForm, "open a design form"},
    {"drop", "FORM CLASS", 2, 2, &TDesigner::Drop, "create a component owned by the form"},
    {"close", "FORM", 1, 1, &TDesigner::CloseForm, "close a form, destroying its components"},
    {"forms", "", 0, 0, &TDesigner::ListForms, "list the open forms and their components"},
    {"version", "", 0, 0, &TDesigner::Version, "show the run time and its package extension"},
    {"help", "", 0, 0, &TDesigner::Help, "show this summary"},
    {"quit", "", 0, 0, &TDesigner::Quit, "stop reading commands"},
};

namespace {

// Words separated by blanks; a word in double quotes may hold blanks.
std::vector<String> SplitWords(const String &line) {
  std::vector<String> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i == line.size()) break;
    String word;
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      if (end == String::npos) throw Exception("Unterminated quotation in: " + line);
      word = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

String Upper(String text) {
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithNoCase(const String &text, const String &suffix) {
  return text.size() >= suffix.size() &&
         Upper(text.substr(text.size() - suffix.size())) == Upper(suffix);
}

String Join(const std::vector<String> &items, const char *separator) {
  String result;
  for (const String &item : items)
    result += (result.empty() ? "" : separator) + item;
  return result;
}

String OptionsText(std::uint32_t options) {
  std::vector<String> parts;
  if (options & poNeverBuild) parts.push_back("never rebuild");
  const bool design = options & poDesignTime, run = options & poRunTime;
  if (design && run)
    parts.push_back("design and run time");
  else if (design)
    parts.push_back("design time only");
  else if (run)
    parts.push_back("run time only");
  return parts.empty() ? "none" : Join(parts, "; ");
}

String VersionNumber(const std::uint16_t (&parts)[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

String LanguageName(std::uint16_t language) {
  switch (language) {
  case 0x0409:
    return "U.S. English";
  case 0x0809:
    return "British English";
  case 0x0407:
    return "German";
  case 0x040C:
    return "French";
  default:
    return "language";
  }
}

String Hex4(unsigned value) {
  std::ostringstream text;
  text << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << value;
  return text.str();
}

void WriteFile(const String &path, std::span<const unsigned char> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw Exception("Cannot write " + path);
}

} // namespace

TDesigner::TDesigner(std::ostream &out, std::ostream &err) : out_(out), err_(err) {}

TDesigner::~TDesigner() {
  while (!forms_.empty())
    Close(forms_.end() - 1);
  std::vector<TPackage *> packages = LoadedPackages();
  for (auto package = packages.rbegin(); package != packages.rend(); ++package)
    UnloadPackage(*package);
}

bool TDesigner::Execute(const String &line) {
  try {
    std::vector<String> words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') return true;
    const String name = words[0];
    const TArgs args(words.begin() + 1, words.end());
    for (const TCommand &command : Commands) {
      if (name != command.Name) continue;
      if (args.size() < command.MinArgs || args.size() > command.MaxArgs)
        throw Exception(String("Usage: ") + command.Name + " " + command.Usage);
      (this->*command.Run)(args);
      out_.flush();
      return true;
    }
    throw Exception("Unknown command " + name + " (try help)");
  } catch (const Exception &error) {
    out_.flush();
    err_ << error.Message << std::endl;
  } catch (const std::exception &error) {
    out_.flush();
    err_ << error.what() << std::endl;
  }
  return false;
}

void TDesigner::WriteHelp(std::ostream &out) const {
  for (const TCommand &command : Commands) {
    String synopsis = String(command.Name) + (*command.Usage ? " " : "") + command.Usage;
    out << "  " << std::left << std::setw(22) << synopsis << command.Help << "\n";
  }
}

void TDesigner::Install(const TArgs &args) {
  TPackage *package = LoadPackage(args[0]);
  out_ << "Installed package " << package->Name() << " (" << package->Info().Description << ")\n";
}

void TDesigner::Uninstall(const TArgs &args) {
  TPackage &package = PackageNamed(args[0]);
  const String name = package.Name();
  RemovePackageComponents(package);
  UnloadPackage(&package);
  out_ << "Uninstalled package " << name << "\n";
}

void TDesigner::ListPackages(const TArgs &) {
  for (TPackage *package : LoadedPackages())
    out_ << package->Name() << "  " << package->FileName() << "\n";
}

void TDesigner::Info(const TArgs &args) {
  const TPackage &package = PackageNamed(args[0]);
  const TPackageInfoTable &info = package.Info();
  std::vector<String> required, contains, resources;
  for (std::size_t i = 0; i < info.RequiresCount; ++i)
    required.push_back(info.Requires[i]);
  for (std::size_t i = 0; i < info.ContainsCount; ++i)
    contains.push_back(info.Contains[i].Name);
  for (std::size_t i = 0; i < info.ResourceCount; ++i)
    resources.push_back(String(info.Resources[i].Type) + " " + info.Resources[i].Name + " (" +
                        std::to_string(info.Resources[i].Size) + " bytes)");
  out_ << "Package:     " << info.Name << "\n"
       << "File:        " << package.FileName() << "\n"
       << "Description: " << info.Description << "\n"
       << "Options:     " << OptionsText(info.Options) << "\n"
       << "Requires:    " << Join(required, ", ") << "\n"
       << "Contains:    " << Join(contains, ", ") << "\n"
       << "Resources:   " << (resources.empty() ? "none" : Join(resources, ", ")) << "\n";
  if (!info.Version) {
    out_ << "Version:     none\n";
    return;
  }
  const TPackageVersion &version = *info.Version;
  out_ << "Version:     file " << VersionNumber(version.FileVersion) << ", product "
       << VersionNumber(version.ProductVersion) << "\n"
       << "Language:    " << LanguageName(version.Language) << " (" << Hex4(version.Language)
       << "), code page " << version.CodePage << "\n";
  for (std::size_t i = 0; i < version.TextCount; ++i)
    out_ << "  " << version.Texts[i].Key << "=" << version.Texts[i].Value << "\n";
}

void TDesigner::Palette(const TArgs &) {
  std::vector<TPalettePage> pages = PalettePages();
  if (pages.empty()) out_ << "(the palette is empty)\n";
  for (const TPalettePage &page : pages) {
    out_ << page.Name << "\n";
    for (const TComponentClass *cls : page.Classes)
      out_ << "  " << cls->ClassName << "\n";
  }
}

void TDesigner::Events(const TArgs &args) {
  for (const TEventInfo &event : ClassNamed(args[0]).PublishedEvents()) {
    out_ << event.Name << ": " << event.TypeName;
    if (*event.Params) out_ << " (" << event.Params << ")";
    out_ << "\n";
  }
}

void TDesigner::Picture(const TArgs &args) {
  const TComponentClass &cls = ClassNamed(args[0]);
  const String resourceName = Upper(cls.ClassName);
  const TPackage *package = ComponentClassPackage(&cls);
  std::span<const unsigned char> bytes;
  if (package) bytes = FindResource(*package, "BITMAP", resourceName);
  if (bytes.empty())
    throw Exception(String("Class ") + cls.ClassName + " has no palette picture " + resourceName);
  const TBitmap bitmap = ReadBitmap(bytes);
  const String &file = args[1];
  if (EndsWithNoCase(file, ".bmp"))
    WriteFile(file, bytes);
  else if (EndsWithNoCase(file, ".png"))
    WriteFile(file, EncodePng(bitmap));
  else
    throw Exception("Give the picture file the extension .png or .bmp: " + file);
  out_ << "Exported " << resourceName << " (" << bitmap.Width << "x" << bitmap.Height << ", "
       << bitmap.BitsPerPixel << " bits per pixel) to " << file << "\n";
}

void TDesigner::OpenForm(const TArgs &args) {
  const String &name = args[0];
  for (const TDesignForm &form : forms_)
    if (form.Form->Name == name) throw Exception("A form named " + name + " is already open");
  TDesignForm &form = forms_.emplace_back(TDesignForm{std::make_unique<TComponent>(nullptr), {}});
  form.Form->Name = name;
  out_ << "Opened form " << name << "\n";
}

void TDesigner::Drop(const TArgs &args) {
  TDesignForm &form = FormNamed(args[0]);
  const TComponentClass &cls = ClassNamed(args[1]);
  TComponent *component = cls.Create(form.Form.get());
  component->Name = NewComponentName(form, cls);
  form.Classes[component] = &cls;
  out_ << "Dropped " << component->Name << " (" << cls.ClassName << ") on " << form.Form->Name
       << "\n";
}

void TDesigner::CloseForm(const TArgs &args) {
  auto found = std::find_if(forms_.begin(), forms_.end(),
                            [&](const TDesignForm &form) { return form.Form->Name == args[0]; });
  if (found == forms_.end()) throw Exception("No form named " + args[0] + " is open");
  const String name = found->Form->Name;
  const int count = found->Form->ComponentCount();
  Close(found);
  out_ << "Closed form " << name << " (" << count << (count == 1 ? " component" : " components")
       << " destroyed)\n";
}

void TDesigner::ListForms(const TArgs &) {
  for (const TDesignForm &form : forms_) {
    out_ << form.Form->Name << "\n";
    for (int i = 0; i < form.Form->ComponentCount(); ++i) {
      TComponent *component = form.Form->Components(i);
      out_ << "  " << component->Name << ": " << form.Classes.at(component)->ClassName << "\n";
    }
  }
}

void TDesigner::Version(const TArgs &) {
  out_ << "Designer on run time " << RunTimePackageName() << ", packages *"
       << PackageFileExtension() << "\n";
}

void TDesigner::Help(const TArgs &) {
  out_ << "Commands:\n";
  WriteHelp(out_);
}

void TDesigner::Quit(const TArgs &) {
  quit_ = true;
}

TPackage &TDesigner::PackageNamed(const String &nameOrFile) const {
  if (TPackage *package = FindPackage(nameOrFile)) return *package;
  for (TPackage *package : LoadedPackages())
    if (package->FileName() == nameOrFile ||
        package->FileName() == std::filesystem::absolute(nameOrFile).lexically_normal().string())
      return *package;
  throw Exception("No package " + nameOrFile + " is installed");
}

const TComponentClass &TDesigner::ClassNamed(const String &name) const {
  if (const TComponentClass *cls = FindComponentClass(name)) return *cls;
  throw Exception("No component class " + name + " is registered");
}

TDesigner::TDesignForm &TDesigner::FormNamed(const String &name) {
  for (TDesignForm &form : forms_)
    if (form.Form->Name == name) return form;
  throw Exception("No form named " + name + " is open");
}

// As the designer names components: the class name without its "T", numbered from 1 with the
// first number free on the form.
String TDesigner::NewComponentName(const TDesignForm &form, const TComponentClass &cls) const {
  String base = cls.ClassName;
  if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
  for (int n = 1;; ++n) {
    String candidate = base + std::to_string(n);
    bool taken = false;
    for (int i = 0; i < form.Form->ComponentCount(); ++i)
      taken = taken || form.Form->Components(i)->Name == candidate;
    if (!taken) return candidate;
  }
}

// A package's code must not go while components of its classes live.
void TDesigner::RemovePackageComponents(const TPackage &package) {
  for (TDesignForm &form : forms_) {
    for (auto entry = form.Classes.begin(); entry != form.Classes.end();) {
      if (ComponentClassPackage(entry->second) != &package) {
        ++entry;
        continue;
      }
      out_ << "Destroyed " << entry->first->Name << " on " << form.Form->Name << "\n";
      delete entry->first;
      entry = form.Classes.erase(entry);
    }
  }
}

void TDesigner::Close(std::vector<TDesignForm>::iterator form) {
  forms_.erase(form);
}
