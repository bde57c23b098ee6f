// korvani-demo-shop: runs the simulated shop back end and supplier front end
// on 127.0.0.1 until SIGINT or SIGTERM, for trying the tool safely.
#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo_shop.h"

namespace {

// Joins the names of every style in the array with "|", e.g. three styles a, b, c give "a|b|c";
// the empty check keeps a bar off the front.
template <class Style, std::size_t N>
std::string style_list(const Style (&styles)[N]) {
  std::string out;
  for (Style style : styles) out += (out.empty() ? "" : "|") + std::string(demo_shop::style_name(style));
  return out;
}

// The style lists are built from the same arrays the shop exposes, so the help text follows them
// rather than a hand-kept copy.
void usage(FILE* to) {
  const std::string save = style_list(demo_shop::kSaveStyles);
  const std::string batch = style_list(demo_shop::kBatchStyles);
  const std::string logged_out = style_list(demo_shop::kLoggedOutStyles);
  std::fprintf(
      to,
      "usage: korvani-demo-shop [OPTION VALUE]...\n"
      "  --backend-port N            port of the shop back end (default 18080)\n"
      "  --supplier-port N           port of the supplier front end (default 18081)\n"
      "  --catalog FILE              the supplier's catalog: a catalog data file, or a whole page (.html)\n"
      "  --catalog-directories N     a generated catalog of N main directories instead\n"
      "  --directories N             N more back-end directories before any run (已有目录1 ...)\n"
      "  --save-style STYLE          how a directory save answers: %s (default page)\n"
      "  --batch-style STYLE         how a batch save answers: %s (default page)\n"
      "  --logged-out-style STYLE    how pages answer without a session: %s (default redirect)\n"
      "  --latency-ms N              hold each back-end and supplier request N ms, as a far server\n"
      "  --kbps N                    send answer bodies at no more than N kilobits per second\n"
      "  --session-idle-minutes N    end back-end and supplier sessions idle longer than N minutes\n"
      "  --update-version V          the version the version page announces (default 1.13)\n"
      "  --update-file FILE          the release offered for download; FILE.sig, when there, is its\n"
      "                              signature (korvani-sign-update sign FILE V makes it)\n",
      save.c_str(), batch.c_str(), logged_out.c_str());
}

// An installed shop keeps its pages in share/korvani-dock/demo-shop beside
// bin/. That copy belongs to this program, so it wins over the source tree
// the program was built from, which may still be there and be newer.
std::string installed_data_dir() {
  std::error_code error;
  // Where /proc/self/exe cannot be read (no /proc, e.g. on Windows), the error is set and the
  // function gives an empty string, meaning no installed copy.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // Two levels up from the executable, e.g. /usr/local/bin/korvani-demo-shop gives
  // /usr/local/share/korvani-dock/demo-shop.
  const std::filesystem::path dir = self.parent_path().parent_path() / "share" / "korvani-dock" / "demo-shop";
  // is_directory with an error_code returns false rather than throwing, so any failure also yields
  // an empty string.
  return std::filesystem::is_directory(dir, error) ? dir.string() : std::string();
}

// Accepts only a whole decimal number within [low, high]: "" fails the *text test, "12x" the *end
// test, and an out-of-range value that strtol clamps to LONG_MAX or LONG_MIN still falls outside
// the int bounds and is rejected.
bool parse_int(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  demo_shop::Options options;
  options.backend_port = 18080;
  options.supplier_port = 18081;
  // Every option except help takes exactly one value, so the loop consumes arguments in pairs.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    // An option given last with nothing after it exits with 2, the same code as any other bad
    // command line.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "korvani-demo-shop: %s needs a value\n", arg.c_str());
      usage(stderr);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--backend-port") {
      ok = parse_int(value, 0, 65535, options.backend_port);
    } else if (arg == "--supplier-port") {
      ok = parse_int(value, 0, 65535, options.supplier_port);
    } else if (arg == "--catalog") {
      options.catalog = value;
    } else if (arg == "--catalog-directories") {
      // At least one main directory, so a generated catalog is never empty.
      ok = parse_int(value, 1, 1000000, options.generated_directories);
    } else if (arg == "--directories") {
      ok = parse_int(value, 0, 200000, options.existing_directories);
    } else if (arg == "--save-style") {
      const auto style = demo_shop::parse_save_style(value);
      ok = style.has_value();
      if (ok) options.save_style = *style;
    } else if (arg == "--batch-style") {
      const auto style = demo_shop::parse_batch_style(value);
      ok = style.has_value();
      if (ok) options.batch_style = *style;
    } else if (arg == "--logged-out-style") {
      const auto style = demo_shop::parse_logged_out_style(value);
      ok = style.has_value();
      if (ok) options.logged_out_style = *style;
    } else if (arg == "--latency-ms") {
      ok = parse_int(value, 0, 600000, options.latency_ms);
    } else if (arg == "--kbps") {
      ok = parse_int(value, 0, 100000000, options.kbps);
    } else if (arg == "--update-version") {
      options.version = value;
      // An empty version string is refused.
      ok = !options.version.empty();
    } else if (arg == "--update-file") {
      options.release_file = value;
    } else if (arg == "--session-idle-minutes") {
      int minutes = 0;
      ok = parse_int(value, 0, 24 * 60, minutes);
      // At most 24 * 60 minutes, so the product is at most 86,400,000 ms and fits in an int.
      options.session_idle_limit_ms = minutes * 60 * 1000;
    } else {
      std::fprintf(stderr, "korvani-demo-shop: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "korvani-demo-shop: bad value for %s: %s\n", arg.c_str(), value);
      usage(stderr);
      return 2;
    }
  }

#ifndef _WIN32
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals are taken only by sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Without this mask a SIGINT would end the process by default before shop.stop could run.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif

  // Only when KORVANI_DEMO_SHOP_DATA is unset or empty is data_dir set from the installed copy;
  // otherwise data_dir is left as Options has it.
  if (const char* env = std::getenv("KORVANI_DEMO_SHOP_DATA"); !env || !*env)
    options.data_dir = installed_data_dir();

  demo_shop::DemoShop shop(options);
  // Exit code 1 for a failed start, kept apart from 2 for a bad command line.
  if (!shop.start()) {
    std::fprintf(stderr, "korvani-demo-shop: could not start (see above)\n");
    return 1;
  }
  std::printf("Korvani demo shop is running.\n");
  std::printf("  Back end:   %s\n", shop.backend_entry_url().c_str());
  std::printf("              account %s, password %s\n", demo_shop::DemoShop::backend_user,
              demo_shop::DemoShop::backend_password);
  std::printf("  Supplier:   %s\n", shop.supplier_host().c_str());
  std::printf("              account %s, password %s\n", demo_shop::DemoShop::supplier_user,
              demo_shop::DemoShop::supplier_password);
  std::printf("  Version:    %s (announces %s)\n", shop.version_page_url().c_str(), options.version.c_str());
  if (!options.release_file.empty()) {
    std::printf("  Release:    %s, %s\n", shop.download_url().c_str(),
                shop.download_signed() ? ("with the signature file " + options.release_file + ".sig").c_str()
                                       : "without a signature");
  }
  std::printf("  State:      http://127.0.0.1:%d/demo/state\n", shop.backend_port());
  std::printf(
      "  Goods:      http://127.0.0.1:%d/demo/goods (add goods, take goods off sale, drop directories)\n",
      shop.backend_port());
  // Each name is copied into a std::string so %s gets a null-terminated c_str.
  std::printf("  Answers:    save %s, batch save %s, logged out %s\n",
              std::string(demo_shop::style_name(options.save_style)).c_str(),
              std::string(demo_shop::style_name(options.batch_style)).c_str(),
              std::string(demo_shop::style_name(options.logged_out_style)).c_str());
  // The line is printed only when a latency or a bandwidth cap was asked for.
  if (options.latency_ms > 0 || options.kbps > 0) {
    std::printf("  Far:        %d ms a request, %s\n", options.latency_ms,
                options.kbps > 0 ? (std::to_string(options.kbps) + " kbit/s").c_str() : "no bandwidth cap");
  }
  std::printf("Press Ctrl+C to stop.\n");
  std::fflush(stdout);

  int received = 0;
#ifdef _WIN32
  // Windows has no signal mask: Ctrl+C arrives on a thread of its own.
  static std::atomic<int> caught{0};
  // The lambdas capture nothing, so they can be plain signal handlers; they reach the static
  // atomic directly, and the loop below polls it every 100 ms.
  std::signal(SIGINT, [](int signal) { caught = signal; });
  std::signal(SIGTERM, [](int signal) { caught = signal; });
  while ((received = caught.load()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
#else
  // Blocks until SIGINT or SIGTERM is pending; because every thread has them blocked, this is the
  // only place they are taken.
  sigwait(&signals, &received);
#endif
  // Only those two signals can end the wait, so anything other than SIGINT is reported as SIGTERM.
  std::printf("Stopping (%s).\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  // The shop is stopped before main returns, so its servers shut down before the process exits.
  shop.stop();
  return 0;
}
