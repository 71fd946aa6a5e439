/*
 * Reads the names a 32-bit Windows library exports and imports from its file, without loading it.
 * The whole file is held in memory; Directory finds the headers and the section table, then Offset
 * and String turn the RVAs in the export and import tables into names, which are demangled into
 * the two sets. Directory must run before Offset or String, which find no section until it has set
 * the table's place and count.
 */
#include "../LibrarySymbols.h"

#include <windows.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A C++ name as nm -C shows it: demangled, without its argument list. A stdcall function's
// "@N" goes first.
std::string Demangled(std::string name) {
  // Only digits may follow the last "@": f@8 becomes f, while f@x stays whole.
  const std::size_t at = name.rfind('@');
  if (at != std::string::npos && at > 0 &&
      name.find_first_not_of("0123456789", at + 1) == std::string::npos)
    name.erase(at);
  int status = 0;
  // The demangler allocates the text with malloc, so it is copied and then freed here. A name it
  // rejects is returned without further change.
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return name;
  std::string result = text;
  std::free(text);
  return result.substr(0, result.find('('));
}

// The image read from the file, with RVAs turned into file offsets through the section table;
// every offset is checked against the file.
class Image {
public:
  explicit Image(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  template <typename T> const T *At(std::size_t offset) const {
    // Comparing with what is left after offset, not with offset + sizeof(T), keeps a huge offset
    // from wrapping around.
    if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) return nullptr;
    return reinterpret_cast<const T *>(bytes_.data() + offset);
  }

  // The file offset of an RVA, or 0 when no section holds it.
  std::size_t Offset(DWORD rva) const {
    for (WORD i = 0; i < sectionCount_; ++i) {
      const auto *section = At<IMAGE_SECTION_HEADER>(sections_ + i * sizeof(IMAGE_SECTION_HEADER));
      if (!section) return 0;
      const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
      // The first test keeps the subtraction from wrapping. With a section at RVA 0x2000 and its
      // data at 0x600 in the file, RVA 0x2010 gives 0x610.
      if (rva >= section->VirtualAddress && rva - section->VirtualAddress < size)
        return section->PointerToRawData + (rva - section->VirtualAddress);
    }
    return 0;
  }

  std::string String(DWORD rva) const {
    const std::size_t offset = Offset(rva);
    if (offset == 0 || offset >= bytes_.size()) return {};
    const char *start = bytes_.data() + offset;
    // A name without a terminator ends with the file.
    return std::string(start, strnlen(start, bytes_.size() - offset));
  }

  // The data directory of the 32-bit optional header, or null.
  const IMAGE_DATA_DIRECTORY *Directory(int index, std::string &error) {
    const auto *dos = At<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return error = "no DOS header", nullptr;
    const auto *nt = At<IMAGE_NT_HEADERS32>(static_cast<std::size_t>(dos->e_lfanew));
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
      return error = "no 32-bit PE header", nullptr;
    sectionCount_ = nt->FileHeader.NumberOfSections;
    // The section table follows the optional header, whose size the file header gives.
    sections_ = static_cast<std::size_t>(dos->e_lfanew) +
                offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
    return &nt->OptionalHeader.DataDirectory[index];
  }

private:
  std::vector<char> bytes_;
  std::size_t sections_ = 0;
  WORD sectionCount_ = 0;
};

} // namespace

LibrarySymbols ReadLibrarySymbols(const std::string &library) {
  LibrarySymbols symbols;
  Image image(library);
  const IMAGE_DATA_DIRECTORY *exports =
      image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, symbols.error);
  if (!exports) return symbols;
  if (const auto *table = image.At<IMAGE_EXPORT_DIRECTORY>(image.Offset(exports->VirtualAddress))) {
    // This table holds names only, so a function exported by ordinal alone is not listed.
    const std::size_t names = image.Offset(table->AddressOfNames);
    for (DWORD i = 0; i < table->NumberOfNames; ++i)
      if (const DWORD *rva = image.At<DWORD>(names + 4 * i))
        symbols.exported.insert(Demangled(image.String(*rva)));
  }

  // Each imported DLL's names, from its import lookup table.
  const IMAGE_DATA_DIRECTORY *imports =
      image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, symbols.error);
  // An offset of 0 skips the loop; otherwise a descriptor with a zero Name ends the list.
  std::size_t at = imports ? image.Offset(imports->VirtualAddress) : 0;
  for (const IMAGE_IMPORT_DESCRIPTOR *dll;
       at && (dll = image.At<IMAGE_IMPORT_DESCRIPTOR>(at)) && dll->Name;
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    std::size_t thunk =
        image.Offset(dll->OriginalFirstThunk ? dll->OriginalFirstThunk : dll->FirstThunk);
    // The entries are 4 bytes each and end with a zero. One with the top bit set imports by
    // ordinal and has no name; any other is the RVA of a two-byte hint followed by the name, hence
    // the + 2.
    for (const DWORD *entry; thunk && (entry = image.At<DWORD>(thunk)) && *entry; thunk += 4)
      if (!(*entry & IMAGE_ORDINAL_FLAG32))
        symbols.imported.insert(Demangled(image.String(*entry + 2)));
  }
  return symbols;
}
