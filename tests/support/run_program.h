#pragma once
// Runs a program of the build as a user would, and waits for it.
#include <filesystem>
#include <string>
#include <vector>

namespace korvani::test {

// Starts `program` with `arguments` (argv[0] not included) in the folder
// `cwd`, its standard output and error written to `out` and `err`, and
// answers its exit status; -1 when it could not start or did not exit.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& cwd, const std::filesystem::path& out,
                const std::filesystem::path& err);

}  // namespace korvani::test
