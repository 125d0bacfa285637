// The machine setting: ZIVRA_MACHINE parsed into the settings in force, with
// the defaults of a generous machine when it is unset or empty.
#include "platform/machine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine_test_helper.h"

namespace {

constexpr uint64_t PX_MEMORY_MAX = uint64_t{64} << 30;  // largest conventional budget, 64 GiB
constexpr uint16_t PX_EMS_PAGES_MAX = 2048;             // LIM 4.0's 32 MB of 16 KB pages

MachineSettings px_defaults() {
  MachineSettings defaults{};
  defaults.dos_version = 0x0614;
  defaults.conventional_bytes = uint64_t{1} << 30;
  defaults.ems_present = 1;
  defaults.ems_pages = 2048;
  return defaults;
}

MachineSettings px_settings = px_defaults();

bool px_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number of at most max; false when it is not one or too large.
bool px_number(const std::string& text, uint64_t max, uint64_t* value) {
  if (!px_digits(text) || text.size() > 19) return false;
  *value = std::stoull(text);
  return *value <= max;
}

// "3.31": major 1 to 99, minor of exactly two digits.
bool px_dos_version(const std::string& text, uint16_t* version) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  std::string major = text.substr(0, dot);
  std::string minor = text.substr(dot + 1);
  uint64_t high = 0;
  uint64_t low = 0;
  if (major.size() > 2 || minor.size() != 2 || !px_number(major, 99, &high) ||
      !px_number(minor, 99, &low) || high == 0) {
    return false;
  }
  *version = static_cast<uint16_t>(high << 8 | low);
  return true;
}

// "640K", "1M", "65536": bytes, suffix K (1024), M or G; at most PX_MEMORY_MAX.
bool px_memory(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  char last = text.back();
  if (last == 'K' || last == 'k') unit = uint64_t{1} << 10;
  if (last == 'M' || last == 'm') unit = uint64_t{1} << 20;
  if (last == 'G' || last == 'g') unit = uint64_t{1} << 30;
  if (unit != 1) digits.pop_back();
  uint64_t count = 0;
  if (!px_number(digits, PX_MEMORY_MAX / unit, &count)) return false;
  *bytes = count * unit;
  return true;
}

// Applies one item to settings. Empty when it is good, else what it should be.
std::string px_apply(const std::string& item, MachineSettings* settings) {
  size_t eq = item.find('=');
  if (eq == std::string::npos) return "an item is NAME=VALUE";
  std::string name = item.substr(0, eq);
  std::string value = item.substr(eq + 1);
  if (name == "dos") {
    if (!px_dos_version(value, &settings->dos_version)) return "dos=MAJOR.MINOR, e.g. dos=3.31";
    return "";
  }
  if (name == "mem") {
    if (!px_memory(value, &settings->conventional_bytes)) {
      return "mem=BYTES with suffix K, M or G, at most 64G, e.g. mem=640K";
    }
    return "";
  }
  if (name == "ems") {
    uint64_t pages = 0;
    if (value == "off") {
      settings->ems_present = 0;
      settings->ems_pages = 0;
    } else if (px_number(value, PX_EMS_PAGES_MAX, &pages)) {
      settings->ems_present = 1;
      settings->ems_pages = static_cast<uint16_t>(pages);
    } else {
      return "ems=off or ems=PAGES of 16 KB, 0 to 2048";
    }
    return "";
  }
  if (name == "console") {
    // exact: the program's bytes as formatted, whatever standard error is;
    // host (the default): shown for a terminal or written as a log.
    if (value == "exact") {
      settings->console_exact = 1;
    } else if (value == "host") {
      settings->console_exact = 0;
    } else {
      return "console=exact or console=host";
    }
    return "";
  }
  if (name == "sync") {
    // on: a rewrite in place and its journal are flushed to the disk in the
    // order that a power loss needs; off (the default): left to the host.
    if (value == "on") {
      settings->sync_writes = 1;
    } else if (value == "off") {
      settings->sync_writes = 0;
    } else {
      return "sync=on or sync=off";
    }
    return "";
  }
  if (name.size() == 1 &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    int drive = (name[0] | 0x20) - 'a';
    struct stat st;
    if (drive == 2) return "C: is always the host's root";
    if (value.empty() || value[0] != '/' || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return "a drive letter names an existing directory by its absolute path, e.g. A=/mnt/floppy";
    }
    settings->drive_dirs[drive] = value;
    return "";
  }
  return "known items are dos=, mem=, ems=, console=, sync= and a drive letter (A= ... Z=, not C=)";
}

}  // namespace

const MachineSettings& machine() {
  return px_settings;
}
MachineSettings& machine_for_test() {
  return px_settings;
}
void machine_reset_for_test() {
  px_settings = px_defaults();
}

int machine_load(const char* value, char* message, size_t size) {
  if (size) message[0] = 0;
  MachineSettings settings = px_defaults();
  std::string text = value ? value : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;
    std::string problem = px_apply(item, &settings);
    if (!problem.empty()) {
      if (size) {
        std::snprintf(message, size, "bad %s item \"%s\" in \"%s\": %s", MACHINE_VARIABLE,
                      item.c_str(), text.c_str(), problem.c_str());
      }
      return -1;
    }
  }
  px_settings = settings;
  return 0;
}
