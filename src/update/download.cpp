/*
 * Downloads a URL to a local file and lets another thread cancel the download. StopSignal pairs an
 * atomic flag with a mutex and a condition variable, so stop() and wake() end the waits.
 * download_request builds a GET with fixed header lines and a should_stop hook that reads the
 * signal. download_file attaches two callbacks. on_head opens the file only after a 2xx status,
 * and on_data writes the body in pieces, checking for a stop and for the size limit before each
 * piece. Once the transfer ends, a fixed order of checks picks the single failure to report, and
 * the file is removed when the address had answered.
 */
#include "update/download.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/files.h"

namespace korvani {

void StopSignal::stop() {
  {
    // The flag is set while the mutex is held. A waiter that has just tested its predicate is then
    // either still before that test or already asleep, so it cannot miss the notify.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  cv_.notify_all();
}

bool StopSignal::wait_ms(int ms) {
  std::unique_lock lock(mutex_);
  // A negative wait counts as zero. The result is true when the time ran out without a stop, and
  // false once stopped.
  cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return stopped_.load(); });
  return !stopped_.load();
}

bool StopSignal::wait_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return stopped_.load() || done(); });
  // done() is evaluated again after waking, so a stop that comes before the work is done returns
  // false.
  return done();
}

void StopSignal::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

namespace {

constexpr std::string_view kHeaderText =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";

// Splits on CRLF, keeping a last line that has no CRLF after it. For example, "A\r\nB" gives
// {"A","B"}, and an empty text gives one empty line.
std::vector<std::string> header_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    const auto end = text.find("\r\n", from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return lines;
    from = end + 2;
  }
}

Text message_of(std::string_view utf8) { return utf8_to_ansi(utf8); }

}  // namespace

std::string download_header_text() { return std::string(kHeaderText); }

std::string download_agent_name(std::int64_t uptime_ms) { return "Agent" + std::to_string(uptime_ms); }

platform::HttpRequest download_request(std::string_view url, StopSignal* stop, platform::Clock& clock) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = ansi_to_utf8(url);
  request.headers = header_lines(download_header_text());
  // The User-Agent line of the header text wins over this one, as it does
  // with the platform's own client; the name still marks the session.
  request.user_agent = download_agent_name(clock.now_ms());
  request.decode_content = true;
  request.follow_redirects = true;
  // With no signal given, the request is never stopped.
  request.should_stop = [stop] { return stop && stop->stopped(); };
  return request;
}

DownloadOutcome download_file(std::string_view url, const std::string& local_path,
                              const DownloadProgress& progress, StopSignal* stop, platform::Clock& clock,
                              std::int64_t max_bytes) {
  DownloadOutcome outcome;
  platform::HttpRequest request = download_request(url, stop, clock);

  platform::File file;
  bool head_seen = false;
  bool head_refused = false;
  bool local_failed = false;
  bool write_failed = false;
  bool too_large = false;
  bool stopped = false;
  std::int64_t start_ms = 0;

  // The local file is opened once the address has answered, so that an
  // unreachable address is told as such even where nothing could be written.
  request.on_head = [&](long status, std::int64_t content_length) {
    head_seen = true;
    outcome.status = status;
    if (status < 200 || status > 299) {
      head_refused = true;
      return;
    }
    if (!file.open(platform::path_of_utf8(local_path), platform::File::Mode::write_truncate)) {
      local_failed = true;
      return;
    }
    // A missing or non-positive length is recorded as a total of 0.
    outcome.total = content_length > 0 ? content_length : 0;
    start_ms = clock.now_ms();
  };

  request.on_data = [&](const char* data, std::size_t size) {
    // Body bytes after a refused status or a failed open end the transfer at once.
    if (head_refused || local_failed || !file.is_open()) return false;
    while (size > 0) {
      if (stop && stop->stopped()) {
        stopped = true;
        return false;
      }
      // Writing in bounded pieces lets a stop or the size limit take effect part-way through one
      // large callback.
      const std::size_t piece = size < kDownloadPieceBytes ? size : kDownloadPieceBytes;
      // The limit is checked before writing. A body of exactly max_bytes passes, and one byte more
      // fails without that piece being written.
      if (outcome.received + static_cast<std::int64_t>(piece) > max_bytes) {
        too_large = true;
        return false;
      }
      if (!file.write_all(data, piece)) {
        write_failed = true;
        return false;
      }
      outcome.received += static_cast<std::int64_t>(piece);
      data += piece;
      size -= piece;
      std::int64_t elapsed = clock.now_ms() - start_ms;
      // An elapsed time of 0 is reported as 10, so the progress callback never gets zero.
      if (elapsed == 0) elapsed = 10;
      if (progress) progress(outcome.total, outcome.received, elapsed, outcome.received);
    }
    return true;
  };

  const platform::HttpResponse response = platform::http_perform(request);
  // A close that fails counts as a write failure, because buffered bytes may not have reached the
  // file.
  if (!file.close()) write_failed = true;

  auto fail = [&](DownloadFailure failure, Text message) {
    outcome.failure = failure;
    outcome.message = std::move(message);
    // Whatever stands at that path once the address answered, half written
    // now or left from an earlier try, must never be taken for the program.
    if (head_seen && outcome.status != 0 && !local_failed)
      platform::remove_file(platform::path_of_utf8(local_path));
    return outcome;
  };

  // Cancellation is checked first, so a stop that cut the transfer short is not reported as a read
  // error.
  if (stopped || (stop && stop->stopped())) return fail(DownloadFailure::cancelled, {});
  if (response.no_handle) {
    return fail(DownloadFailure::internet, message_of("Internet连接错误!"));
  }
  // No head, or a status of 0, means the address never answered.
  if (!head_seen || response.status == 0)
    return fail(DownloadFailure::open_url, message_of("不能打开该URL!"));
  if (head_refused) {
    return fail(DownloadFailure::refused, message_of("服务器没有给出新版本的程序（HTTP " +
                                                     std::to_string(outcome.status) + "），程序未更新。"));
  }
  if (local_failed) return fail(DownloadFailure::open_local_file, message_of("不能打开本地的文件!"));
  if (too_large) {
    return fail(DownloadFailure::refused, message_of("下载的文件超过" + std::to_string(max_bytes / 1048576) +
                                                     "MB，不是本程序，程序未更新。"));
  }
  if (write_failed)
    return fail(DownloadFailure::open_local_file, message_of("写入临时文件出错，程序未更新。"));
  // libcurl holds the wire bytes to the announced length: a body cut short of
  // it, a broken encoding or a stalled line all end here.
  if (!response.complete) return fail(DownloadFailure::read, message_of("读文件出错!"));
  // A successful transfer with no body bytes is still refused.
  if (outcome.received == 0) {
    return fail(DownloadFailure::refused, message_of("下载到的新版本是空的，程序未更新。"));
  }
  return outcome;
}

}  // namespace korvani
