/*
 * Fills the table by symbol name from libgcrypt.so.20; each string must name the function whose
 * type its field has, as the string picks the symbol.
 */
#include "config/gcrypt_api.h"

namespace tallyden {

LoadedLibrary<GcryptApi> open_gcrypt() {
  return load_shared_library<GcryptApi>("libgcrypt.so.20", [](SymbolBinder& bind, GcryptApi& f) {
    bind("gcry_check_version", f.check_version);
    bind("gcry_control", f.control);
    bind("gcry_sexp_build", f.sexp_build);
    bind("gcry_sexp_release", f.sexp_release);
    bind("gcry_pk_verify", f.pk_verify);
    bind("gcry_md_hash_buffer", f.md_hash_buffer);
  });
}

}  // namespace tallyden
