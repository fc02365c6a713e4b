#include <gtest/gtest.h>

#include <string>

#include "runtime/record_protection.h"

namespace tallyden {
namespace {

// On Linux records are stored as they are, whatever their bytes.
TEST(RecordProtectionPosix, StoresRecordsAsTheyAre) {
  for (const std::string& record :
       {std::string(R"({"access_token":"a","refresh_token":"r"})"), std::string(),
        std::string("DPAPI1:not a blob"), std::string("\0\xff x", 4)}) {
    EXPECT_EQ(protect_record(record), record);
    EXPECT_EQ(unprotect_record(record), record);
    EXPECT_FALSE(record_needs_protection(record));
  }
}

}  // namespace
}  // namespace tallyden
