#include "runtime/local_time.h"

namespace tallyden {

bool toLocalTm(std::time_t time, std::tm& out) {
  // The C runtime's own thread-safe form: arguments swapped, zero on success.
  return localtime_s(&out, &time) == 0;
}

}  // namespace tallyden
