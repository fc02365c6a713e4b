/*
 * Converts through localtime_r, which fills the caller's struct and returns null on failure.
 */
#include "runtime/local_time.h"

namespace tallyden {

bool toLocalTm(std::time_t time, std::tm& out) {
  return localtime_r(&time, &out) != nullptr;
}

}  // namespace tallyden
