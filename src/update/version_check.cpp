#include "update/version_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "web/web_request.h"

namespace korvani {

namespace {

std::mutex url_mutex;
std::optional<std::string> url_override;

}  // namespace

std::string version_page_url() {
  {
    std::lock_guard lock(url_mutex);
    if (url_override) return *url_override;
  }
  if (const char* env = std::getenv("KORVANI_VERSION_PAGE_URL")) return env;
  return KORVANI_VERSION_PAGE_URL;
}

void set_version_page_url(std::optional<std::string> url) {
  std::lock_guard lock(url_mutex);
  url_override = std::move(url);
}

Text fetch_version_page(std::string_view url, const std::function<bool()>& should_stop) {
  if (url.empty()) return {};
  WebAnswer answer = web_request_answer(url, 0, std::nullopt, {.should_stop = should_stop});
  // An error page or half a page is no announcement: reading a version out
  // of it would offer an update nobody published.
  if (!answer.complete || answer.status < 200 || answer.status > 299) return {};
  Bytes& body = answer.body;
  const auto zero = body.find('\0');
  if (zero != Bytes::npos) body.resize(zero);
  return percent_decode(body);
}

Text announced_version(const Text& page) {
  return text_between(page, utf8_to_ansi("【"), utf8_to_ansi("】"));
}

namespace {

// The numbers of a dotted version, each without its leading zeros (so 0 is
// the empty run); nullopt for anything that is not one.
std::optional<std::vector<std::string_view>> dotted_numbers(std::string_view version) {
  std::vector<std::string_view> numbers;
  while (true) {
    const auto dot = version.find('.');
    std::string_view number = version.substr(0, dot);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    number.remove_prefix(std::min(number.find_first_not_of('0'), number.size()));
    numbers.push_back(number);
    if (dot == std::string_view::npos) return numbers;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

bool version_is_newer(std::string_view version, std::string_view than) {
  const auto newer = dotted_numbers(version);
  const auto older = dotted_numbers(than);
  if (!newer || !older) return false;
  for (std::size_t i = 0; i < std::max(newer->size(), older->size()); ++i) {
    const std::string_view a = i < newer->size() ? (*newer)[i] : std::string_view();
    const std::string_view b = i < older->size() ? (*older)[i] : std::string_view();
    // Without leading zeros, the longer run of digits is the larger number.
    if (a.size() != b.size()) return a.size() > b.size();
    if (a != b) return a > b;
  }
  return false;
}

bool is_dotted_version(std::string_view version) { return dotted_numbers(version).has_value(); }

bool update_offered(const Text& page) { return version_is_newer(announced_version(page), own_version); }

UpdatePrompt read_update_prompt(const Text& page) {
  UpdatePrompt prompt;
  prompt.release_notes = text_between(page, "<div>", "</DIV>");
  prompt.version = announced_version(prompt.release_notes);
  prompt.download_url = download_address(prompt.release_notes);
  return prompt;
}

Text download_address(const Text& release_notes) { return text_between(release_notes, "|", "|"); }

Text version_label_text(const Text& version) { return utf8_to_ansi("当前版本：") + version; }

VersionCheckWorker::VersionCheckWorker(std::string url, std::function<void(VersionVerdict)> done) {
  try {
    thread_ = std::thread(&VersionCheckWorker::run, this, std::move(url), std::move(done));
  } catch (const std::system_error& error) {
    // Without a thread there is no check; the tool stays usable, as when
    // the page cannot be read.
    std::fprintf(stderr, "korvani: no thread for the version check (%s); it is skipped\n", error.what());
    finished_ = true;
  }
}

VersionCheckWorker::~VersionCheckWorker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void VersionCheckWorker::run(std::string url, std::function<void(VersionVerdict)> done) {
  // Asked by the HTTP client while a request runs.
  const auto cut = [this] {
    if (!stop_) return false;
    cut_short_ = true;
    return true;
  };
  VersionVerdict verdict;
  verdict.page = fetch_version_page(url, cut);
  verdict.update_offered = update_offered(verdict.page);
  // The prompt reads the page again; read here too, it keeps the windows
  // free while the page answers.
  if (verdict.update_offered && !stop_) verdict.prompt_page = fetch_version_page(url, cut);
  if (!stop_) done(std::move(verdict));
  finished_ = true;
}

}  // namespace korvani
