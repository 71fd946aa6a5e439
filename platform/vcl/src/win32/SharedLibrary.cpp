#include "../SharedLibrary.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace vcl::detail {

namespace {

std::uint32_t ReadLittleEndian(const unsigned char *bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

String SystemMessage(DWORD code) {
  char *text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  String message = length > 0 ? String(text, length) : "error " + IntToStr(static_cast<int>(code));
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

} // namespace

// A DLL is a PE image: "MZ", the offset of the PE header at 0x3c, there "PE\0\0" and the
// file header, whose characteristics mark a DLL as opposed to a program.
bool IsSharedLibraryFile(const String &fileName) {
  constexpr std::uint32_t PeOffsetField = 0x3c;
  constexpr std::uint16_t ImageFileDll = 0x2000;
  std::ifstream file(fileName, std::ios::binary);
  unsigned char dos[PeOffsetField + 4] = {};
  file.read(reinterpret_cast<char *>(dos), sizeof(dos));
  if (file.gcount() != sizeof(dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint32_t peOffset = ReadLittleEndian(dos + PeOffsetField, 4);
  // Signature, machine, section count, time stamp, symbol table, symbol count, optional
  // header size, then the characteristics.
  unsigned char pe[4 + 20] = {};
  if (!file.seekg(peOffset)) return false;
  file.read(reinterpret_cast<char *>(pe), sizeof(pe));
  if (file.gcount() != sizeof(pe) || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
    return false;
  return (ReadLittleEndian(pe + 4 + 18, 2) & ImageFileDll) != 0;
}

void *OpenSharedLibrary(const String &fileName, String &error) {
  // The package's own dependencies are looked for beside it first, and a missing one fails
  // the call instead of showing a message box.
  const std::filesystem::path path(fileName);
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!module) error = SystemMessage(code);
  return module;
}

void *SharedLibrarySymbol(void *handle, const String &name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name.c_str()));
}

void CloseSharedLibrary(void *handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace vcl::detail
