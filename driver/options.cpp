// Stand-in: the options are being built.
#include "driver/options.h"

#include "driver/settings.h"

RunSettings run_settings{};

uint16_t apply_option(const char*) { return 1; }
bool parse_decimal(const char*, uint32_t, uint32_t*) { return false; }
bool set_extension(const char*) { return false; }
bool is_name_char(uint8_t) { return false; }
