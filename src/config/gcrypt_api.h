// The libgcrypt functions that the update's signature checks call, as one
// table, so that the checks are written once for both platforms while the way
// the library is reached differs:
//
//  - Linux: libgcrypt.so.20 is opened on first use (runtime/shared_library.h).
//    WebKitGTK maps it anyway, so opening it costs nothing, yet the program
//    itself stays free of it (no NEEDED entry).
//  - Windows: the static libgcrypt and libgpg-error of mingw-w64 are linked in
//    and the table points at them.
//
//   const LoadedLibrary<GcryptApi> gcrypt = open_gcrypt();
//   if (!gcrypt.api) fail(gcrypt.error);
//   gcrypt.api->check_version("1.8.0");
//
// Only the table is per platform; starting the library (version check, secure
// memory) is done once by its user (config/minisign.cpp).
#pragma once

#include <gcrypt.h>

#include "runtime/shared_library.h"

namespace tallyden {

struct GcryptApi {
  decltype(&gcry_check_version) check_version = nullptr;
  decltype(&gcry_control) control = nullptr;
  decltype(&gcry_sexp_build) sexp_build = nullptr;
  decltype(&gcry_sexp_release) sexp_release = nullptr;
  decltype(&gcry_pk_verify) pk_verify = nullptr;
  decltype(&gcry_md_hash_buffer) md_hash_buffer = nullptr;
};

// The table, or why there is none (the loader's message, or a missing
// function). Call it once and keep the result.
[[nodiscard]] LoadedLibrary<GcryptApi> open_gcrypt();

}  // namespace tallyden
