// The replacement of the executable, and the whole update road over a
// recording view. This test program doubles as the small program that the
// last test updates for real: started with KORVANI_UPDATE_PROBE_URL in its
// environment it runs the update on itself instead of the tests (see main).
#ifdef _WIN32
#include <windows.h>
#else
#include <elf.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo_shop.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "support/test_publisher.h"
#include "support/test_support.h"
#include "update/replace.h"
#include "update/update_run.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace korvani {
namespace {

namespace fs = std::filesystem;

Text cp(const std::string& utf8) { return utf8_to_ansi(utf8); }

// A whole program of this system: on Windows this test program itself.
const std::string& small_program() {
#ifdef _WIN32
  static const std::string bytes = test::read_file(platform::path_of_utf8(running_executable_path()));
#else
  static const std::string bytes = test::read_file("/bin/true");
#endif
  return bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string patched(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

#ifndef _WIN32
// The program with its last loadable segment made to end `past` bytes after
// the end of the file (0: exactly at it); the section table stays inside.
std::string last_segment_ending_past_the_end(std::string bytes, std::uint64_t past) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  std::size_t last = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) last = header.e_phoff + i * sizeof segment;
  }
  ElfW(Phdr) segment{};
  std::memcpy(&segment, bytes.data() + last, sizeof segment);
  segment.p_filesz = bytes.size() - segment.p_offset + past;
  std::memcpy(bytes.data() + last, &segment, sizeof segment);
  return bytes;
}
#endif

#ifdef _WIN32
// Where the PE header of a program begins.
std::size_t pe_header(const std::string& program) {
  std::uint32_t at = 0;
  std::memcpy(&at, program.data() + 0x3c, sizeof at);
  return at;
}
#endif

TEST(NewExecutableTest, OnlyAWholeProgramForThisSystemPasses) {
  const std::string program = small_program();
  ASSERT_GT(program.size(), 1000u);
  struct Case {
    const char* note;
    std::string bytes;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"a program of this system", program, true},
      {"with bytes appended", program + "trailing", true},
      {"an error page", "<html><body>404 Not Found</body></html>", false},
      {"an empty file", "", false},
      {"the first half of a program", program.substr(0, program.size() / 2), false},
      {"a gzip stream", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", false},
#ifdef _WIN32
      {"the headers alone", program.substr(0, 1024), false},
      {"no PE signature", patched(program, pe_header(program), 'X'), false},
      {"another machine",
       patched(patched(program, pe_header(program) + 4, 0x4c), pe_header(program) + 5, 0x01), false},  // i386
      {"a library, not a program",
       patched(program, pe_header(program) + 23, static_cast<char>(program[pe_header(program) + 23] | 0x20)),
       false},  // IMAGE_FILE_DLL
#else
      {"one byte short of the section table's end", program.substr(0, program.size() - 1), false},
      {"the ELF header alone", program.substr(0, 64), false},
      {"a loadable segment that ends at the end of the file", last_segment_ending_past_the_end(program, 0),
       true},
      {"a loadable segment that reaches one byte past the end", last_segment_ending_past_the_end(program, 1),
       false},
      {"another class", patched(program, EI_CLASS, ELFCLASS32), false},
      {"another byte order", patched(program, EI_DATA, ELFDATA2MSB), false},
      {"another machine", patched(patched(program, 18, 0x28), 19, 0), false},  // ARM
      {"a relocatable object", patched(patched(program, 16, ET_REL), 17, 0), false},
#endif
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const fs::path file = dir.path() / "update.exe.tmp";
    test::write_file(file, c.bytes);
    const Text message = check_new_executable(file.string());
    if (c.passes) {
      EXPECT_EQ(message, "") << ansi_to_utf8(message);
    } else {
      EXPECT_EQ(message, cp("下载的文件不是本系统可运行的程序，程序未更新。"));
    }
  }
  EXPECT_NE(ansi_to_utf8(check_new_executable((dir.path() / "missing").string())).find("不能读取下载的文件"),
            std::string::npos);
}

#ifndef _WIN32
// Windows keeps no mode bits to carry over.
TEST(ReplaceExecutableTest, TheNewFileTakesTheOldNameWithItsRights) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "korvani-dock";
  const fs::path fresh = dir.path() / "update.exe.tmp";
  test::write_file(exe, "old");
  fs::permissions(exe, fs::perms(0750));
  test::write_file(fresh, "new");
  fs::permissions(fresh, fs::perms(0600));

  EXPECT_EQ(replace_executable(exe.string(), fresh.string()), "");
  EXPECT_EQ(test::read_file(exe), "new");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
  // The old program stays beside until the new one has started.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"korvani-dock", "korvani-dock.old"}));
  EXPECT_EQ(test::read_file(dir.path() / "korvani-dock.old"), "old");

  // A program readable by all becomes runnable by all; no set-id bit passes on.
  test::write_file(fresh, "newer");
  fs::permissions(exe, fs::perms(04644));
  EXPECT_EQ(replace_executable(exe.string(), fresh.string()), "");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
}
#endif

TEST(ReplaceExecutableTest, ARefusedRenameKeepsTheOldProgramAndRemovesTheNewFile) {
  test::TempDir dir;
  // A directory in the program's place cannot be renamed over, even by root.
  const fs::path exe = dir.path() / "korvani-dock";
  fs::create_directory(exe);
  test::write_file(exe / "inside", "kept");
  const fs::path fresh = dir.path() / "update.exe.tmp";
  test::write_file(fresh, "new");
  const std::string message = ansi_to_utf8(replace_executable(exe.string(), fresh.string()));
  EXPECT_NE(message.find("不能替换程序文件"), std::string::npos);
  EXPECT_NE(message.find("程序未更新"), std::string::npos);
  EXPECT_EQ(test::read_file(exe / "inside"), "kept");
  EXPECT_FALSE(fs::exists(fresh));

  test::TempDir other;
  test::write_file(other.path() / "update.exe.tmp", "new");
  EXPECT_NE(replace_executable((dir.path() / "x").string(), (other.path() / "update.exe.tmp").string()), "");
}

// The new program is in the old one's place but does not start (here it is
// no program at all, so that no system can start it): the old program takes
// its name back, and nothing else is left beside it.
TEST(ReplaceExecutableTest, ANewProgramThatDoesNotStartGivesTheOldOneItsNameBack) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "korvani-dock";
  test::write_file(exe, "old program");
  const fs::path fresh = dir.path() / "update.exe.tmp";
  test::write_file(fresh, "no program at all");
#ifndef _WIN32
  fs::permissions(exe, fs::perms(0755));
#endif
  ASSERT_EQ(replace_executable(exe.string(), fresh.string()), "");
  ASSERT_EQ(test::read_file(exe), "no program at all");

  const std::string message = ansi_to_utf8(restart_executable(exe.string(), {"korvani-dock"}));
  EXPECT_NE(message.find("新版本不能启动"), std::string::npos) << message;
  EXPECT_NE(message.find("已换回原来的程序"), std::string::npos) << message;
  EXPECT_EQ(test::read_file(exe), "old program");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvani-dock"});
}

TEST(ReplaceExecutableTest, PathsAreTakenFromTheExecutable) {
#ifdef _WIN32
  EXPECT_EQ(update_temp_path("C:\\korvani\\korvani-dock.exe"), "C:\\korvani\\update.exe.tmp");
  EXPECT_EQ(directory_of("C:\\korvani\\卡盟\\korvani-dock.exe"), "C:\\korvani\\卡盟");
  const std::string self = running_executable_path();
  EXPECT_TRUE(platform::path_of_utf8(self).is_absolute()) << self;
  EXPECT_TRUE(fs::exists(platform::path_of_utf8(self))) << self;
#else
  EXPECT_EQ(update_temp_path("/opt/korvani/korvani-dock"), "/opt/korvani/update.exe.tmp");
  EXPECT_EQ(update_temp_path("/korvani-dock"), "//update.exe.tmp");
  EXPECT_EQ(directory_of("/opt/korvani/korvani-dock"), "/opt/korvani");
  const std::string self = running_executable_path();
  EXPECT_EQ(self.front(), '/');
  EXPECT_EQ(fs::path(self), fs::canonical("/proc/self/exe"));
#endif
  ASSERT_FALSE(running_arguments().empty());
}

// ---- the whole road over a recording view ---------------------------------

class RecordingView final : public UpdateProgressView {
 public:
  void show_progress(const ProgressDisplay& d) override {
    events.push_back("progress " + std::to_string(d.bar) + " " + ansi_to_utf8(d.percent));
  }
  void hide_size_and_speed() override { events.push_back("hide"); }
  void set_status_text(const Text& text) override {
    events.push_back("status " + ansi_to_utf8(text));
    if (on_status) on_status(ansi_to_utf8(text));
  }
  void show_box(const Text& text) override { events.push_back("box " + ansi_to_utf8(text)); }

  std::vector<std::string> events;
  std::function<void(const std::string&)> on_status;

  std::vector<std::string> without_progress() const {
    std::vector<std::string> rest;
    for (const auto& e : events) {
      if (e.rfind("progress ", 0) != 0) rest.push_back(e);
    }
    return rest;
  }
};

class RunUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A connection that stalls fails the case well within the test's time
    // limit, with the request's own message, instead of running into it.
    saved_timeouts = platform::http_timeouts();
    platform::HttpTimeouts short_ones = saved_timeouts;
    short_ones.connect_ms = 5000;
    short_ones.stall_ms = 10000;
    short_ones.page_deadline_ms = 20000;
    platform::http_set_timeouts(short_ones);
    ASSERT_TRUE(shop.start());
    test::write_file(exe, "old program");
    fs::permissions(exe, fs::perms(0755));
    job.download_url = shop.download_url();
    job.version = "1.14";
    job.public_key = publisher.public_key();
    job.executable_path = exe.string();
    job.arguments = {"korvani-dock", "--flag"};
    job.clock = &clock;
    job.restart = [this](const std::string& path, const std::vector<std::string>& args) {
      restarts.push_back(path);
      restart_args = args;
      return restart_answer;
    };
  }

  void TearDown() override { platform::http_set_timeouts(saved_timeouts); }

  // A release of this system, signed as the version the job is for.
  void publish(const std::string& bytes, bool gzip = false) { publisher.publish(shop, bytes, "1.14", gzip); }

  std::vector<std::string> paths_asked_for() const {
    std::vector<std::string> paths;
    for (const auto& r : shop.requests()) paths.push_back(r.path);
    return paths;
  }

  demo_shop::DemoShop shop;
  test::TestPublisher publisher;
  test::TempDir dir;
  fs::path exe = dir.path() / "korvani-dock";
  test::FakeClock clock;
  UpdateJob job;
  RecordingView view;
  std::vector<std::string> restarts;
  std::vector<std::string> restart_args;
  Text restart_answer;
  platform::HttpTimeouts saved_timeouts;
};

TEST_F(RunUpdateTest, DownloadsCountsDownReplacesAndStarts) {
  publish(small_program());
  EXPECT_EQ(run_update(job, view), UpdateEnd::restarted);
  // The signature is asked for once the download is whole.
  EXPECT_EQ(paths_asked_for(),
            (std::vector<std::string>{"/updates/korvani-dock", "/updates/korvani-dock.sig"}));

  ASSERT_FALSE(view.events.empty());
  EXPECT_EQ(view.events.front().rfind("progress ", 0), 0u);
  const std::vector<std::string> expected = {"hide", "status 更新完毕，等待3秒自动运行新版本……",
                                             "status 更新完毕，等待2秒自动运行新版本……",
                                             "status 更新完毕，等待1秒自动运行新版本……"};
  EXPECT_EQ(view.without_progress(), expected);
  EXPECT_EQ(view.events[view.events.size() - 5], "progress 10000 已完成：100%");
  EXPECT_EQ(clock.slept(), 3000);

  EXPECT_EQ(test::read_file(exe), small_program());
  // The old program stays beside until the new one has started (the
  // restart here is the test's), so that a start that fails can put it back.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"korvani-dock", "korvani-dock.old"}));
  EXPECT_EQ(test::read_file(dir.path() / "korvani-dock.old"), "old program");
  EXPECT_EQ(restarts, std::vector<std::string>{exe.string()});
  EXPECT_EQ(restart_args, job.arguments);
}

TEST_F(RunUpdateTest, AnUnsoundDownloadNeverTakesThePlace) {
  struct Case {
    const char* note;
    std::function<void(demo_shop::DemoShop&)> arrange;
    std::string box;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"an error page with status 500",
       [](auto& s) {
         s.add_fault({"korvani-dock", demo_shop::Fault::status_500});
       },
       "HTTP 500"},
      // Signed, and still no program for this machine.
      {"a signed answer that is no program", [this](auto&) { publish("<html>moved</html>"); },
       "不是本系统可运行的程序"},
      {"half a program in a well-formed answer",
       [](auto& s) {
         s.add_fault({"korvani-dock", demo_shop::Fault::truncated});
       },
       "下载的文件与签名不符"},
      {"an empty body", [](auto& s) { s.set_download(""); }, "空的"},
      {"an unreachable address",
       [this](auto&) { job.download_url = "http://" + shop.unreachable_host() + "/x"; }, "不能打开该URL!"},
      {"an empty address", [this](auto&) { job.download_url.clear(); }, "不能打开该URL!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    shop.clear_faults();
    publish(small_program());
    job.download_url = shop.download_url();
    view.events.clear();
    c.arrange(shop);
    EXPECT_EQ(run_update(job, view), UpdateEnd::failed);
    const std::vector<std::string> rest = view.without_progress();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].rfind("box ", 0), 0u);
    EXPECT_NE(rest[0].find(c.box), std::string::npos) << rest[0];
    EXPECT_EQ(test::read_file(exe), "old program");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvani-dock"});
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(RunUpdateTest, AnUpdateWhoseSignatureDoesNotHoldNeverTakesThePlace) {
  const std::string program = small_program();
  std::string changed = program;
  changed[program.size() / 2] = static_cast<char>(changed[program.size() / 2] ^ 0x01);
  const test::TestPublisher other;
  const std::string invalid = "更新文件签名无效，已取消更新\n";
  const std::vector<std::string> both = {"/updates/korvani-dock", "/updates/korvani-dock.sig"};
  struct Case {
    const char* note;
    std::function<void()> arrange;
    std::string box;
    std::vector<std::string> asked_for;
  };
  const std::vector<Case> cases = {
      {"no signature published (404)", [&] { shop.set_download(program); },
       "未找到更新文件的签名，已取消更新", both},
      {"the signature's server drops the connection",
       [&] {
         publish(program);
         shop.add_fault({"korvani-dock.sig", demo_shop::Fault::drop});
       },
       // libcurl takes a kept-alive connection closed unanswered for an idle
       // one and asks once more on a fresh connection.
       "未找到更新文件的签名，已取消更新",
       {"/updates/korvani-dock", "/updates/korvani-dock.sig", "/updates/korvani-dock.sig"}},
      {"a signature file that is no signature",
       [&] {
         shop.set_download(program);
         shop.set_download_signature("<html><body>moved</body></html>");
       },
       invalid + "（签名文件的格式不对）", both},
      {"made with another key", [&] { other.publish(shop, program, "1.14"); },
       invalid + "（签名不是用本程序信任的密钥做的）", both},
      {"an older release, properly signed as 1.12", [&] { publisher.publish(shop, program, "1.12"); },
       invalid + "（签名属于版本1.12，不是要更新到的版本1.14）", both},
      {"the file changed by one byte",
       [&] {
         shop.set_download(changed);
         shop.set_download_signature(publisher.signature_of(program, "1.14"));
       },
       invalid + "（下载的文件与签名不符）", both},
      {"a huge signature file",
       [&] {
         shop.set_download(program);
         shop.set_download_signature(std::string(8 << 20, 'x'));
       },
       invalid + "（签名文件超过4096字节）", both},
      {"an empty signature file",
       [&] {
         shop.set_download(program);
         shop.set_download_signature("");
       },
       invalid + "（签名文件是空的）", both},
      // Nothing could be trusted, so nothing is fetched.
      {"a build without a public key",
       [&] {
         publish(program);
         job.public_key.clear();
       },
       "本程序没有设置更新公钥，不能核对更新文件的签名，已取消更新",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    shop.clear_faults();
    shop.clear_requests();
    shop.set_download_signature(std::nullopt);
    job.public_key = publisher.public_key();
    view.events.clear();
    c.arrange();
    EXPECT_EQ(run_update(job, view), UpdateEnd::failed);
    EXPECT_EQ(view.without_progress(), std::vector<std::string>{"box " + c.box});
    EXPECT_EQ(paths_asked_for(), c.asked_for);
    EXPECT_EQ(test::read_file(exe), "old program");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvani-dock"});
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(RunUpdateTest, AnUpdateToAVersionNotLaterThanOursIsRefusedBeforeAnythingIsFetched) {
  // Each release is properly signed as the version the prompt named: only
  // the version itself stands in the way of installing an older program.
  struct Case {
    const char* version;
  };
  for (const Case& c : {Case{"1.12"}, Case{"1.13"}, Case{"1.13.0"}, Case{"1.9"}, Case{"1.14 "}, Case{""}}) {
    SCOPED_TRACE(std::string("\"") + c.version + "\"");
    shop.clear_requests();
    view.events.clear();
    if (*c.version) publisher.publish(shop, small_program(), c.version);
    job.version = c.version;
    EXPECT_EQ(run_update(job, view), UpdateEnd::failed);
    EXPECT_EQ(view.without_progress(),
              std::vector<std::string>{std::string("box 要更新到的版本“") + c.version +
                                       "”不比本程序的版本1.13新，已取消更新"});
    EXPECT_TRUE(paths_asked_for().empty());
    EXPECT_EQ(test::read_file(exe), "old program");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvani-dock"});
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(RunUpdateTest, AGzipEncodedProgramIsDecodedBeforeItTakesThePlace) {
  // The signature is of the program, not of the bytes on the wire.
  publish(small_program(), /*gzip=*/true);
  EXPECT_EQ(run_update(job, view), UpdateEnd::restarted);
  EXPECT_EQ(test::read_file(exe), small_program());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"korvani-dock", "korvani-dock.old"}));
  EXPECT_EQ(restarts, std::vector<std::string>{exe.string()});
}

TEST_F(RunUpdateTest, AProgramThatCannotBeReplacedWhereItStandsIsRefused) {
  struct Case {
    const char* note;
    std::function<std::string()> executable;
    bool fetched;  // whether the download was asked for at all
  };
  const std::vector<Case> cases = {
      {"no path of the program known", [] { return std::string(); }, false},
      {"a path relative to the current directory", [] { return std::string("korvani-dock"); }, false},
  // The kernel refuses new files there, to root as well (Wine shows this
  // machine's files on drive Z:).
#ifdef _WIN32
      {"a directory that cannot be written", [] { return std::string("Z:\\sys\\korvani-dock"); }, true},
#else
      {"a directory that cannot be written", [] { return std::string("/sys/korvani-dock"); }, true},
#endif
      {"a directory standing where the new file goes",
       [this] {
         fs::create_directory(dir.path() / "update.exe.tmp");
         return exe.string();
       },
       true},
  };
  publish(small_program());
  const fs::path cwd = fs::current_path();
  const std::set<std::string> cwd_before = names_in(cwd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    view.events.clear();
    shop.clear_requests();
    job.executable_path = c.executable();
    EXPECT_EQ(run_update(job, view), UpdateEnd::failed);
    EXPECT_EQ(view.without_progress(), std::vector<std::string>{"box 不能打开本地的文件!"});
    EXPECT_EQ(shop.requests().empty(), !c.fetched);
    EXPECT_EQ(test::read_file(exe), "old program");
    EXPECT_EQ(names_in(cwd), cwd_before);
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(RunUpdateTest, StoppingDuringTheCountdownLeavesTheOldProgram) {
  publish(small_program());
  StopSignal stop;
  job.stop = &stop;
  job.countdown_step_ms = 60000;
  view.on_status = [&](const std::string& text) {
    if (text.find("3秒") != std::string::npos) stop.stop();
  };
  // The minute-long step ends at once.
  EXPECT_EQ(run_update(job, view), UpdateEnd::stopped);
  EXPECT_EQ(view.without_progress().back(), "status 更新完毕，等待3秒自动运行新版本……");
  EXPECT_EQ(test::read_file(exe), "old program");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvani-dock"});
  EXPECT_TRUE(restarts.empty());
}

TEST_F(RunUpdateTest, AStartThatFailsIsTold) {
  publish(small_program());
  restart_answer = cp("不能启动");
  EXPECT_EQ(run_update(job, view), UpdateEnd::failed);
  EXPECT_EQ(view.events.back(), "box 不能启动");
  EXPECT_EQ(test::read_file(exe), small_program());
}

// ---- the real thing: a program that updates itself -----------------------

constexpr std::string_view kMarker = "\nKORVANI-PROBE-VERSION:";

std::string with_version(const std::string& program, const std::string& version) {
  return program + std::string(kMarker) + version + "\n";
}

std::string version_of(const std::string& file) {
  const std::string bytes = test::read_file(file);
  const auto at = bytes.rfind(kMarker);
  if (at == std::string::npos) return "?";
  const std::string rest = bytes.substr(at + kMarker.size());
  return rest.substr(0, rest.find('\n'));
}

void probe_log(const std::string& line) {
  std::ofstream(std::getenv("KORVANI_UPDATE_PROBE_LOG"), std::ios::app | std::ios::binary) << line << "\n";
}

class ProbeView final : public UpdateProgressView {
 public:
  void show_progress(const ProgressDisplay&) override {}
  void hide_size_and_speed() override {}
  void set_status_text(const Text&) override {}
  void show_box(const Text& text) override { probe_log("box " + ansi_to_utf8(text)); }
};

#ifdef _WIN32
// The old program's files still set aside beside `exe`.
int aside_now(const std::string& exe) {
  const fs::path self = platform::path_of_utf8(exe);
  const std::string prefix = self.filename().string() + ".old";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(self.parent_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  return count;
}
#else
int children_now() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    long pid = 0;
    while (in >> pid) ++count;
  }
  return count;
}
#endif

}  // namespace

// What the probe does: say which version runs from where, and update itself
// when it is not the wanted one. Like the real program with its browser
// helpers, the old version has a child that ends once the old program is
// gone; the new version must not keep it as a zombie.
int run_update_probe(const std::string& url) {
  const std::string exe = running_executable_path();
  const std::string version = version_of(exe);
  std::string line = version + " " + exe + " " + platform::utf8_of_path(fs::current_path());
  const char* wanted = std::getenv("KORVANI_UPDATE_PROBE_WANT");
  if (wanted && version == wanted) {
    reap_children_left_by_restart();
#ifdef _WIN32
    // The old program's file, moved aside, goes once the old program ends.
    for (int i = 0; i < 1000 && aside_now(exe) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probe_log(line + " aside " + std::to_string(aside_now(exe)));
#else
    for (int i = 0; i < 500 && children_now() > 0; ++i) usleep(10000);
    probe_log(line + " children " + std::to_string(children_now()));
#endif
    return 0;
  }
  probe_log(line);
#ifndef _WIN32

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  std::string cat = "/bin/cat";
  char* cat_argv[] = {cat.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, cat.c_str(), &actions, nullptr, cat_argv, environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[0]);  // the write end stays open until the program is replaced
#endif

  UpdateJob job;
  job.download_url = url;
  job.version = wanted ? wanted : "";
  if (const char* key = std::getenv("KORVANI_UPDATE_PROBE_KEY")) job.public_key = key;
  job.executable_path = exe;
  job.arguments = running_arguments();
  job.countdown_step_ms = 0;
  ProbeView view;
  run_update(job, view);
  probe_log("not restarted");
  return 1;
}

namespace {

#ifdef _WIN32
// Windows: the running .exe is moved aside, the new one takes its name and
// is started as a new process, and the old process ends; the new program
// removes the old file.
TEST(SelfUpdateTest, TheNewVersionRunsFromTheSamePathAndNothingIsLeft) {
  test::TempDir dir;
  const fs::path app = dir.path() / "app";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(app);
  fs::create_directories(elsewhere);
  const fs::path log = dir.path() / "probe.log";
  const fs::path probe = app / "korvani-probe.exe";

  const std::string program = small_program();
  const std::string fresh = with_version(program, "1.14");
  test::write_file(probe, with_version(program, "1.13"));

  demo_shop::DemoShop shop;
  ASSERT_TRUE(shop.start());
  const test::TestPublisher publisher;
  publisher.publish(shop, fresh, "1.14");

  const std::vector<std::pair<std::string, std::string>> environment = {
      {"KORVANI_UPDATE_PROBE_URL", shop.download_url()},
      {"KORVANI_UPDATE_PROBE_WANT", "1.14"},
      {"KORVANI_UPDATE_PROBE_KEY", publisher.public_key()},
      {"KORVANI_UPDATE_PROBE_LOG", platform::utf8_of_path(log)}};
  for (const auto& [name, value] : environment) platform::set_environment_value(name, value);

  // Started by a relative path from another directory: the update must
  // still act beside the executable and leave the current directory alone.
  std::wstring line = L"..\\app\\korvani-probe.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      elsewhere.c_str(), &startup, &process);
  for (const auto& [name, value] : environment) platform::set_environment_value(name, std::nullopt);
  ASSERT_TRUE(started);
  DWORD code = 1;
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u) << test::read_file(log);

  // The new version runs on its own now; its last line ends the log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (test::read_file(log).find(" aside ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string where = platform::utf8_of_path(fs::canonical(probe));
  const std::string cwd = platform::utf8_of_path(fs::canonical(elsewhere));
  EXPECT_EQ(test::read_file(log), "1.13 " + where + " " + cwd + "\n1.14 " + where + " " + cwd + " aside 0\n");
  EXPECT_EQ(test::read_file(probe), fresh);
  EXPECT_EQ(names_in(app), std::set<std::string>{"korvani-probe.exe"});
  EXPECT_TRUE(names_in(elsewhere).empty());
}
#else
TEST(SelfUpdateTest, TheNewVersionRunsFromTheSamePathAndNothingIsLeft) {
  test::TempDir dir;
  const fs::path app = dir.path() / "app";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(app);
  fs::create_directories(elsewhere);
  const fs::path log = dir.path() / "probe.log";

  const std::string program = test::read_file("/proc/self/exe");
  const std::string fresh = with_version(program, "1.14");
  test::write_file(app / "korvani-probe", with_version(program, "1.13"));
  fs::permissions(app / "korvani-probe", fs::perms(0755));

  demo_shop::DemoShop shop;
  ASSERT_TRUE(shop.start());
  const test::TestPublisher publisher;
  publisher.publish(shop, fresh, "1.14");

  std::vector<std::string> env_strings = {
      "KORVANI_UPDATE_PROBE_URL=" + shop.download_url(), "KORVANI_UPDATE_PROBE_WANT=1.14",
      "KORVANI_UPDATE_PROBE_KEY=" + publisher.public_key(), "KORVANI_UPDATE_PROBE_LOG=" + log.string()};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KORVANI_UPDATE_PROBE", 20) != 0) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Started by a relative path from another directory: the update must
  // still act beside the executable and leave the current directory alone.
  std::string relative = "../app/korvani-probe";
  char* argv[] = {relative.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, elsewhere.c_str());
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, relative.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(log);

  const std::string where = fs::canonical(app / "korvani-probe").string();
  const std::string cwd = fs::canonical(elsewhere).string();
  EXPECT_EQ(test::read_file(log),
            "1.13 " + where + " " + cwd + "\n1.14 " + where + " " + cwd + " children 0\n");
  EXPECT_EQ(test::read_file(app / "korvani-probe"), fresh);
  EXPECT_EQ(names_in(app), std::set<std::string>{"korvani-probe"});
  EXPECT_TRUE(names_in(elsewhere).empty());
}

#endif

}  // namespace
}  // namespace korvani

int main(int argc, char** argv) {
  if (const char* url = std::getenv("KORVANI_UPDATE_PROBE_URL")) return korvani::run_update_probe(url);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
