#include "config/minisign.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "config/gcrypt_api.h"

namespace tallyden {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = 64;  // Ed25519: R then S, 32 bytes each
constexpr std::size_t kBlake2b512Size = 64;
// Ed25519 needs 1.6, BLAKE2b 1.8.
constexpr const char* kMinimumGcryptVersion = "1.8.0";

// Started once, by whichever thread first checks a signature. The library
// serves the signature checks of an update alone (on Linux it is opened only
// then). When the process has started it already (WebKitGTK does, with its
// own secure memory), that start is kept; else secure memory is turned off
// before the start is finished: nothing here is secret, only public keys and
// signatures, and without it libgcrypt warns on every use.
const GcryptApi& gcrypt() {
  static const LoadedLibrary<GcryptApi> library = [] {
    LoadedLibrary<GcryptApi> loaded = open_gcrypt();
    if (!loaded.api) return loaded;
    const GcryptApi& api = *loaded.api;
    const bool started_elsewhere = api.control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0;
    if (api.check_version(kMinimumGcryptVersion) == nullptr) {
      return LoadedLibrary<GcryptApi>{
          std::nullopt, std::string("libgcrypt is older than ") + kMinimumGcryptVersion};
    }
    if (!started_elsewhere) {
      api.control(GCRYCTL_DISABLE_SECMEM, 0);
      api.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return loaded;
  }();
  if (!library.api) throw MinisignError("signatures cannot be checked: " + library.error);
  return *library.api;
}

// An S-expression that frees itself.
class Sexp {
 public:
  explicit Sexp(const GcryptApi& api) : api_(&api) {}
  ~Sexp() {
    if (value_ != nullptr) api_->sexp_release(value_);
  }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;

  [[nodiscard]] gcry_sexp_t* out() { return &value_; }
  [[nodiscard]] gcry_sexp_t get() const { return value_; }

 private:
  const GcryptApi* api_;
  gcry_sexp_t value_ = nullptr;
};

// The group order L of Ed25519, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether S (little-endian) is below L: a signature with S + L in its place
// verifies just the same, and only the canonical form is accepted.
bool canonical_scalar(std::string_view s) {
  for (std::size_t i = kGroupOrder.size(); i-- > 0;) {
    const auto byte = static_cast<std::uint8_t>(s[i]);
    if (byte != kGroupOrder.at(i)) return byte < kGroupOrder.at(i);
  }
  return false;
}

// Whether `signature` (R || S) is `key`'s Ed25519 signature of `message`.
bool ed25519_verifies(const GcryptApi& api, const std::array<std::uint8_t, 32>& key,
                      std::string_view signature, std::string_view message) {
  if (message.size() > static_cast<std::size_t>(INT_MAX)) {
    throw MinisignError("the file is too large to check");
  }
  const std::string_view r = signature.substr(0, 32);
  const std::string_view s = signature.substr(32, 32);
  if (!canonical_scalar(s)) return false;
  Sexp public_key(api);
  Sexp signature_value(api);
  Sexp data(api);
  const bool built =
      api.sexp_build(public_key.out(), nullptr,
                     "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                     static_cast<int>(key.size()), key.data()) == 0 &&
      api.sexp_build(signature_value.out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))",
                     static_cast<int>(r.size()), r.data(), static_cast<int>(s.size()),
                     s.data()) == 0 &&
      api.sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                     static_cast<int>(message.size()), message.data()) == 0;
  if (!built) throw MinisignError("signatures cannot be checked: libgcrypt is out of memory");
  return api.pk_verify(signature_value.get(), data.get(), public_key.get()) == 0;
}

std::string blake2b_512(const GcryptApi& api, std::string_view data) {
  std::string digest(kBlake2b512Size, '\0');
  api.md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_digit(char c) {
  const std::size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Base64 is done here rather than by the crypto library: the update check
// reads the public key at every start, and that must not load the library.
std::string decode_base64(std::string_view text) {
  // Strict: whole groups of four, padding only at the end, no stray bits.
  if (text.size() % 4 != 0) throw MinisignError("the text is not valid Base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const int digit = base64_digit(c);
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else if (digit < 0 || padding > 0) {
        throw MinisignError("the text is not valid Base64");
      }
      group = (group << 6) | static_cast<std::uint32_t>(std::max(digit, 0));
    }
    if ((group & ((std::uint32_t{1} << (8 * padding)) - 1)) != 0) {
      throw MinisignError("the text is not valid Base64");
    }
    for (int byte = 0; byte < 3 - padding; ++byte) {
      out += static_cast<char>((group >> (16 - 8 * byte)) & 0xFF);
    }
  }
  return out;
}

std::string encode_base64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(data[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= count ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

void load_signature_library() {
  (void)gcrypt();
}

MinisignPublicKey MinisignPublicKey::from_file_text(std::string_view text) {
  std::string_view key_line;
  for (const std::string_view line : lines_of(text)) {
    if (!line.empty()) key_line = line;
  }
  std::string raw;
  try {
    raw = decode_base64(key_line);
  } catch (const MinisignError&) {
    throw MinisignError("the public key is not valid Base64");
  }
  if (raw.size() != 2 + 8 + 32 || raw.compare(0, 2, "Ed") != 0) {
    throw MinisignError("the public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

MinisignPublicKey MinisignPublicKey::from_base64(std::string_view base64) {
  if (base64.empty()) throw MinisignError("no update public key is configured in this build");
  std::string file;
  try {
    file = decode_base64(base64);
  } catch (const MinisignError&) {
    throw MinisignError("the public key is not valid Base64");
  }
  return from_file_text(file);
}

std::string MinisignPublicKey::key_id_hex() const {
  // minisign prints the little-endian 64-bit id.
  std::string hex;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *it);
    hex += digits;
  }
  return hex;
}

std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                            std::string_view data) {
  const GcryptApi& api = gcrypt();
  const std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    throw MinisignError("the signature is not a minisign signature file");
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) throw MinisignError("the signature has trailing text");
  }
  std::string signature;
  std::string global_signature;
  try {
    signature = decode_base64(lines[1]);
    global_signature = decode_base64(lines[3]);
  } catch (const MinisignError&) {
    throw MinisignError("the signature is not valid Base64");
  }
  if (signature.size() != 2 + 8 + kSignatureSize || global_signature.size() != kSignatureSize) {
    throw MinisignError("the signature has the wrong length");
  }
  const std::string_view algorithm = std::string_view(signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    throw MinisignError("the signature uses an unsupported algorithm");
  }
  if (signature.compare(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8) !=
      0) {  // NOLINT
    throw MinisignError("the signature was made with a different key");
  }
  const std::string_view sig = std::string_view(signature).substr(10);

  const bool valid = algorithm == "ED" ? ed25519_verifies(api, key.key, sig, blake2b_512(api, data))
                                       : ed25519_verifies(api, key.key, sig, data);
  if (!valid) throw MinisignError("the signature does not match the file");

  // The global signature covers the signature and the trusted comment, so the
  // comment (which names the file and version) cannot be swapped.
  const std::string_view trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  std::string signed_comment(sig);
  signed_comment += trusted_comment;
  if (!ed25519_verifies(api, key.key, global_signature, signed_comment)) {
    throw MinisignError("the trusted comment's signature does not verify");
  }
  return std::string(trusted_comment);
}

}  // namespace tallyden
