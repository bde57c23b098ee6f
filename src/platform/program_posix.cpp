#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/files.h"
#include "platform/program.h"

namespace korvani::platform {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kOwnClass = ELFCLASS64;
#else
constexpr unsigned char kOwnClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnData = ELFDATA2LSB;
#else
constexpr unsigned char kOwnData = ELFDATA2MSB;
#endif

// True when [offset, offset + count * entry) lies inside a file of `size` bytes.
bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t entry, std::uint64_t size) {
  if (offset > size) return false;
  if (entry != 0 && count > (size - offset) / entry) return false;
  return true;
}

// The machine the running program was built for, as its own file says.
int own_machine() {
  static const int machine = [] {
    File self;
    if (!self.open("/proc/self/exe", File::Mode::read)) return -1;
    Ehdr header{};
    return self.read_at(&header, sizeof header, 0) ? static_cast<int>(header.e_machine) : -1;
  }();
  return machine;
}

// Files the replaced program must not inherit: sockets to the servers, the
// display connection. close_range is not there on older kernels.
void close_on_exec_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < first || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The old program's second name while the new one takes its place.
std::string kept_name(const std::string& executable_path) { return executable_path + ".old"; }

constexpr const char* kLeftChildrenName = "KORVANI_LEFT_CHILDREN";
constexpr std::string_view kLeftChildren = "KORVANI_LEFT_CHILDREN=";

// Every child of this process, whichever thread started it.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return children;
  while (dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
    long pid = 0;
    while (in >> pid) {
      if (std::find(children.begin(), children.end(), pid) == children.end()) children.push_back(pid);
    }
  }
  ::closedir(tasks);
  return children;
}

}  // namespace

std::string executable_path() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> program_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t from = 0;
  while (from < all.size()) {
    const auto end = all.find('\0', from);
    arguments.push_back(all.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return arguments;
}

ProgramFileCheck check_program_file(const std::string& path) {
  ProgramFileCheck check;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    check.readable = true;
    return check;
  }
  File file;
  if (!file.open(path, File::Mode::read)) {
    check.error = file.error();
    return check;
  }
  check.readable = true;
  const auto known_size = file.size();
  if (!known_size) return check;
  const std::uint64_t size = *known_size;

  Ehdr header{};
  if (size < sizeof header || !file.read_at(&header, sizeof header, 0)) return check;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnClass ||
      header.e_ident[EI_DATA] != kOwnData || header.e_ident[EI_VERSION] != EV_CURRENT) {
    return check;
  }
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return check;
  if (own_machine() >= 0 && header.e_machine != own_machine()) return check;
  if (header.e_entry == 0) return check;

  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr) ||
      !inside(header.e_phoff, header.e_phnum, sizeof(Phdr), size)) {
    return check;
  }
  bool loads = false;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr segment{};
    if (!file.read_at(&segment, sizeof segment, header.e_phoff + std::uint64_t{i} * sizeof(Phdr)))
      return check;
    if (segment.p_type != PT_LOAD) continue;
    loads = true;
    if (!inside(segment.p_offset, 1, segment.p_filesz, size)) return check;
  }
  if (!loads) return check;
  // The linker puts the section table last, so a body cut anywhere before
  // its end loses it even when every segment still fits.
  if (header.e_shoff != 0) {
    const std::uint64_t count = header.e_shnum == 0 ? 1 : header.e_shnum;
    if (header.e_shentsize != sizeof(Shdr) || !inside(header.e_shoff, count, sizeof(Shdr), size))
      return check;
  }
  check.runnable = true;
  return check;
}

InstalledProgram install_program_file(const std::string& executable_path, const std::string& new_file) {
  auto refuse = [&](const std::string& why) {
    ::unlink(new_file.c_str());
    return InstalledProgram{why, {}};
  };
  mode_t mode = 0755;
  struct stat old {};
  const bool old_known = ::stat(executable_path.c_str(), &old) == 0;
  if (old_known) {
    // Read rights carry execute rights with them; set-id bits never pass
    // on to a downloaded file.
    mode = old.st_mode & 0777;
    mode |= S_IRUSR | S_IXUSR | ((mode & 0444) >> 2);
  }

  int fd = ::open(new_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  if (old_known) (void)::fchown(fd, old.st_uid, old.st_gid);  // only root may; nobody else needs to
  const bool ready = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int ready_error = errno;
  ::close(fd);
  if (!ready) return refuse(std::strerror(ready_error));

  // The old program keeps a second name until the new one has started: a
  // start that fails puts it back. Where the file system has no second names
  // the update still goes on, without that way back.
  const std::string kept = kept_name(executable_path);
  ::unlink(kept.c_str());
  const bool keeps = old_known && ::link(executable_path.c_str(), kept.c_str()) == 0;
  if (std::string failed = replace_file(new_file, executable_path); !failed.empty()) {
    if (keeps) ::unlink(kept.c_str());
    return refuse(failed);
  }
  return {{}, keeps ? kept : std::string()};
}

std::string start_in_our_place(const std::string& executable_path,
                               const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  if (args.empty()) args.emplace_back();
  args[0] = executable_path;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment as it is, with the children the new program inherits.
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, kLeftChildren.size()) != kLeftChildren) environment.emplace_back(*e);
  }
  std::string left(kLeftChildren);
  for (pid_t child : own_children()) left += std::to_string(child) + ",";
  environment.push_back(left);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A worker thread may have signals blocked, and the mask outlives exec.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  close_on_exec_from(3);
  // What the old program wrote but had not yet handed to the system would
  // otherwise vanish with it.
  std::fflush(nullptr);

  ::execve(executable_path.c_str(), argv.data(), envp.data());
  return std::strerror(errno);
}

void mark_program_running() {}

// The restarted program inherits the replaced one's children (the embedded
// browser's helper processes). They end as soon as the old program is gone,
// and only their parent can clear them away: this waits for the ones the
// restart named, and for no other.
void tidy_after_restart() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The old program's second name, left by the update that started this one.
    if (const std::string self = executable_path(); !self.empty()) ::unlink(kept_name(self).c_str());
    const char* named = std::getenv(kLeftChildrenName);
    if (!named || !*named) return;
    std::vector<pid_t> children;
    for (const char* p = named; *p;) {
      char* end = nullptr;
      const long pid = std::strtol(p, &end, 10);
      if (end == p) break;
      if (pid > 0) children.push_back(static_cast<pid_t>(pid));
      p = *end == ',' ? end + 1 : end;
    }
    // Until it is waited for, such a child keeps its number, so no process
    // started since can be mistaken for it. The wait is over as soon as
    // they end, which they do on their own once their parent is gone.
    if (!children.empty()) {
      std::thread([children] {
        for (pid_t child : children) {
          while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
          }
        }
      }).detach();
    }
  });
}

void end_program_now(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace korvani::platform
