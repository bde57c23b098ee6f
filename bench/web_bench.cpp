// Round trips a second of web_request against the demo shop on loopback (a
// page read, and the same POST as a write, which opens a connection of its
// own each time), beside a bare libcurl keep-alive loop (one easy handle set
// up once, the same request bytes, the cookie line written by hand) against
// the same server and page in the same run. Printed, never asserted.
//
// The ratios at the end come from alternating rounds (bare, ours, bare,
// ours ...), each ratio taken within its round and the median of the rounds
// printed: a machine whose load changes during the run slows both sides of a
// round alike, where one long pass of each would put the change on one side
// only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sched.h>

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
constexpr int kRounds = 41;
// Long enough that a round spans many scheduler time slices.
constexpr double kSecondsPerSide = 0.08;

size_t discard(char*, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(size * count, '\0');
  return size * count;
}

// The bare side: one easy handle, set up once, that keeps its connection
// unless `fresh` asks for a new one every time (the price a write pays).
class BareLoop {
 public:
  explicit BareLoop(bool fresh = false) : easy_(curl_easy_init()) {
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
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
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

bool ours(korvani::RequestKind kind = korvani::RequestKind::page) {
  return !korvani::web_request_answer(page_url, 1, form, {.kind = kind}).body.empty();
}

// Arg 1: a new connection for every request, the price a write pays.
void BM_bare_libcurl_keep_alive(benchmark::State& state) {
  BareLoop bare(state.range(0) == 1);
  for (auto _ : state) {
    if (!bare.request()) state.SkipWithError("bare request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bare_libcurl_keep_alive)->Arg(0)->Arg(1)->ArgName("fresh")->UseRealTime();

// Arg 1: the same POST as a write, which goes out on a connection of its own
// every time (it must reach the server at most once); that connection then
// serves the next request.
void BM_web_request(benchmark::State& state) {
  const auto kind = state.range(0) == 1 ? korvani::RequestKind::write : korvani::RequestKind::page;
  for (auto _ : state) {
    if (!ours(kind)) state.SkipWithError("web_request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_web_request)->Arg(0)->Arg(1)->ArgName("write")->UseRealTime();

// A docking run's rhythm: a save, then a page read that reuses the save's
// connection. Counted in pairs.
void BM_web_request_write_then_read(benchmark::State& state) {
  for (auto _ : state) {
    if (!ours(korvani::RequestKind::write) || !ours()) state.SkipWithError("web_request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_web_request_write_then_read)->UseRealTime();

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds that `count` requests of one side take; negative when one failed.
double seconds_for(int count, const std::function<bool()>& request) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!request()) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same in batches, the median batch standing for all: a request that
// now and then waits for the scheduler or a delayed acknowledgement moves
// one batch, not the side's figure.
double typical_seconds_for(int count, const std::function<bool()>& request) {
  constexpr int kBatches = 9;
  std::vector<double> batches;
  for (int b = 0; b < kBatches; ++b) {
    const double seconds = seconds_for(std::max(1, count / kBatches), request);
    if (seconds < 0) return -1;
    batches.push_back(seconds);
  }
  return median(batches) * kBatches;
}

// Each round times the same number of requests on each side, one side after
// the other; a round's ratio is the bare side's time over the side's, so
// 1.00 means as fast as bare libcurl. Which side goes first turns with every
// round, so that none always meets another's leftovers.
void print_round_ratios() {
  BareLoop bare;
  BareLoop bare_fresh(true);
  struct Side {
    const char* name;
    std::function<bool()> request;
    int against;  // the bare side it is compared with
    // A side that opens a connection a request makes fewer of them: each
    // leaves a port waiting to close, and thousands of those slow every
    // later connect.
    int share;
  };
  const Side sides[] = {
      {"bare libcurl", [&] { return bare.request(); }, 0, 1},
      {"bare, new connections", [&] { return bare_fresh.request(); }, 1, 10},
      {"web_request", [] { return ours(); }, 0, 1},
      // With the browser's copy of the jar watching, as while the main window is open.
      {"web_request watched", [] { return ours(); }, 0, 1},
      {"web_request write", [] { return ours(korvani::RequestKind::write); }, 1, 10},
  };
  constexpr int kSides = static_cast<int>(std::size(sides));
  constexpr int kWatched = 3;
  // Warm-up, which also sets the requests a side makes in a round; no side
  // pays for making its first connection.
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
      const int watch = side == kWatched
                            ? korvani::platform::cookie_jar_watch([](const korvani::platform::Cookie&) {})
                            : -1;
      seconds[side] = typical_seconds_for(requests / sides[side].share, sides[side].request);
      if (watch >= 0) korvani::platform::cookie_jar_unwatch(watch);
      if (seconds[side] <= 0) {
        std::printf("a request of %s failed in round %d; no ratios\n", sides[side].name, round + 1);
        return;
      }
    }
    bare_rate.push_back(static_cast<double>(requests) / seconds[0]);
    for (int side = 2; side < kSides; ++side)
      ratios[side].push_back(seconds[sides[side].against] / seconds[side]);
  }
  std::printf("%d alternating rounds of %d requests a side; median of the rounds' ratios\n", kRounds,
              requests);
  std::printf("%-22s %9.0f round trips/s\n", sides[0].name, median(bare_rate));
  for (int side = 2; side < kSides; ++side) {
    const auto [low, high] = std::minmax_element(ratios[side].begin(), ratios[side].end());
    std::printf("%-22s %9.2f of %s (rounds %.2f to %.2f)\n", sides[side].name, median(ratios[side]),
                sides[sides[side].against].name, *low, *high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One core for the loop and the shop's threads alike: a wake-up across
  // cores costs more than the request it serves and comes at random, which
  // made rounds of the same requests differ threefold.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  sched_setaffinity(0, sizeof one, &one);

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
