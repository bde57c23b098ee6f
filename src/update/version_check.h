#pragma once
// The start-up look at the version page: which version is announced, and
// what the update prompt shows of it. The page is an announcement written by
// hand, so the markers are looked for exactly as they are published.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "text/text.h"

namespace korvani {

inline constexpr std::string_view own_version = KORVANI_OWN_VERSION;

// The address of the version page: the build setting, unless the
// environment names one in KORVANI_VERSION_PAGE_URL or a setter did.
// Empty: this build has no update channel and the check is skipped.
std::string version_page_url();
// nullopt goes back to the build setting (and the environment).
void set_version_page_url(std::optional<std::string> url);

// The page as the prompt and the check read it: the bytes up to the first
// zero byte, percent-decoded into the code page. A page that could not be
// fetched whole with a 2xx answer gives the empty text.
// `should_stop`, when given, can end the request early; the page is then
// the empty text.
Text fetch_version_page(std::string_view url, const std::function<bool()>& should_stop = {});

// The version the page names: the first text between "【" and "】".
Text announced_version(const Text& page);

// Whether `version` is later than `than`, both read as dotted numbers: runs
// of ASCII digits joined by single dots ("1.9" < "1.10"), each run compared
// as a number (leading zeros count for nothing: "1.013" is "1.13"), a
// missing run counted as 0 ("1.10.0" is "1.10"). A text that is anything
// else, a blank or a letter included ("1.14 ", "1.14b", "v1.14", ""), names
// no version at all and so is never later.
bool version_is_newer(std::string_view version, std::string_view than);
// Whether `version` reads as dotted numbers in the sense above.
bool is_dotted_version(std::string_view version);

// True only when the page names a version later than ours. The page comes
// over plain http: whoever answers it could otherwise announce an older
// signed release and have it installed, old faults and all. A page that
// names our version, an older one, none that reads as dotted numbers, or
// could not be fetched leaves the tool usable: nobody could get out of a
// prompt that offers no download.
bool update_offered(const Text& page);

// What the prompt shows: the release notes between "<div>" and "</DIV>",
// the version named inside them, and the download address between the
// first two vertical bars inside them.
struct UpdatePrompt {
  Text release_notes;
  Text version;
  Text download_url;
};
UpdatePrompt read_update_prompt(const Text& page);
// The download address inside the release notes.
Text download_address(const Text& release_notes);

// The label under the notes: "当前版本：" and the version.
Text version_label_text(const Text& version);

// What the start-up check learnt from the version page.
struct VersionVerdict {
  Text page;  // as the check read it
  bool update_offered = false;
  // Read again for the prompt, which shows what the page says by then; only
  // when an update is offered.
  Text prompt_page;
};

// The start-up check on a thread of its own, so that no window waits for the
// version page: a page that never answers would otherwise hold the tool up
// until the HTTP client's time-outs, with nothing on the screen. `done` runs
// once on the worker thread with the verdict, unless stop() came first. A
// stop ends the request in flight within a second; the destructor stops and
// waits for the thread.
class VersionCheckWorker {
 public:
  VersionCheckWorker(std::string url, std::function<void(VersionVerdict)> done);
  ~VersionCheckWorker();
  VersionCheckWorker(const VersionCheckWorker&) = delete;
  VersionCheckWorker& operator=(const VersionCheckWorker&) = delete;

  void stop() { stop_ = true; }
  // False when no thread could be started; there is then no verdict.
  bool started() const { return thread_.joinable(); }
  // The worker has delivered its verdict or given up.
  bool finished() const { return finished_; }
  // A request in flight was ended by stop(), not by its server or a time-out.
  bool cut_short() const { return cut_short_; }

 private:
  void run(std::string url, std::function<void(VersionVerdict)> done);

  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cut_short_{false};
  std::thread thread_;
};

}  // namespace korvani
