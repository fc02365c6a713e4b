// Compresses a text as the build's asset packer does on this platform, for
// tables made by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallyden::config {

std::vector<std::uint8_t> compress_asset_for_tests(const std::string& text);

}  // namespace tallyden::config
