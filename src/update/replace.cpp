/*
 * Puts a downloaded file in place of the running executable and restarts it, giving the old file
 * its name back when the new one cannot start. replace_executable insists both paths share a
 * directory, has the platform install the new file, and records where the old file was kept in a
 * process-wide map keyed by executable path. restart_executable takes that entry out again, so for
 * a given path it relies on replace_executable having succeeded first. Every message is built in
 * UTF-8 and converted with utf8_to_ansi.
 */
#include "update/replace.h"

#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/program.h"

namespace korvani {

namespace {

Text message_of(const std::string& utf8) { return utf8_to_ansi(utf8); }

// The old program's file, kept beside the new one from its installing until
// its start, by the program's path.
struct KeptPrograms {
  // Held for every read and write of by_path.
  std::mutex mutex;
  std::map<std::string, std::string> by_path;
};

KeptPrograms& kept_programs() {
  static KeptPrograms kept;
  return kept;
}

// Erases the entry as it returns it, so a second call for the same path answers empty, as does a
// path replace_executable never installed.
std::string take_kept_program(const std::string& executable_path) {
  KeptPrograms& kept = kept_programs();
  std::lock_guard lock(kept.mutex);
  const auto it = kept.by_path.find(executable_path);
  if (it == kept.by_path.end()) return {};
  std::string path = std::move(it->second);
  kept.by_path.erase(it);
  return path;
}

}  // namespace

std::string running_executable_path() { return platform::executable_path(); }

std::vector<std::string> running_arguments() { return platform::program_arguments(); }

std::string directory_of(const std::string& path) {
  const std::filesystem::path parent = platform::path_of_utf8(path).parent_path();
  // A bare name such as "a.exe" has an empty parent and is answered as ".", giving
  // "./update.exe.tmp" for it on POSIX.
  return parent.empty() ? "." : platform::utf8_of_path(parent);
}

std::string update_temp_path(const std::string& executable_path) {
  return directory_of(executable_path) + static_cast<char>(std::filesystem::path::preferred_separator) +
         "update.exe.tmp";
}

Text check_new_executable(const std::string& path) {
  const platform::ProgramFileCheck check = platform::check_program_file(path);
  if (!check.readable) return message_of("不能读取下载的文件（" + check.error + "），程序未更新。");
  if (!check.runnable) return message_of("下载的文件不是本系统可运行的程序，程序未更新。");
  return {};
}

Text replace_executable(const std::string& executable_path, const std::string& new_file) {
  auto refuse = [&](const std::string& why) {
    return message_of("不能替换程序文件" + executable_path + "（" + why + "），程序未更新。");
  };
  if (directory_of(executable_path) != directory_of(new_file)) {
    platform::remove_file(platform::path_of_utf8(new_file));
    return refuse("新文件不在程序所在的目录");
  }
  platform::InstalledProgram installed = platform::install_program_file(executable_path, new_file);
  if (!installed.error.empty()) return refuse(installed.error);
  KeptPrograms& kept = kept_programs();
  std::lock_guard lock(kept.mutex);
  // A later install for the same path overwrites the earlier kept entry.
  kept.by_path[executable_path] = std::move(installed.kept_old);
  return {};
}

Text restart_executable(const std::string& executable_path, const std::vector<std::string>& arguments) {
  // start_in_our_place returns only when the start failed, so `failed` feeds only the messages
  // below.
  const std::string failed = platform::start_in_our_place(executable_path, arguments);
  // The name must go on holding a program that starts: the old one, kept
  // beside the new one for this.
  const std::string kept = take_kept_program(executable_path);
  if (kept.empty()) return message_of("新版本已经替换好，但不能启动（" + failed + "）：" + executable_path);
  // An empty answer from replace_file counts as the old program restored under its name.
  if (platform::replace_file(platform::path_of_utf8(kept), platform::path_of_utf8(executable_path)).empty())
    return message_of("新版本不能启动（" + failed + "），已换回原来的程序，程序未更新：" + executable_path);
  return message_of("新版本不能启动（" + failed + "）。原来的程序在" + kept + "，请把它改名为" +
                    executable_path + "后再启动。");
}

void reap_children_left_by_restart() { platform::tidy_after_restart(); }

}  // namespace korvani
