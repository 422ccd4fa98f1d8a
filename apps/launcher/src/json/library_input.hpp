#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <string_view>

#include "json/syntax.hpp"

namespace wickerloom::json {

// The text as the JSON library's lexer reads it. A value the reader has checked itself can be
// hidden behind `null`, so the library never converts, decodes or even sees what no record asked
// for.
class LibraryInput {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator(LibraryInput* input, std::size_t at) : input_(input), at_(at) {}

    reference operator*() const {
      return at_ == input_->hidden_.begin ? kStandIn[stand_in_] : input_->text_[at_];
    }
    Iterator& operator++() {
      if (at_ != input_->hidden_.begin) {
        ++at_;
        ++input_->taken_;
      } else if (++stand_in_ == kStandIn.size()) {
        at_ = input_->reveal();
        stand_in_ = 0;
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.at_ == b.at_ && a.stand_in_ == b.stand_in_;
    }

   private:
    LibraryInput* input_;
    std::size_t at_;
    std::size_t stand_in_ = 0;  // how much of the stand-in has been read
  };

  explicit LibraryInput(std::string_view text) : text_(text) {}

  [[nodiscard]] Iterator begin() { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() { return Iterator(this, text_.size()); }

  // Bytes of the text the lexer has taken, hidden ones included.
  [[nodiscard]] std::size_t taken() const { return taken_; }

  // The lexer, which has not reached `span` yet, reads `null` in its place.
  void hide(Span span) { hidden_ = span; }

  // Where in the text lies a position the library counted in what it read.
  [[nodiscard]] std::size_t in_text(std::size_t counted) const {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(counted) + shift_);
  }

 private:
  static constexpr std::string_view kStandIn = "null";
  static constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

  // The stand-in has been read: the lexer goes on after the hidden value.
  std::size_t reveal() {
    shift_ += static_cast<std::ptrdiff_t>(hidden_.end - hidden_.begin) -
              static_cast<std::ptrdiff_t>(kStandIn.size());
    taken_ = hidden_.end;
    hidden_ = Span{kNowhere, kNowhere};
    return taken_;
  }

  std::string_view text_;
  std::size_t taken_ = 0;
  Span hidden_{kNowhere, kNowhere};
  std::ptrdiff_t shift_ = 0;  // text the library skipped, less the stand-ins it read instead
};

}  // namespace wickerloom::json
