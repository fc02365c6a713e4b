/*
 * Loads the system's maths library through load_shared_library and calls what it bound, then
 * checks two failures: a library that cannot be opened, and one that opens but lacks a function.
 */
#include "runtime/shared_library.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

// A library every system has, with two maths functions, and one that no system has.
#ifdef _WIN32
constexpr const char* kMathLibrary = "msvcrt.dll";
constexpr const char* kAbsentLibrary = "tallyden-absent.dll";
// Stops after the prefix because the rest is the system's own error text.
constexpr const char* kNotFound = "tallyden-absent.dll: ";
#else
constexpr const char* kMathLibrary = "libm.so.6";
constexpr const char* kAbsentLibrary = "libtallyden-absent.so.0";
constexpr const char* kNotFound = "libtallyden-absent.so.0: cannot open shared object file";
#endif

using Unary = double (*)(double);
struct MathApi {
  Unary cos = nullptr;
  Unary sqrt = nullptr;
};

TEST(SharedLibrary, BindsEveryFunctionByName) {
  const auto math = load_shared_library<MathApi>(kMathLibrary, [](SymbolBinder& bind, MathApi& f) {
    bind("cos", f.cos);
    bind("sqrt", f.sqrt);
  });
  ASSERT_TRUE(math.api) << math.error;
  EXPECT_EQ(math.error, "");
  volatile double x = 2.25;  // keeps the calls from being folded away
  // 1.5 * 1.5 is 2.25, and both are exact in binary.
  EXPECT_DOUBLE_EQ(math.api->sqrt(x), 1.5);
  EXPECT_DOUBLE_EQ(math.api->cos(0 * x), 1.0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionLeavesNoTableAndSaysWhy) {
  const struct {
    const char* soname;
    const char* function;
    const char* error;
  } cases[] = {
      {kAbsentLibrary, "cos", kNotFound},
      {kMathLibrary, "tallyden_absent", "lacks tallyden_absent"},
  };
  for (const auto& c : cases) {
    const auto math = load_shared_library<MathApi>(c.soname, [&](SymbolBinder& bind, MathApi& f) {
      // In the second case this lookup fails while sqrt is still found, so a single miss must be
      // enough to discard the whole table.
      bind(c.function, f.cos);
      bind("sqrt", f.sqrt);
    });
    EXPECT_FALSE(math.api) << c.soname;
    // A substring match, since the full text also names the library.
    EXPECT_NE(math.error.find(c.error), std::string::npos) << math.error;
  }
}

}  // namespace
}  // namespace tallyden
