// Win32 hands pointers over in the integer parameters of window messages
// (lParam, window longs): the one place where they turn back into pointers.
#pragma once

#include <windows.h>

namespace tallyden::platform {

template <typename T>
[[nodiscard]] T* pointer_from(LONG_PTR value) {
  return reinterpret_cast<T*>(value);  // NOLINT(performance-no-int-to-ptr): the API's contract
}

}  // namespace tallyden::platform
