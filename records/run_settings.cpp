// The run's settings: one record for the whole run, set to the defaults by
// the run sequence and changed by the options.
#include "records/run_settings.h"

RunSettings run_settings{};
