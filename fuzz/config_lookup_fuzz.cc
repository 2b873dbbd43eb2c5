// Any bytes as a configuration file: the lookups of a run, the four keys and
// the TLS keys, must come back without a fault, and the same file must give
// the same answers again. The run's reading of all of them must end in a
// result that agrees with its problem text, which stays one printable line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "config/config_file.h"
#include "config/run_settings.h"
#include "platform/shown_text.h"

namespace {

bool same(const dorvek::ConfigEntry& a, const dorvek::ConfigEntry& b) {
  return a.value == b.value && a.number == b.number && a.key == b.key && a.section == b.section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("dorvek-config", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  dorvek::ConfigFile file;
  if (!dorvek::readConfigFile(path.c_str(), file).isOk() || file.bytes.text.size() != size) std::abort();
  for (const char* key : {"NET8", "SCHEMA", "LOGIN", "PASS"}) {
    if (!same(dorvek::lookupConfigValue("", key, 0, file),
              dorvek::lookupConfigValue("", key, 0, file))) {
      std::abort();
    }
  }
  for (const std::string key : {"TLS", "TLSCA", "TLSVERIFY"}) {
    const dorvek::ConfigEntry first = dorvek::lookupConfigKey(key, file);
    if (!same(first, dorvek::lookupConfigKey(key, file))) std::abort();
    // By key alone: a pair of another key never answers.
    if (!first.key.empty() && first.key != key) std::abort();
  }
  dorvek::RunSettings settings;
  dorvek::SettingProblem problem;
  const dorvek::LoadResult result = dorvek::loadRunSettings(file, settings, &problem);
  // Whatever the file holds, the value is shown on one printable line.
  for (const char c : dorvek::shownText(problem.value)) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  const bool noDatabase = settings.databaseName.empty();
  if ((result == dorvek::LoadResult::kNoDatabase) != noDatabase) std::abort();
  if (!noDatabase && (result == dorvek::LoadResult::kBadSetting) != !problem.ok()) std::abort();
  return 0;
}
