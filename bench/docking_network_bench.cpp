// A goods docking run against a far, full back end: the demo shop holding
// 5,000 directories, 40 ms before each answer and answers paced to 20 Mbit/s.
// 20 main directories of 10 sub-directories each, 1 to 45 goods a
// sub-directory, the journal kept, every page of goods docked, the 1,000 ms
// pauses passed through at once (the view's wait is the benchmark's clock).
// Beside it, in the same process and against a shop set up the same way, the
// floor: the same tree made by bare web_request calls of the least sequence
// that docks it (per main directory: save, directory page; per sub-directory:
// save, one goods query and one batch save per page of goods, one
// batch-adding page). Printed: time, requests and bytes received per
// sub-directory, the run against the floor.
//
//   ./build/bench/docking_network_bench [--latency-ms N] [--kbps N] [--mains N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_pages.h"
#include "demo_shop.h"
#include "docking/docking.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace {

using korvani::Text;

struct Setup {
  int latency_ms = 40;
  int kbps = 20000;
  int mains = 20;
  int subs_each = 10;
  int existing = 5000;
};

class PassingView : public korvani::CatalogView {
 public:
  std::vector<Text> items;
  int waits = 0;
  int item_count() override { return static_cast<int>(items.size()); }
  bool item_ticked(int) override { return true; }
  Text item_text(int index) override { return items[static_cast<std::size_t>(index)]; }
  void append_log(const Text&) override {}
  void set_button_enabled(bool) override {}
  void set_timer_interval(int) override {}
  void show_box(const Text&, const Text&) override {}
  void keep_docking_texts(const korvani::ProgramState&) override {}
  // The pause between docked sub-directories costs no time here: what is
  // measured is what the network costs.
  void wait_ms(int) override { ++waits; }
  bool closed() override { return false; }
};

std::string main_id(int m) { return std::to_string(7000 + m); }
std::string sub_id(int m, int s) { return std::to_string(80000 + m * 100 + s); }
Text main_name(int m) { return korvani::utf8_to_ansi("主目录" + std::to_string(m)); }
Text sub_name(int m, int s) { return korvani::utf8_to_ansi("子目录" + std::to_string(m) + "-" + std::to_string(s)); }
int goods_count(int m, int s) { return (m * 10 + s) * 7 % 45 + 1; }

struct Shop {
  std::unique_ptr<demo_shop::DemoShop> shop;
  korvani::ProgramState state;
  bool ok = false;

  explicit Shop(const Setup& setup, const std::string& files_dir) {
    demo_shop::Options options;
    options.existing_directories = setup.existing;
    shop = std::make_unique<demo_shop::DemoShop>(options);
    korvani::platform::cookie_jar_clear();
    ok = shop->start();
    if (!ok) return;
    korvani::web_request(shop->backend_root() + "login.html", 1, "username=admin&password=demo123");
    for (int m = 0; m < setup.mains; ++m)
      for (int s = 0; s < setup.subs_each; ++s) {
        std::vector<demo_shop::Goods> goods;
        for (int g = 0; g < goods_count(m, s); ++g) goods.push_back({sub_id(m, s) + "g" + std::to_string(g), "x"});
        shop->set_goods(sub_id(m, s), goods);
      }
    // Far from here on: the set-up above is not part of what is measured.
    shop->set_latency_ms(setup.latency_ms);
    shop->set_kbps(setup.kbps);
    state.backend_root = shop->backend_root();
    state.supplier_host = shop->supplier_host();
    state.supplier_id = shop->platform_id();
    state.files_dir = files_dir;
  }
};

struct Figures {
  double seconds = 0;
  std::size_t requests = 0;
  std::uint64_t bytes = 0;
  std::size_t directories = 0;
  bool sound = false;  // every directory made once, with all its goods
};

Figures measure(Shop& s, const Setup& setup, void (*work)(Shop&, const Setup&)) {
  Figures f;
  const std::size_t requests_before = s.shop->requests().size();
  const std::uint64_t bytes_before = s.shop->backend_answer_bytes();
  const std::size_t dirs_before = s.shop->directories().size();
  const auto start = std::chrono::steady_clock::now();
  work(s, setup);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.requests = s.shop->requests().size() - requests_before;
  f.bytes = s.shop->backend_answer_bytes() - bytes_before;
  f.directories = s.shop->directories().size() - dirs_before;
  std::size_t goods = 0, expected_goods = 0;
  for (const auto& d : s.shop->directories()) goods += s.shop->goods_docked(d.id).size();
  for (int m = 0; m < setup.mains; ++m)
    for (int sub = 0; sub < setup.subs_each; ++sub) expected_goods += static_cast<std::size_t>(goods_count(m, sub));
  f.sound = f.directories == static_cast<std::size_t>(setup.mains * (1 + setup.subs_each)) && goods == expected_goods;
  return f;
}

void tool_run(Shop& s, const Setup& setup) {
  PassingView view;
  for (int m = 0; m < setup.mains; ++m) {
    view.items.push_back(korvani::utf8_to_ansi("主目录ID:" + main_id(m) + "----主目录名称:") + main_name(m) + "----");
    for (int sub = 0; sub < setup.subs_each; ++sub)
      view.items.push_back(korvani::utf8_to_ansi("子目录ID:" + sub_id(m, sub) + "----子目录名称:") + sub_name(m, sub) +
                           korvani::utf8_to_ansi("上级目录:" + main_id(m) + "----"));
  }
  korvani::clone_and_dock_goods(view, s.state);
}

std::string post(const std::string& url, const std::string& body) {
  return korvani::percent_decode(korvani::web_request(url, 1, body));
}

void floor_run(Shop& s, const Setup& setup) {
  const std::string root = s.state.backend_root;
  auto save = [&](const Text& name, const std::string& parent) {
    post(root + "directory/saveDirectory.html", "titleStyle=&title=" + korvani::ansi_to_utf8(name) +
                                                    "&isHot=0&parentId=" + parent +
                                                    "&state=1&ispub=1&istojoin=1&introduction=");
  };
  for (int m = 0; m < setup.mains; ++m) {
    save(main_name(m), "0");
    const std::string parent =
        korvani::find_directory_option_id(post(root + "directory/initadd.html", ""), main_name(m));
    for (int sub = 0; sub < setup.subs_each; ++sub) {
      save(sub_name(m, sub), parent);
      std::string dir;
      for (int page = 1;; ++page) {
        const auto goods = korvani::read_goods_page(
            post(root + "platform/platFormDirGoodsDataQuery.html", korvani::goods_query_body(s.state.supplier_id,
                                                                                             sub_id(m, sub), page)));
        if (dir.empty())
          dir = korvani::find_batch_directory_id(post(root + "platform/batchAddGoods.html", ""), sub_name(m, sub));
        std::string ids;
        for (const auto& id : goods.good_ids) ids += (ids.empty() ? "" : ",") + id;
        post(root + "platform/batchSaveGoodAndDirectory.html",
             "signStr=" + goods.key + "&goodIds=" + ids + "&goodDirs=" + dir);
        if (goods.good_ids.size() < 20) break;
      }
    }
  }
}

void print(const char* name, const Figures& f, int subs) {
  std::printf("%-6s %7.2f s  %5zu requests  %8.1f KB  per sub-directory: %6.1f ms %5.2f requests %7.1f KB  %s\n",
              name, f.seconds, f.requests, static_cast<double>(f.bytes) / 1024, f.seconds / subs * 1e3,
              static_cast<double>(f.requests) / subs, static_cast<double>(f.bytes) / 1024 / subs,
              f.sound ? "every directory once, all goods" : "NOT SOUND");
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--latency-ms")) setup.latency_ms = value;
    if (!std::strcmp(argv[i], "--kbps")) setup.kbps = value;
    if (!std::strcmp(argv[i], "--mains")) setup.mains = value;
  }
  const int subs = setup.mains * setup.subs_each;
  std::printf("%d sub-directories under %d main directories, a shop of %d directories, %d ms a request, %d kbit/s\n",
              subs, setup.mains, setup.existing, setup.latency_ms, setup.kbps);
  const auto files = std::filesystem::temp_directory_path() / ("korvani-network-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(files);

  Figures floor_figures, run_figures;
  {
    Shop s(setup, "");
    if (!s.ok) return 1;
    floor_figures = measure(s, setup, floor_run);
  }
  {
    Shop s(setup, files.string());
    if (!s.ok) return 1;
    run_figures = measure(s, setup, tool_run);
  }
  std::filesystem::remove_all(files);
  print("floor", floor_figures, subs);
  print("run", run_figures, subs);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("run against floor: time %.3fx, requests %.3fx, bytes %.3fx (goal: within 1.1x in time and bytes)\n",
              ratio(run_figures.seconds, floor_figures.seconds),
              ratio(static_cast<double>(run_figures.requests), static_cast<double>(floor_figures.requests)),
              ratio(static_cast<double>(run_figures.bytes), static_cast<double>(floor_figures.bytes)));
  return 0;
}
