/*
 * Turns a record into "DPAPI1:" plus Base64 text and back, using the data protection calls of
 * Windows. protect_record encrypts and then encodes; unprotect_record checks the prefix, decodes
 * strictly and decrypts, and passes on unprefixed text that looks like a JSON object. Protecting
 * reports failure by throwing, while unreadable input to unprotect_record yields nothing. Memory
 * the system allocates for results is held by LocalBlob, which wipes it before release.
 */
#include "runtime/record_protection.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>
// clang-format on

#include <cstdint>
#include <limits>

namespace tallyden {
namespace {

// Tells protected values from plain ones. Values already stored carry it, so a different prefix
// here would make them unreadable.
constexpr std::string_view kPrefix = "DPAPI1:";
// Binds the blobs to this use: another program of the same user that calls
// CryptUnprotectData without it gets nothing.
constexpr std::string_view kEntropy = "com.tallyden.desktop/protected-record/1";
constexpr const wchar_t* kDescription = L"Tallyden sign-in session";
// Far above any record; keeps sizes within a DWORD with room for Base64.
constexpr std::size_t kMaxSize = std::numeric_limits<DWORD>::max() / 4;

// Borrows the bytes without copying them, so what the view points to must outlive the blob. The
// size is narrowed to a DWORD; callers check large input against kMaxSize first.
DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  // The API takes non-const pointers to input it only reads.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast,
  // cppcoreguidelines-pro-type-reinterpret-cast)
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Memory the system allocated with LocalAlloc, freed on every path.
class LocalBlob {
 public:
  LocalBlob() = default;
  ~LocalBlob() {
    // Still null when the call that should have filled it failed.
    if (blob_.pbData != nullptr) {
      SecureZeroMemory(blob_.pbData, blob_.cbData);
      LocalFree(blob_.pbData);
    }
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;

  DATA_BLOB* out() { return &blob_; }
  [[nodiscard]] std::string bytes() const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as text
    return {reinterpret_cast<const char*>(blob_.pbData), blob_.cbData};
  }

 private:
  DATA_BLOB blob_{0, nullptr};
};

// Reads the thread's last error, so call it directly after the call that failed.
std::string system_error_text(const char* what) {
  return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

std::string to_base64(std::string_view bytes) {
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const DATA_BLOB in = blob_of(bytes);
  DWORD length = 0;
  // The first call asks for the length, which includes the terminating NUL; the second writes the
  // text and sets the length without it. Three bytes give 5, then 4.
  if (!CryptBinaryToStringA(in.pbData, in.cbData, kFlags, nullptr, &length)) {
    throw RecordProtectionError(system_error_text("CryptBinaryToString"));
  }
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(in.pbData, in.cbData, kFlags, text.data(), &length)) {
    throw RecordProtectionError(system_error_text("CryptBinaryToString"));
  }
  text.resize(length);  // without the terminating NUL
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Strict: only the Base64 alphabet and padding, nothing the system's decoder
  // would skip over.
  for (const char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!allowed) return std::nullopt;
  }
  // Base64 comes in groups of four. Empty text must stop here too, since the decoder takes a
  // length of zero to mean NUL-terminated input, which a view does not promise.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const auto length_in = static_cast<DWORD>(text.size());
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), length_in, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr)) {
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
  if (!CryptStringToBinaryA(text.data(), length_in, CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Looks no further than the first character that is not blank: "  {..." passes and "[1]" does not.
// The rest is not parsed.
bool is_plain_record(std::string_view stored) {
  const std::size_t first = stored.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && stored[first] == '{';
}

}  // namespace

std::string protect_record(std::string_view plain) {
  if (plain.size() > kMaxSize) throw RecordProtectionError("the record is too large to protect");
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(kEntropy);
  LocalBlob out;
  // With prompts forbidden, a call that would need one fails instead of waiting for the user.
  if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        out.out())) {
    throw RecordProtectionError(system_error_text("CryptProtectData"));
  }
  return std::string(kPrefix) + to_base64(out.bytes());
}

std::optional<std::string> unprotect_record(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) {
    if (is_plain_record(stored)) return std::string(stored);
    return std::nullopt;
  }
  if (stored.size() > kMaxSize) return std::nullopt;
  const std::optional<std::string> sealed = from_base64(stored.substr(kPrefix.size()));
  if (!sealed) return std::nullopt;
  // Points into sealed, which has to stay alive until the call below returns.
  DATA_BLOB in = blob_of(*sealed);
  // Must match the entropy used by protect_record byte for byte, or decryption fails.
  DATA_BLOB entropy = blob_of(kEntropy);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          out.out())) {
    return std::nullopt;
  }
  return out.bytes();
}

// Checks the prefix alone, so it also answers true for garbage; ask it about values that
// unprotect_record could read.
bool record_needs_protection(std::string_view stored) {
  return !stored.starts_with(kPrefix);
}

}  // namespace tallyden
