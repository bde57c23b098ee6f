// The update download on loopback: download_file writing 10,240-byte pieces
// to a file and working out the progress figures after every piece, beside
// a bare http_perform of the same body into memory. Both plain and
// gzip-encoded. Then the signature check that follows every download
// (BLAKE2b over the stored file, one Ed25519 verification) beside a plain
// read of the same file in the same pieces. Printed, never asserted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "demo_shop.h"
#include "platform/http.h"
#include "update/download.h"
#include "update/progress.h"
#include "update/update_signature.h"

namespace {

constexpr std::size_t kBodyBytes = 20 * 1024 * 1024;

demo_shop::DemoShop* shop = nullptr;
std::string target;

std::string body_bytes() {
  // Half random, half runs: roughly what an executable gives gzip.
  std::mt19937 random(11);
  std::string bytes(kBodyBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = (i / 4096) % 2 ? static_cast<char>(random() & 0xff) : static_cast<char>(i / 4096);
  }
  return bytes;
}

void use_body(bool gzip) {
  static int current = -1;
  if (current == static_cast<int>(gzip)) return;
  shop->set_download(body_bytes(), gzip);
  current = gzip;
}

void BM_download_file(benchmark::State& state) {
  use_body(state.range(0) != 0);
  std::int64_t pieces = 0;
  for (auto _ : state) {
    korvani::Text last;
    const auto outcome = korvani::download_file(
        shop->download_url(), target,
        [&](std::int64_t total, std::int64_t received, std::int64_t elapsed, std::int64_t this_run) {
          last = korvani::download_progress(total, received, elapsed, this_run).speed;
          ++pieces;
        });
    if (!outcome.ok()) state.SkipWithError("download failed");
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBodyBytes));
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces) / static_cast<double>(state.iterations()));
}

void BM_bare_http_perform(benchmark::State& state) {
  use_body(state.range(0) != 0);
  for (auto _ : state) {
    korvani::platform::HttpRequest request;
    request.method = "GET";
    request.url = shop->download_url();
    request.decode_content = true;
    const auto response = korvani::platform::http_perform(request);
    if (response.body.size() != kBodyBytes) state.SkipWithError("short body");
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}

// The stored release and its signature, made once.
struct SignedRelease {
  std::string path;
  std::string signature;
  std::string public_key;
};

const SignedRelease& signed_release() {
  static const SignedRelease release = [] {
    SignedRelease r;
    r.path = target + ".signed";
    const std::string bytes = body_bytes();
    FILE* f = std::fopen(r.path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    const auto key = korvani::platform::make_sign_key_pair();
    if (key) {
      r.signature = korvani::sign_update_file(r.path, "1.14", *key);
      r.public_key = korvani::public_key_text(key->public_key);
    }
    return r;
  }();
  return release;
}

void BM_check_signature(benchmark::State& state) {
  const SignedRelease& release = signed_release();
  for (auto _ : state) {
    const auto check =
        korvani::check_update_signature(release.path, "1.14", release.signature, release.public_key);
    if (!check.good()) state.SkipWithError("signature refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBodyBytes));
}

// The baseline: the same file read in the same 64 KiB pieces, nothing done with them.
void BM_read_stored_file(benchmark::State& state) {
  const SignedRelease& release = signed_release();
  std::string piece(64 * 1024, '\0');
  for (auto _ : state) {
    const int fd = ::open(release.path.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total != kBodyBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBodyBytes));
}

BENCHMARK(BM_download_file)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_http_perform)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_signature)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_stored_file)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  demo_shop::DemoShop demo;
  if (!demo.start()) {
    std::fprintf(stderr, "the demo shop could not start\n");
    return 1;
  }
  shop = &demo;
  target = (std::filesystem::temp_directory_path() / ("korvani-update-bench-" + std::to_string(getpid()))).string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(target);
  std::filesystem::remove(target + ".signed");
  return 0;
}
