// Wine hands a Windows program none of the variables whose names begin with
// QT_ (the host's own Qt settings would upset it), so the window tests'
// settings for Qt travel under KORVANI_QT_... and are put back under their
// own names here, before Qt starts and reads them. On Windows itself the
// same names arrive either way.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct QtSettingsPutBack {
  QtSettingsPutBack() {
    static constexpr char kRelayed[] = "KORVANI_QT_";
    constexpr std::size_t kSkip = sizeof("KORVANI_") - 1;
    // Collected first: each variable put moves the environment's table.
    std::vector<std::pair<std::string, std::string>> settings;
    for (char** entry = _environ; entry && *entry; ++entry) {
      if (std::strncmp(*entry, kRelayed, sizeof(kRelayed) - 1) != 0) continue;
      const char* equals = std::strchr(*entry, '=');
      if (!equals) continue;
      const char* name_start = *entry + kSkip;
      settings.emplace_back(std::string(name_start, static_cast<std::size_t>(equals - name_start)), equals + 1);
    }
    for (const auto& [name, value] : settings) _putenv_s(name.c_str(), value.c_str());
  }
};

const QtSettingsPutBack put_back;

}  // namespace
