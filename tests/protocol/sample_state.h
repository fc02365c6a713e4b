// The view state the controller pushes for a sample account: signed in on a
// Wednesday with a timer running, three entries listed and a partly filled
// week. tests/protocol/sample-state.json holds it; the page checks that file
// against its protocol types, and sample_state_test checks that the
// controller still produces it.
#pragma once

#include <string>

namespace tallyden {

// The sample as indented JSON text with a final newline. Sets TZ=UTC and
// LC_ALL=C for the process, so texts and days do not depend on the machine.
std::string generateSampleState();

}  // namespace tallyden
