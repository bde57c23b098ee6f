#pragma once
// A text that several holders read at once and nobody changes: it is held
// once, however many hold it, and goes when the last of them lets it go.
// The catalog's cache text is read by the program (as catalog_text), by the
// work table, whose rows lie in its records, and by the check list, whose
// items are lines of it; a catalog of tens of megabytes would otherwise be
// held three times over. Giving a holder a new text never changes what the
// others see.
#include <cstddef>
#include <memory>
#include <string_view>

#include "text/text.h"

namespace korvani {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(Text text) { *this = std::move(text); }
  explicit SharedText(std::shared_ptr<const Text> text) : text_(std::move(text)) {}

  SharedText& operator=(Text text) {
    if (text.empty()) {
      text_.reset();
    } else {
      text_ = std::make_shared<const Text>(std::move(text));
    }
    return *this;
  }

  const Text& str() const { return text_ ? *text_ : empty_text(); }
  operator const Text&() const { return str(); }       // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }  // NOLINT(google-explicit-constructor)
  // The held text itself, for a holder of its own (null when empty).
  const std::shared_ptr<const Text>& share() const { return text_; }

  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  std::size_t capacity() const { return str().capacity(); }
  std::size_t find(std::string_view what, std::size_t from = 0) const { return str().find(what, from); }
  std::size_t rfind(std::string_view what, std::size_t from = Text::npos) const {
    return str().rfind(what, from);
  }

  // Lets this holder's text go; the others keep theirs.
  void clear() { text_.reset(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }

 private:
  static const Text& empty_text() {
    static const Text empty;
    return empty;
  }

  std::shared_ptr<const Text> text_;
};

}  // namespace korvani
