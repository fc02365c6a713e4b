// Protection at rest for records that hold secrets (the sign-in session's
// tokens), below the storage that keeps them: the caller stores what
// protect_record returns and hands what it reads back to unprotect_record.
//
// Stored forms:
//  - Linux: the record itself, unchanged (an owner-only file; a keyring may
//    take over later).
//  - Windows: "DPAPI1:" followed by the Base64 (no line breaks) of the blob
//    CryptProtectData makes of the record for the current user, with a fixed
//    entropy of this program's and no prompt. Another account, another
//    computer, or another program of the same user calling the same API
//    without the entropy cannot read it; a changed byte makes it unreadable.
//    A stored value without the prefix is a plain record of an earlier build:
//    it is read when it is a JSON object, and record_needs_protection says to
//    write it again protected.
//
//   storage.setItem(key, protect_record(session.text()));        // may throw
//   if (std::optional<std::string> stored = storage.getItem(key)) {
//     std::optional<std::string> record = unprotect_record(*stored);
//     if (!record) ...                      // unreadable here: treat as absent
//     if (record_needs_protection(*stored)) storage.setItem(key, protect_record(*record));
//   }
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyden {

// The system refused to protect a record. The message names the system's
// error, never the record.
class RecordProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored form of `plain`. Throws RecordProtectionError.
[[nodiscard]] std::string protect_record(std::string_view plain);

// The record back from its stored form; nothing when it cannot be read here
// (tampered with, protected for another user or computer, or not a record).
[[nodiscard]] std::optional<std::string> unprotect_record(std::string_view stored);

// Whether `stored` (which unprotect_record reads) is in an earlier, weaker form
// and should be stored again as protect_record makes it.
[[nodiscard]] bool record_needs_protection(std::string_view stored);

}  // namespace tallyden
