#include "update/replace.h"

#include "platform/files.h"
#include "platform/program.h"

namespace korvani {

namespace {

Text message_of(const std::string& utf8) { return utf8_to_ansi(utf8); }

}  // namespace

std::string running_executable_path() { return platform::executable_path(); }

std::vector<std::string> running_arguments() { return platform::program_arguments(); }

std::string directory_of(const std::string& path) {
  const std::filesystem::path parent = platform::path_of_utf8(path).parent_path();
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
  if (std::string failed = platform::install_program_file(executable_path, new_file); !failed.empty())
    return refuse(failed);
  return {};
}

Text restart_executable(const std::string& executable_path, const std::vector<std::string>& arguments) {
  const std::string failed = platform::start_in_our_place(executable_path, arguments);
  return message_of("新版本已经替换好，但不能启动（" + failed + "）：" + executable_path);
}

void reap_children_left_by_restart() { platform::tidy_after_restart(); }

}  // namespace korvani
