#include "config/gcrypt_api.h"

namespace tallyden {

// Linked statically: there is no libgcrypt on a Windows system to share.
LoadedLibrary<GcryptApi> open_gcrypt() {
  GcryptApi api;
  api.check_version = &gcry_check_version;
  api.control = &gcry_control;
  api.sexp_build = &gcry_sexp_build;
  api.sexp_release = &gcry_sexp_release;
  api.pk_verify = &gcry_pk_verify;
  api.md_hash_buffer = &gcry_md_hash_buffer;
  return {api, {}};
}

}  // namespace tallyden
