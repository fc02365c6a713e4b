#include "runtime/shared_library.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

using Unary = double (*)(double);
struct MathApi {
  Unary cos = nullptr;
  Unary sqrt = nullptr;
};

TEST(SharedLibrary, BindsEveryFunctionByName) {
  const auto math = load_shared_library<MathApi>("libm.so.6", [](SymbolBinder& bind, MathApi& f) {
    bind("cos", f.cos);
    bind("sqrt", f.sqrt);
  });
  ASSERT_TRUE(math.api) << math.error;
  EXPECT_EQ(math.error, "");
  volatile double x = 2.25;  // keeps the calls from being folded away
  EXPECT_DOUBLE_EQ(math.api->sqrt(x), 1.5);
  EXPECT_DOUBLE_EQ(math.api->cos(0 * x), 1.0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionLeavesNoTableAndSaysWhy) {
  const struct {
    const char* soname;
    const char* function;
    const char* error;
  } cases[] = {
      {"libtallyden-absent.so.0", "cos", "libtallyden-absent.so.0: cannot open shared object file"},
      {"libm.so.6", "tallyden_absent", "libm.so.6 lacks tallyden_absent"},
  };
  for (const auto& c : cases) {
    const auto math = load_shared_library<MathApi>(c.soname, [&](SymbolBinder& bind, MathApi& f) {
      bind(c.function, f.cos);
      bind("sqrt", f.sqrt);
    });
    EXPECT_FALSE(math.api) << c.soname;
    EXPECT_NE(math.error.find(c.error), std::string::npos) << math.error;
  }
}

}  // namespace
}  // namespace tallyden
