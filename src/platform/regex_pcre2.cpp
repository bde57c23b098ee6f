#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <memory>

namespace korvani::platform {

namespace {

struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// The JIT's default stack (32 KiB on the machine stack) runs out on long
// lines; its own stack grows on demand up to the maximum.
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 16 * 1024 * 1024;
// The interpreter (used only where the JIT is unavailable) keeps its
// backtracking frames on the heap; bound them well below the engine's default.
constexpr std::uint32_t kHeapLimitKib = 256 * 1024;

constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE
    // \xHH and \uHHHH as ECMAScript writes them.
    | PCRE2_ALT_BSUX
    // \C could end a match inside a character; the next search would then
    // start there with the UTF check off, which the engine does not allow.
    | PCRE2_NEVER_BACKSLASH_C;

bool is_utf_error(int rc) { return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21; }

// Length of the UTF-8 character that begins with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::size_t RegexMatches::count() const {
  return groups_per_match == 0 ? 0 : offsets.size() / (2 * groups_per_match);
}

std::string_view RegexMatches::group(std::size_t i, std::size_t j) const {
  if (i >= count() || j >= groups_per_match) return {};
  const std::size_t k = 2 * (i * groups_per_match + j);
  const std::ptrdiff_t begin = offsets[k];
  const std::ptrdiff_t end = offsets[k + 1];
  if (begin < 0 || end < begin || static_cast<std::size_t>(end) > subject.size()) return {};
  return std::string_view(subject).substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

std::atomic<std::size_t> give_up_after{0};

// A compiled pattern with what a search over it needs.
struct Compiled {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data;
  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context;
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack;
  std::size_t groups = 0;  // group 0 included
};

bool compile(std::string_view pattern_utf8, std::uint32_t match_limit, std::uint32_t jit_modes,
             Compiled& out) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(pcre2_compile_context_create(nullptr));
  if (!compile_context) return false;
  // Only LF ends a line: the dot matches CR, so CR LF must be spelled out.
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  out.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_utf8.data()), pattern_utf8.size(),
                               kCompileOptions, &error_code, &error_offset, compile_context.get()));
  if (!out.code) return false;
  // Without the JIT the interpreter serves, only slower.
  pcre2_jit_compile(out.code.get(), jit_modes);

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(out.code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
  out.groups = static_cast<std::size_t>(capture_count) + 1;

  out.match_data.reset(pcre2_match_data_create_from_pattern(out.code.get(), nullptr));
  out.match_context.reset(pcre2_match_context_create(nullptr));
  if (!out.match_data || !out.match_context) return false;
  out.jit_stack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  if (out.jit_stack) pcre2_jit_stack_assign(out.match_context.get(), nullptr, out.jit_stack.get());
  pcre2_set_heap_limit(out.match_context.get(), kHeapLimitKib);
  if (match_limit != 0) pcre2_set_match_limit(out.match_context.get(), match_limit);
  return true;
}

// Where the search goes on after a match from `begin` to `end`: after an
// empty match one character further on, so that it neither repeats nor
// swallows the character after it.
std::size_t next_start(PCRE2_SPTR subject, std::size_t length, std::size_t start, std::size_t begin,
                       std::size_t end) {
  std::size_t next = end > begin ? end : end + (end < length ? utf8_length(subject[end]) : 1);
  if (next <= start) next = start + (start < length ? utf8_length(subject[start]) : 1);
  return next;
}

}  // namespace

void regex_give_up_after_for_tests(std::size_t matches) { give_up_after = matches; }

bool regex_find_all(std::string_view pattern_utf8, std::string subject_utf8, RegexMatches& out,
                    std::uint32_t match_limit) {
  out.subject.clear();
  out.offsets.clear();
  out.groups_per_match = 0;
  out.stopped_early = false;

  Compiled compiled;
  if (!compile(pattern_utf8, match_limit, PCRE2_JIT_COMPLETE, compiled)) return false;
  pcre2_code* code = compiled.code.get();
  pcre2_match_data* match_data = compiled.match_data.get();
  pcre2_match_context* match_context = compiled.match_context.get();
  const std::size_t groups = compiled.groups;

  out.subject = std::move(subject_utf8);
  out.groups_per_match = groups;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(out.subject.data());
  const std::size_t length = out.subject.size();

  std::size_t start = 0;
  std::uint32_t options = 0;  // the first call checks the whole subject's UTF-8 once
  const std::size_t give_up = give_up_after;
  while (start <= length) {
    if (give_up != 0 && out.offsets.size() >= give_up * 2 * groups) {
      out.stopped_early = true;
      break;
    }
    const int rc = pcre2_match(code, subject, length, start, options, match_data, match_context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      if (options == 0 && is_utf_error(rc)) {
        out.subject.clear();
        out.groups_per_match = 0;
        return false;
      }
      // Match, depth, heap or stack limit: keep what was found before it.
      out.stopped_early = true;
      break;
    }
    options = PCRE2_NO_UTF_CHECK;

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
    const std::size_t set_pairs = rc == 0 ? groups : static_cast<std::size_t>(rc);
    for (std::size_t j = 0; j < groups; ++j) {
      if (j < set_pairs && ovector[2 * j] != PCRE2_UNSET) {
        out.offsets.push_back(static_cast<std::ptrdiff_t>(ovector[2 * j]));
        out.offsets.push_back(static_cast<std::ptrdiff_t>(ovector[2 * j + 1]));
      } else {
        out.offsets.push_back(-1);
        out.offsets.push_back(-1);
      }
    }

    start = next_start(subject, length, start, ovector[0], ovector[1]);
  }
  return true;
}

std::string_view RegexMatchView::group(std::size_t j) const {
  if (j >= groups_ || j >= set_pairs_) return {};
  const std::size_t begin = ovector_[2 * j];
  const std::size_t end = ovector_[2 * j + 1];
  if (begin == PCRE2_UNSET || end < begin || end > subject_.size()) return {};
  return subject_.substr(begin, end - begin);
}

bool regex_for_each_match(std::string_view pattern_utf8, const std::function<bool(std::string&)>& next_piece,
                          const std::function<void(const RegexMatchView&)>& on_match, bool& stopped_early,
                          std::uint32_t match_limit) {
  stopped_early = false;
  Compiled compiled;
  if (!compile(pattern_utf8, match_limit, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD, compiled))
    return false;
  pcre2_code* code = compiled.code.get();
  pcre2_match_data* match_data = compiled.match_data.get();
  pcre2_match_context* match_context = compiled.match_context.get();
  const std::size_t groups = compiled.groups;
  // Characters before the search's start that a lookbehind or \b may look
  // at; they stay in the buffer when the text before them goes.
  std::uint32_t lookbehind = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  const std::size_t context_bytes = 4 * (static_cast<std::size_t>(lookbehind) + 1);

  const std::size_t give_up = give_up_after;
  std::size_t matches = 0;
  std::string buffer;
  bool more = next_piece(buffer);
  bool checked = false;  // the buffer's UTF-8 has been checked since the last piece came
  std::size_t start = 0;
  // Drops the text before `keep_from` (moved back to hold the context and to
  // a character's start) and appends the next piece.
  const auto advance = [&](std::size_t keep_from) {
    std::size_t cut = keep_from > context_bytes ? keep_from - context_bytes : 0;
    while (cut > 0 && (static_cast<unsigned char>(buffer[cut]) & 0xC0) == 0x80) --cut;
    buffer.erase(0, cut);
    start -= cut;
    more = next_piece(buffer);
    checked = false;
  };
  while (true) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(buffer.data());
    const std::size_t length = buffer.size();
    if (start > length) break;
    if (give_up != 0 && matches >= give_up) {
      stopped_early = true;
      break;
    }
    std::uint32_t options = more ? PCRE2_PARTIAL_HARD : 0;
    if (checked) options |= PCRE2_NO_UTF_CHECK;
    const int rc = pcre2_match(code, subject, length, start, options, match_data, match_context);
    if (!checked && is_utf_error(rc)) return false;
    checked = true;
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (!more) break;
      start = length;
      advance(length);
      continue;
    }
    if (rc == PCRE2_ERROR_PARTIAL) {
      // The match may go on in the next piece: it starts again from there.
      const std::size_t partial = pcre2_get_ovector_pointer(match_data)[0];
      start = partial;
      advance(partial);
      continue;
    }
    if (rc < 0) {
      stopped_early = true;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
    if (more && ovector[1] == length && ovector[0] == ovector[1]) {
      // An empty match at the piece's end: more text may make it longer.
      advance(start);
      continue;
    }
    const std::size_t set_pairs = rc == 0 ? groups : static_cast<std::size_t>(rc);
    on_match(RegexMatchView(buffer, ovector, groups, set_pairs));
    ++matches;
    start = next_start(subject, length, start, ovector[0], ovector[1]);
  }
  return true;
}

}  // namespace korvani::platform
