// Test-only access to the machine a run stands on. Change it before the
// operation under test runs; machine_reset_for_test() gives back the defaults.
#pragma once
#include "platform/machine.h"

MachineSettings& machine_for_test();
void machine_reset_for_test();
