// Round trips a second of web_request against the demo shop on loopback,
// beside a bare libcurl keep-alive loop (one easy handle set up once, the
// same request bytes, the cookie line written by hand) against the same
// server and page in the same run. Printed, never asserted.
//
// The ratios at the end come from alternating rounds (bare, ours, watched,
// bare, ours, watched ...), each ratio taken within its round and the median
// of the rounds printed: a machine whose load changes during the run slows
// both sides of a round alike, where one long pass of each would put the
// change on one side only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "demo_shop.h"
#include "platform/http.h"
#include "web/web_request.h"

namespace {

demo_shop::DemoShop* shop = nullptr;
std::string page_url;
const std::string form = "userName=nobody&password=wrong";
constexpr int kRounds = 31;
// Long enough that a round spans many scheduler time slices.
constexpr double kSecondsPerSide = 0.1;

size_t discard(char*, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(size * count, '\0');
  return size * count;
}

// The bare side: one easy handle, set up once, that keeps its connection.
class BareLoop {
 public:
  BareLoop() : easy_(curl_easy_init()) {
    for (const char* line : {"Cookie: FRONTSID=fedcba9876543210", "Accept: */*", "Accept-Language: zh-cn",
                             "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
      headers_ = curl_slist_append(headers_, line);
    }
    headers_ = curl_slist_append(headers_, ("Referer: " + page_url).c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, page_url.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &sink_);
  }
  ~BareLoop() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  bool request() {
    sink_.clear();
    return curl_easy_perform(easy_) == CURLE_OK && !sink_.empty();
  }

 private:
  CURL* easy_;
  struct curl_slist* headers_ = nullptr;
  std::string user_agent_{korvani::default_user_agent};
  std::string sink_;
};

bool ours() { return !korvani::web_request(page_url, 1, form).empty(); }

void BM_bare_libcurl_keep_alive(benchmark::State& state) {
  BareLoop bare;
  for (auto _ : state) {
    if (!bare.request()) state.SkipWithError("bare request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bare_libcurl_keep_alive)->UseRealTime();

void BM_web_request(benchmark::State& state) {
  for (auto _ : state) {
    if (!ours()) state.SkipWithError("web_request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_web_request)->UseRealTime();

// With the browser's copy of the jar watching, as while the main window is open.
void BM_web_request_watched(benchmark::State& state) {
  int handle = korvani::platform::cookie_jar_watch([](const korvani::platform::Cookie&) {});
  for (auto _ : state) {
    if (!ours()) state.SkipWithError("web_request failed");
  }
  state.SetItemsProcessed(state.iterations());
  korvani::platform::cookie_jar_unwatch(handle);
}
BENCHMARK(BM_web_request_watched)->UseRealTime();

// Seconds that `count` requests of one side take; negative when one failed.
template <typename Request>
double seconds_for(int count, Request&& request) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!request()) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each round times the same number of requests on each side, one side after
// the other on the same connections; a round's ratio is bare time over the
// side's, so 1.00 means as fast as bare libcurl. Which side goes first turns
// with every round, so that none always meets another's leftovers.
void print_round_ratios() {
  BareLoop bare;
  int watch = -1;
  const std::function<bool()> sides[] = {
      [&] { return bare.request(); },
      [] { return ours(); },
      // With the browser's copy of the jar watching, as while the main window is open.
      [] { return ours(); },
  };
  const char* const names[] = {"bare libcurl", "web_request", "web_request watched"};
  constexpr int kSides = 3;
  // Warm-up, which also sets the requests a side makes in a round; no side
  // pays for making its connection.
  const double warm_up = seconds_for(200, [&] { return bare.request() && ours(); });
  if (warm_up <= 0) {
    std::printf("a warm-up request failed; no ratios\n");
    return;
  }
  const int requests = std::max(100, static_cast<int>(kSecondsPerSide / (warm_up / 400)));
  std::vector<double> ratios[kSides];
  std::vector<double> bare_rate;
  for (int round = 0; round < kRounds; ++round) {
    double seconds[kSides] = {};
    for (int k = 0; k < kSides; ++k) {
      const int side = (round + k) % kSides;
      if (side == 2) watch = korvani::platform::cookie_jar_watch([](const korvani::platform::Cookie&) {});
      seconds[side] = seconds_for(requests, sides[side]);
      if (side == 2) korvani::platform::cookie_jar_unwatch(watch);
      if (seconds[side] <= 0) {
        std::printf("a request of %s failed in round %d; no ratios\n", names[side], round + 1);
        return;
      }
    }
    bare_rate.push_back(static_cast<double>(requests) / seconds[0]);
    for (int side = 1; side < kSides; ++side) ratios[side].push_back(seconds[0] / seconds[side]);
  }
  std::printf("%d alternating rounds of %d requests a side; median of the rounds' ratios\n", kRounds,
              requests);
  std::printf("%-22s %9.0f round trips/s\n", names[0], median(bare_rate));
  for (int side = 1; side < kSides; ++side) {
    const auto [low, high] = std::minmax_element(ratios[side].begin(), ratios[side].end());
    std::printf("%-22s %9.2f of bare libcurl (rounds %.2f to %.2f)\n", names[side], median(ratios[side]),
                *low, *high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  demo_shop::Options options;
  options.max_recorded_requests = 1;
  demo_shop::DemoShop server(options);
  if (!server.start()) {
    std::fprintf(stderr, "the demo shop did not start\n");
    return 1;
  }
  shop = &server;
  page_url = "http://" + server.supplier_host() + "/frontLogin.htm";
  // A few cookies in the jar, as after the two log-ins.
  korvani::platform::cookie_jar_put({"KSESSIONID", "0123456789abcdef", "127.0.0.1", "/admin/", false, true});
  korvani::platform::cookie_jar_put({"FRONTSID", "fedcba9876543210", "127.0.0.1", "/", false, true});

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  print_round_ratios();
  server.stop();
  return 0;
}
