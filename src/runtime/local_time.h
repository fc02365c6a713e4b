// The C library's local-time conversion, whose thread-safe form is spelled
// differently on each platform (local_time_posix.cpp, local_time_windows.cpp).
#pragma once

#include <ctime>

namespace tallyden {

// Fills `out` with the local broken-down time of `time`; false when the C
// library cannot represent it.
bool toLocalTm(std::time_t time, std::tm& out);

}  // namespace tallyden
