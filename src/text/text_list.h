#pragma once
// A list of texts kept one after another in one string, each found by where
// it ends. A catalog's check list holds hundreds of thousands of short texts;
// as a string object each, they cost several times their bytes (the object,
// its heap block, the block's bookkeeping), and a list of that size would
// then take more memory than the page it was read from.
//
// A list may also view its texts in place in a text held elsewhere (the
// check list's items are lines of the cache text): it then holds that text
// along with the others and no bytes of its own.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvani {

class TextList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const TextList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    std::string_view operator[](difference_type n) const {
      return (*list_)[i_ + static_cast<std::size_t>(n)];
    }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      i_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator operator+(difference_type n) const { return {list_, i_ + static_cast<std::size_t>(n)}; }
    difference_type operator-(const const_iterator& other) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(other.i_);
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }
    bool operator<(const const_iterator& other) const { return i_ < other.i_; }

   private:
    const TextList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) push_back(text);
  }
  // Lists made the plain way (tests, small tables) come in as they are.
  TextList(const std::vector<Text>& texts) {  // NOLINT(google-explicit-constructor)
    for (const Text& text : texts) push_back(text);
  }

  // An empty list whose texts will be views into `text`.
  static TextList viewing(std::shared_ptr<const Text> text) {
    TextList list;
    list.shared_ = std::move(text);
    return list;
  }
  // Adds the text at `begin`, `size` bytes long, of the viewed text.
  void push_view(std::size_t begin, std::size_t size) { spans_.push_back({begin, size}); }
  // The text this list views in, null when it holds its own.
  const std::shared_ptr<const Text>& viewed_text() const { return shared_; }

  void reserve(std::size_t texts, std::size_t bytes) {
    spans_.reserve(texts);
    if (!shared_) own_.reserve(bytes);
  }
  void push_back(std::string_view text) {
    if (shared_) hold_own_texts();
    spans_.push_back({own_.size(), text.size()});
    own_.append(text);
  }
  void clear() {
    shared_.reset();
    own_.clear();
    spans_.clear();
  }

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::string_view bytes = shared_ ? std::string_view(*shared_) : std::string_view(own_);
    return bytes.substr(spans_[i].begin, spans_[i].size);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const TextList& a, const TextList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  friend bool operator==(const TextList& a, const std::vector<Text>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  struct Span {
    std::size_t begin;
    std::size_t size;
  };
  // A list that views another text and is then given one of its own: the
  // texts so far become its own first.
  void hold_own_texts() {
    Text own;
    for (const Span& span : spans_) own.append(*shared_, span.begin, span.size);
    std::size_t at = 0;
    for (Span& span : spans_) {
      span.begin = at;
      at += span.size;
    }
    own_ = std::move(own);
    shared_.reset();
  }

  std::shared_ptr<const Text> shared_;  // the viewed text, when the texts are views
  Text own_;                            // the list's own texts, one after another
  std::vector<Span> spans_;
};

}  // namespace korvani
