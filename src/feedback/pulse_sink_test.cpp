#include "feedback/pulse_sink.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

// The client library is loaded on the first chime; its four functions must
// be found by name (the machines that build and test have it installed).
TEST(PulseSink, TheClientLibraryLoadsWhenAsked) {
  EXPECT_TRUE(pulse_library_loads());
}

}  // namespace
}  // namespace tallyden
