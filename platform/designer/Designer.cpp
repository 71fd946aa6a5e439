/*
 * Runs a small form designer from text commands. A line is split into words, checked against the
 * Commands table and dispatched to the member function in its row; exceptions raised there become
 * messages on the error stream and a false result. Commands share the list of open forms, and each
 * form records the class of every component dropped on it. That record links components to
 * packages, whose code has to stay loaded until their components are destroyed, so forms are
 * cleaned up before a package is unloaded.
 */
#include "Designer.h"

#include "Bitmap.h"
#include "PackageResources.h"
#include "PalettePicture.h"
#include "Png.h"

#include <vcl/Palette.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>

// One row of the command table. IsCommand checks the argument count and then Fits before Run is
// called, so the handlers index their arguments without checking. Usage is an empty string, not
// null, for a command without arguments, because its first character is tested.
struct Designer::Command {
  const char *Name;
  const char *Usage;
  std::size_t MinArgs;
  std::size_t MaxArgs;
  void (Designer::*Run)(const Args &);
  const char *Help;
  // Whether arguments of an allowed count also have the right form; null when any do.
  bool (*Fits)(const std::vector<String> &) = nullptr;
};

namespace {
// The count limits alone would let one argument through. This refuses it, so that Palette can read
// args[1] whenever args is not empty.
bool PaletteArgsFit(const std::vector<String> &args) {
  return args.empty() || (args.size() >= 2 && args[0] == "--png");
}
} // namespace

// FindCommand takes the first row with a matching name, and WriteHelp prints the rows in this
// order. Rows without a Fits function leave it null.
const Designer::Command Designer::Commands[] = {
    {"install", "FILE", 1, 1, &Designer::Install, "load a package and register its components"},
    {"uninstall", "PACKAGE", 1, 1, &Designer::Uninstall,
     "remove a package's components from every form and unload it"},
    {"packages", "", 0, 0, &Designer::ListPackages, "list the installed packages"},
    {"info", "PACKAGE", 1, 1, &Designer::Info,
     "show a package's description, options, requires, contains, resources and version"},
    {"palette", "[--png FILE [PAGE]]", 0, 3, &Designer::Palette,
     "list the palette, or draw a page (the first by default) to a PNG file", &PaletteArgsFit},
    {"events", "CLASS", 1, 1, &Designer::Events, "list a component class's published events"},
    {"picture", "CLASS FILE", 2, 2, &Designer::Picture,
     "export a component's palette picture to FILE (.png or .bmp)"},
    {"form", "NAME", 1, 1, &Designer::OpenForm, "open a design form"},
    {"drop", "FORM CLASS", 2, 2, &Designer::Drop, "create a component owned by the form"},
    {"close", "FORM", 1, 1, &Designer::CloseForm, "close a form, destroying its components"},
    {"forms", "", 0, 0, &Designer::ListForms, "list the open forms and their components"},
    {"version", "", 0, 0, &Designer::Version, "show the run time and its package extension"},
    {"help", "", 0, 0, &Designer::Help, "show this summary"},
    {"quit", "", 0, 0, &Designer::Quit, "stop reading commands"},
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
    // A quotation counts only at the start of a word, and its closing quote ends the word: "a"b
    // gives the two words a and b, while a"b stays one word with the quote in it. An empty pair of
    // quotes gives an empty word.
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      if (end == String::npos) throw Exception("unterminated quotation in: " + line);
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
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold for letters beyond ASCII.
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The length is compared first, since otherwise the subtraction would wrap for a text shorter than
// the suffix.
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

// The two time flags are read as a pair and the rebuild flag separately. Package Lumenfold, with
// all three set, gives "never rebuild; design and run time"; package TTalvane gives "design time
// only".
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

// Pads with zeros to four digits, so 0x0409 becomes 0409; a larger value would be shown in full.
String Hex4(unsigned value) {
  std::ostringstream text;
  text << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << value;
  return text.str();
}

// Writes the whole file, or raises Exception with the system's reason.
void WriteFile(const String &path, std::span<const unsigned char> bytes) {
  errno = 0;
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw Exception("Cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved at once, because fclose may change errno. A failed write is reported with this value, a
  // failed close with the later one.
  const int writeError = errno;
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
  // after a successful fwrite.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    throw Exception("Cannot write " + path + ": " + std::strerror(written ? errno : writeError));
}

// A class's palette picture: the package's bitmap resource named as the class, in capitals.
std::vector<unsigned char> PaletteBitmapFile(const TComponentClass &cls) {
  const TPackage *package = ComponentClassPackage(&cls);
  return package ? PackageBitmapFile(*package, Upper(cls.ClassName)) : std::vector<unsigned char>{};
}

// The picture for the palette's button, or none (a placeholder) when the class has none or
// it cannot be read.
std::optional<picture::Bitmap> PaletteBitmap(const TComponentClass &cls) {
  try {
    const std::vector<unsigned char> bytes = PaletteBitmapFile(cls);
    if (!bytes.empty()) return picture::ReadBitmap(bytes);
  } catch (const std::runtime_error &) {
  }
  return std::nullopt;
}

// The class name without its "T", as the designer names components and shows them in hints.
String ShortName(const TComponentClass &cls) {
  String name = cls.ClassName;
  if (name.size() > 1 && (name[0] == 'T' || name[0] == 't')) name.erase(0, 1);
  return name;
}

} // namespace

// The streams are held rather than copied, so both must outlive the designer.
Designer::Designer(String program, std::ostream &out, std::ostream &err)
    : program_(std::move(program)), out_(out), err_(err) {}

// Forms go first, because destroying their components runs code that lives in the packages. The
// packages are then unloaded from the last to the first of a list taken beforehand, so unloading
// does not disturb the loop.
Designer::~Designer() {
  while (!forms_.empty())
    Close(forms_.end() - 1);
  std::vector<TPackage *> packages = LoadedPackages();
  for (auto package = packages.rbegin(); package != packages.rend(); ++package)
    UnloadPackage(*package);
}

const Designer::Command *Designer::FindCommand(const String &name) {
  for (const Command &command : Commands)
    if (name == command.Name) return &command;
  return nullptr;
}

// Checks a command without running it. When it returns false, problem holds either the unknown
// name or a usage line; otherwise problem is left as it was.
bool Designer::IsCommand(const std::vector<String> &words, String &problem) {
  const Command *command = words.empty() ? nullptr : FindCommand(words[0]);
  if (!command) {
    problem = "unknown command " + (words.empty() ? String() : words[0]) + " (try help)";
    return false;
  }
  const Args args(words.begin() + 1, words.end());
  if (args.size() < command->MinArgs || args.size() > command->MaxArgs ||
      (command->Fits && !command->Fits(args))) {
    problem = String("usage: ") + command->Name + (*command->Usage ? " " : "") + command->Usage;
    return false;
  }
  return true;
}

// Pending output is flushed first, so that the message appears after the results of earlier
// commands when both streams go to the same place. Empty parts are left out together with their
// colons.
void Designer::Fail(const String &where, const String &command, const String &reason) {
  out_.flush();
  err_ << program_ << ": " << (where.empty() ? "" : where + ": ")
       << (command.empty() ? "" : command + ": ") << reason << std::endl;
}

bool Designer::Execute(const String &line, const String &where) {
  std::vector<String> words;
  try {
    words = SplitWords(line);
  } catch (const Exception &error) {
    Fail(where, "", error.Message);
    return false;
  }
  // Blank lines and comments count as success, so they do not make a script fail.
  if (words.empty() || words[0][0] == '#') return true;
  return Execute(words, where);
}

bool Designer::Execute(const std::vector<String> &words, const String &where) {
  if (words.empty()) return true;
  const String &name = words[0];
  String problem;
  if (!IsCommand(words, problem)) {
    // An unknown name is not passed as the command, because the problem text already contains it.
    Fail(where, FindCommand(name) ? name : "", problem);
    return false;
  }
  // FindCommand cannot return null here, since IsCommand has just found the same name. Two
  // handlers are needed because the designer's own errors carry a Message, while those of the
  // bitmap reader are standard exceptions.
  try {
    (this->*FindCommand(name)->Run)(Args(words.begin() + 1, words.end()));
    out_.flush();
    return true;
  } catch (const Exception &error) {
    Fail(where, name, error.Message);
  } catch (const std::exception &error) {
    Fail(where, name, error.what());
  }
  return false;
}

void Designer::WriteHelp(std::ostream &out) {
  for (const Command &command : Commands) {
    String synopsis = String(command.Name) + (*command.Usage ? " " : "") + command.Usage;
    // The column is sized for the longest synopsis, that of palette: its 27 characters leave one
    // blank before the help text. A longer one would not be cut but would run into the text.
    out << "  " << std::left << std::setw(28) << synopsis << command.Help << "\n";
  }
}

void Designer::Install(const Args &args) {
  TPackage *package = LoadPackage(args[0]);
  out_ << "Installed package " << package->Name() << " (" << package->Info().Description << ")\n";
}

void Designer::Uninstall(const Args &args) {
  TPackage &package = PackageNamed(args[0]);
  // Copied because the package is gone by the time the last message is written.
  const String name = package.Name();
  // Has to come before the unload: deleting a component calls its destructor, which is in the
  // package's code.
  RemovePackageComponents(package);
  UnloadPackage(&package);
  out_ << "Uninstalled package " << name << "\n";
}

void Designer::ListPackages(const Args &) {
  for (TPackage *package : LoadedPackages())
    out_ << package->Name() << "  " << package->FileName() << "\n";
}

void Designer::Info(const Args &args) {
  const TPackage &package = PackageNamed(args[0]);
  const TPackageInfoTable &info = package.Info();
  std::vector<String> required, contains, resources;
  for (std::size_t i = 0; i < info.RequiresCount; ++i)
    required.push_back(info.Requires[i]);
  for (std::size_t i = 0; i < info.ContainsCount; ++i)
    contains.push_back(info.Contains[i].Name);
  for (const PackageResource &resource : ListPackageResources(package))
    resources.push_back(resource.type + " " + resource.name + " (" + std::to_string(resource.size) +
                        " bytes)");
  out_ << "Package:     " << info.Name << "\n"
       << "File:        " << package.FileName() << "\n"
       << "Description: " << info.Description << "\n"
       << "Options:     " << OptionsText(info.Options) << "\n"
       << "Requires:    " << Join(required, ", ") << "\n"
       << "Contains:    " << Join(contains, ", ") << "\n"
       << "Resources:   " << (resources.empty() ? "none" : Join(resources, ", ")) << "\n";
  // A package may have no version table, as TTalvane does; the lines after this one need it.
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

void Designer::Palette(const Args &args) {
  std::vector<TPalettePage> pages = PalettePages();
  if (args.empty()) {
    if (pages.empty()) out_ << "(the palette is empty)\n";
    for (const TPalettePage &page : pages) {
      out_ << page.Name << "\n";
      for (const TComponentClass *cls : page.Classes)
        out_ << "  " << cls->ClassName << "\n";
    }
    return;
  }

  const String &file = args[1];
  if (pages.empty()) throw Exception("The palette is empty: install a package first");
  // Without a page argument the first page is drawn, which is why an empty palette has been
  // refused above.
  std::size_t selected = 0;
  if (args.size() == 3) {
    auto found = std::find_if(pages.begin(), pages.end(), [&](const TPalettePage &page) {
      return Upper(page.Name) == Upper(args[2]);
    });
    if (found == pages.end()) throw Exception("No palette page " + args[2]);
    selected = static_cast<std::size_t>(found - pages.begin());
  }
  // Checked before any drawing, so a wrong extension leaves no file behind. Case does not matter:
  // .PNG is accepted too.
  if (!EndsWithNoCase(file, ".png"))
    throw Exception("Give the picture file the extension .png: " + file);

  std::vector<String> names;
  names.reserve(pages.size());
  for (const TPalettePage &page : pages)
    names.push_back(page.Name);
  // The icons are read first, so that the buttons can point at them.
  std::vector<std::optional<picture::Bitmap>> icons;
  // The list must be complete before buttons takes addresses in it, and must stay unchanged until
  // the drawing is done, because growing a vector can move its elements.
  for (const TComponentClass *cls : pages[selected].Classes)
    icons.push_back(PaletteBitmap(*cls));
  std::vector<picture::PaletteButton> buttons;
  for (std::size_t i = 0; i < icons.size(); ++i)
    buttons.push_back({icons[i] ? &*icons[i] : nullptr, ShortName(*pages[selected].Classes[i])});
  const picture::Image image = picture::DrawPalette(names, selected, buttons);
  WriteFile(file, picture::EncodePng(image));
  out_ << "Drew palette page " << pages[selected].Name << " (" << image.width << "x" << image.height
       << ") to " << file << "\n";
}

void Designer::Events(const Args &args) {
  for (const TEventInfo &event : ClassNamed(args[0]).PublishedEvents()) {
    out_ << event.Name << ": " << event.TypeName;
    // An event without parameters has an empty string here, not a null pointer.
    if (*event.Params) out_ << " (" << event.Params << ")";
    out_ << "\n";
  }
}

void Designer::Picture(const Args &args) {
  const TComponentClass &cls = ClassNamed(args[0]);
  const String resourceName = Upper(cls.ClassName);
  const std::vector<unsigned char> bytes = PaletteBitmapFile(cls);
  if (bytes.empty())
    throw Exception(String("Class ") + cls.ClassName + " has no palette picture " + resourceName);
  // Decoded even for a .bmp export, so that a damaged picture raises an error before a file is
  // written, and because the closing message needs its size and depth. The .bmp file itself gets
  // the original bytes.
  const picture::Bitmap bitmap = picture::ReadBitmap(bytes);
  const String &file = args[1];
  if (EndsWithNoCase(file, ".bmp"))
    WriteFile(file, bytes);
  else if (EndsWithNoCase(file, ".png"))
    WriteFile(file, picture::EncodePng(picture::Image(bitmap)));
  else
    throw Exception("Give the picture file the extension .png or .bmp: " + file);
  out_ << "Exported " << resourceName << " (" << bitmap.width << "x" << bitmap.height << ", "
       << bitmap.bitsPerPixel << " bits per pixel) to " << file << "\n";
}

void Designer::OpenForm(const Args &args) {
  const String &name = args[0];
  for (const DesignForm &form : forms_)
    if (form.Form->Name == name) throw Exception("A form named " + name + " is already open");
  // The component has no owner, so the unique_ptr alone keeps the form alive. The reference is
  // good only until forms_ next grows or shrinks.
  DesignForm &form = forms_.emplace_back(DesignForm{std::make_unique<TComponent>(nullptr), {}});
  form.Form->Name = name;
  out_ << "Opened form " << name << "\n";
}

void Designer::Drop(const Args &args) {
  // Form and class are both looked up before anything is created, so a wrong name in either leaves
  // the form as it was.
  DesignForm &form = FormNamed(args[0]);
  const TComponentClass &cls = ClassNamed(args[1]);
  // The form owns the new component and destroys it when closed, so the plain pointer must not be
  // put in a smart pointer as well.
  TComponent *component = cls.Create(form.Form.get());
  component->Name = NewComponentName(form, cls);
  // ListForms and RemovePackageComponents find the component's class through this entry.
  form.Classes[component] = &cls;
  out_ << "Dropped " << component->Name << " (" << cls.ClassName << ") on " << form.Form->Name
       << "\n";
}

void Designer::CloseForm(const Args &args) {
  auto found = std::find_if(forms_.begin(), forms_.end(),
                            [&](const DesignForm &form) { return form.Form->Name == args[0]; });
  if (found == forms_.end()) throw Exception("No form named " + args[0] + " is open");
  // Name and count are taken now, because Close destroys the form they come from.
  const String name = found->Form->Name;
  const int count = found->Form->ComponentCount();
  Close(found);
  out_ << "Closed form " << name << " (" << count << (count == 1 ? " component" : " components")
       << " destroyed)\n";
}

void Designer::ListForms(const Args &) {
  for (const DesignForm &form : forms_) {
    out_ << form.Form->Name << "\n";
    for (int i = 0; i < form.Form->ComponentCount(); ++i) {
      TComponent *component = form.Form->Components(i);
      // The lookup throws for a component without an entry, so whatever a form owns has to be
      // recorded in Classes.
      out_ << "  " << component->Name << ": " << form.Classes.at(component)->ClassName << "\n";
    }
  }
}

void Designer::Version(const Args &) {
  out_ << "Designer on run time " << RunTimePackageName() << ", packages *"
       << PackageFileExtension() << "\n";
}

void Designer::Help(const Args &) {
  out_ << "Commands:\n";
  WriteHelp(out_);
}

void Designer::Quit(const Args &) {
  // Only sets the flag; forms and packages stay until the destructor runs.
  quit_ = true;
}

// Tries the package name first, then the file name as typed, then as a normalized absolute path,
// so that a relative path like ./x also matches a package listed under its full path.
TPackage &Designer::PackageNamed(const String &nameOrFile) const {
  if (TPackage *package = FindPackage(nameOrFile)) return *package;
  for (TPackage *package : LoadedPackages())
    if (package->FileName() == nameOrFile ||
        package->FileName() == std::filesystem::absolute(nameOrFile).lexically_normal().string())
      return *package;
  throw Exception("No package " + nameOrFile + " is installed");
}

const TComponentClass &Designer::ClassNamed(const String &name) const {
  if (const TComponentClass *cls = FindComponentClass(name)) return *cls;
  throw Exception("No component class " + name + " is registered");
}

Designer::DesignForm &Designer::FormNamed(const String &name) {
  for (DesignForm &form : forms_)
    if (form.Form->Name == name) return form;
  throw Exception("No form named " + name + " is open");
}

// As the designer names components: the class name without its "T", numbered from 1 with the
// first number free on the form.
String Designer::NewComponentName(const DesignForm &form, const TComponentClass &cls) const {
  const String base = ShortName(cls);
  for (int n = 1;; ++n) {
    String candidate = base + std::to_string(n);
    bool taken = false;
    for (int i = 0; i < form.Form->ComponentCount(); ++i)
      taken = taken || form.Form->Components(i)->Name == candidate;
    if (!taken) return candidate;
  }
}

// A package's code must not go while components of its classes live.
void Designer::RemovePackageComponents(const TPackage &package) {
  for (DesignForm &form : forms_) {
    for (auto entry = form.Classes.begin(); entry != form.Classes.end();) {
      if (ComponentClassPackage(entry->second) != &package) {
        ++entry;
        continue;
      }
      // The name is printed before the delete, as the component cannot be read afterwards.
      out_ << "Destroyed " << entry->first->Name << " on " << form.Form->Name << "\n";
      delete entry->first;
      // Erasing invalidates the current iterator, so the loop goes on from the one erase returns.
      entry = form.Classes.erase(entry);
    }
  }
}

void Designer::Close(std::vector<DesignForm>::iterator form) {
  // Erasing the entry destroys the form and, through ownership, its components. Iterators and
  // references to this form and those after it are no longer valid.
  forms_.erase(form);
}
