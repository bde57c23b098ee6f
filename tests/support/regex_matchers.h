#pragma once
// Regular expressions in expectations, read the same on every system:
// GoogleTest's own matchers use POSIX regex on Linux but a small subset of
// its own on Windows, which knows no bracket expressions.
#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace korvani::test {

MATCHER_P(MatchesRegex, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern), std::regex::extended));
}

MATCHER_P(ContainsRegex, pattern, "contains " + std::string(pattern)) {
  return std::regex_search(std::string(arg), std::regex(std::string(pattern), std::regex::extended));
}

}  // namespace korvani::test
