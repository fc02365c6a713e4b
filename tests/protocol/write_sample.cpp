// Writes the controller's sample view state to standard output:
//   build/debug/tests/protocol/protocol_sample > tests/protocol/sample-state.json
#include <iostream>

#include "sample_state.h"

int main() {
  std::cout << tallyden::generateSampleState();
  return 0;
}
