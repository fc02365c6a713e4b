/*
 * Reads, writes and deletes values under HKEY_CURRENT_USER, with UTF-8 names and text outside and
 * UTF-16 inside. Both readers go through read_value, which checks the type and copes with a value
 * that changes meanwhile; read_string then cuts the bytes at the first NUL. The writers and
 * delete_value open a key for setting values only, and Key closes it on every return path.
 * Failures come back as an empty optional or false, without the system's error code.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

#include <cstring>

#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

// An open key, closed when it goes away.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For one open call on a fresh Key: a second would overwrite the first handle without closing
  // it.
  HKEY* out() { return &handle_; }
  [[nodiscard]] HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// The value's bytes if it has one of `types` (RRF_RT_*); values that change
// size between the two calls are read again.
std::optional<std::vector<unsigned char>> read_value(const std::string& key,
                                                     const std::string& name, DWORD types) {
  const std::wstring wide_key = wide_from_utf8(key);
  const std::wstring wide_name = wide_from_utf8(name);
  // Each attempt asks for the size, then the data. If the value grew in between, the second call
  // reports ERROR_MORE_DATA and the size is asked again; four tries keep a busy writer from
  // holding the caller here forever.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    // RRF_NOEXPAND returns a REG_EXPAND_SZ value as stored, with its %NAME% references left in
    // place.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(),
                                  types | RRF_NOEXPAND, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    std::vector<unsigned char> data(size);
    status = RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(),
                          types | RRF_NOEXPAND, nullptr, size > 0 ? data.data() : nullptr, &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The second call may deliver fewer bytes than the first announced, so the spare tail is
    // dropped.
    data.resize(size);
    return data;
  }
  return std::nullopt;
}

bool set_value(HKEY key, const std::string& name, DWORD type, const void* data, std::size_t size) {
  const std::wstring wide_name = wide_from_utf8(name);
  return RegSetValueExW(key, wide_name.c_str(), 0, type, static_cast<const BYTE*>(data),
                        static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string> Win32Registry::read_string(const std::string& key,
                                                      const std::string& name) const {
  std::optional<std::vector<unsigned char>> data =
      read_value(key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ);
  if (!data) return std::nullopt;
  // The division rounds down: 7 bytes give 3 wide characters, and the odd byte is ignored.
  std::wstring text(data->size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data->data(), text.size() * sizeof(wchar_t));
  // RegGetValueW ends the text with a NUL; a value written without one ends
  // at its first NUL like any C string.
  if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return utf8_from_wide(text);
}

std::optional<std::vector<unsigned char>> Win32Registry::read_binary(
    const std::string& key, const std::string& name) const {
  return read_value(key, name, RRF_RT_REG_BINARY);
}

bool Win32Registry::write_string(const std::string& key, const std::string& name,
                                 const std::string& value) {
  Key handle;
  const std::wstring wide_key = wide_from_utf8(key);
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, handle.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring text = wide_from_utf8(value);
  // The size is in bytes and counts the NUL: "ab" is stored as 3 characters, 6 bytes.
  return set_value(handle.get(), name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

bool Win32Registry::write_binary_if_key_exists(const std::string& key, const std::string& name,
                                               const std::vector<unsigned char>& value) {
  Key handle;
  const std::wstring wide_key = wide_from_utf8(key);
  // Opening, unlike the create call in write_string, fails on an absent key, so nothing is added
  // to the registry then.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_SET_VALUE, handle.out()) !=
      ERROR_SUCCESS) {
    return false;
  }
  return set_value(handle.get(), name, REG_BINARY, value.data(), value.size());
}

bool Win32Registry::delete_value(const std::string& key, const std::string& name) {
  Key handle;
  const std::wstring wide_key = wide_from_utf8(key);
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_SET_VALUE, handle.out()) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring wide_name = wide_from_utf8(name);
  // A value that does not exist also gives false, so callers cannot tell it from a refused delete.
  return RegDeleteValueW(handle.get(), wide_name.c_str()) == ERROR_SUCCESS;
}

}  // namespace tallyden::platform
