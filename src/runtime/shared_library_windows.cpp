#include <windows.h>

#include "runtime/shared_library.h"
#include "runtime/utf16.h"
#include "runtime/win32_error.h"

namespace tallyden {

void* SymbolBinder::find(const char* name) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress's contract
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library_), name));
  if (symbol == nullptr && missing_ == nullptr) missing_ = name;
  return symbol;
}

std::string open_shared_library(const char* soname,
                                const std::function<void(SymbolBinder&)>& bind) {
  // Only the system folder and the program's own: never the current folder,
  // where a planted DLL of the same name would be picked up.
  HMODULE library =
      LoadLibraryExW(wide_from_utf8(soname).c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return std::string(soname) + ": " + win32_error_text(GetLastError());
  SymbolBinder binder(library);
  bind(binder);
  if (binder.missing() == nullptr) return {};
  std::string error = std::string(soname) + " lacks " + binder.missing();
  FreeLibrary(library);
  return error;
}

}  // namespace tallyden
