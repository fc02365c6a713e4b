// Libraries that one seldom-used feature needs (the chimes' sound client, the
// updater's archive reader and signature checks) are opened on first use
// instead of linked: a linked library is mapped and relocated at every start
// and its pages stay resident while the program idles in the tray.
//
// The feature keeps a table of the functions it calls, typed from the
// library's own header, and loads it once:
//
//   struct ZApi {
//     decltype(&z_open) open = nullptr;
//   };
//   const LoadedLibrary<ZApi>& z() {
//     static const auto library = load_shared_library<ZApi>(
//         "libz.so.1", [](SymbolBinder& bind, ZApi& f) { bind("z_open", f.open); });
//     return library;
//   }
//   if (!z().api) fail(z().error);   // "libz.so.1: cannot open shared object file: ..."
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tallyden {

// Looks functions of an open library up by name. A name it cannot find
// leaves a null pointer and is remembered for the error.
class SymbolBinder {
 public:
  explicit SymbolBinder(void* library) : library_(library) {}

  template <typename F>
  void operator()(const char* name, F& out) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's contract
    out = reinterpret_cast<F>(find(name));
  }

  // The first name not found, or null.
  [[nodiscard]] const char* missing() const { return missing_; }

 private:
  void* find(const char* name);

  void* library_;
  const char* missing_ = nullptr;
};

// A library's function table, or why there is none.
template <typename Api>
struct LoadedLibrary {
  std::optional<Api> api;
  std::string error;
};

// Opens `soname` with symbols of its own (RTLD_NOW | RTLD_LOCAL) and lets
// `bind` look its functions up. Returns an empty text when every function was
// found, and the library stays open for the rest of the run; else why not
// (the loader's message, or the missing function), with the library closed.
std::string open_shared_library(const char* soname, const std::function<void(SymbolBinder&)>& bind);

template <typename Api, typename Bind>
LoadedLibrary<Api> load_shared_library(const char* soname, const Bind& bind) {
  Api api{};
  std::string error = open_shared_library(soname, [&](SymbolBinder& binder) { bind(binder, api); });
  if (!error.empty()) return {std::nullopt, std::move(error)};
  return {api, {}};
}

}  // namespace tallyden
