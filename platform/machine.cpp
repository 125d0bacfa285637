// Stand-in: the machine setting is being built; the defaults hold.
#include "platform/machine.h"
#include "platform/machine_test_helper.h"

namespace {
MachineSettings defaults() { return MachineSettings{0x0616, 1ull << 30, 1, 2048, {}}; }
MachineSettings settings = defaults();
}  // namespace

const MachineSettings& machine() { return settings; }
MachineSettings& machine_for_test() { return settings; }
void machine_reset_for_test() { settings = defaults(); }
int machine_load(const char*, char* message, size_t size) {
  if (size) message[0] = 0;
  return 0;
}
