#pragma once
// The strict JSON reader, with the error texts and positions of a serde-style reader
// ("<what> at line L column C"). One tokenizer reads white space, literals, numbers and
// strings; the tree reader builds values on it, and readers that walk a large text
// themselves (the store files) read their own structure through the same tokenizer.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/error.hpp"
#include "support/json_value.hpp"

namespace corvane::json {

struct ParseOptions {
  // Nesting limit: a value nested deeper than this is refused ("recursion limit exceeded").
  int max_depth = 128;
  // A lone UTF-16 surrogate escape becomes U+FFFD instead of failing the whole text.
  bool replace_lone_surrogates = true;
  // A leading UTF-8 byte-order mark is skipped instead of refused.
  bool allow_bom = false;
  // The whole text is known to be valid UTF-8 (a store file, checked as it was read): the
  // raw runs of its strings are not checked for UTF-8 again. Its JSON still is, in full.
  bool valid_utf8 = false;
  // A number above the double range is no fault (the store files, where no field takes
  // one): in a tree it is kept as an infinity, and where a value is only checked and
  // passed over its numbers are read for their form alone, not evaluated.
  bool keep_out_of_range = false;

  // The text is a part of a CheckedText read again, so its JSON was checked already and a
  // string passed over is found by its quotes alone. Only CheckedText gives such options:
  // a text checked for UTF-8 alone can never take that shortcut.
  bool checked_json() const { return checked_json_; }

 private:
  friend class CheckedText;
  bool checked_json_ = false;
};

// A parsed text. Duplicate keys keep their last value; the keys that were given more
// than once are remembered per object, so record readers can refuse them.
class Doc {
 public:
  Doc() = default;
  Doc(Doc&&) = default;
  Doc& operator=(Doc&&) = default;
  ~Doc();
  Json root;
  bool duplicated(const Json& object, std::string_view key) const;
  void note_duplicate(const Json& object, std::string key);

 private:
  std::unordered_map<const void*, std::vector<std::string>> dups_;
};

// Reads a text token by token. The first failure is kept: the reading functions answer
// false and error() words it.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const ParseOptions& options) : s_(text), o_(options) {}

  const ParseOptions& options() const { return o_; }
  bool eof() const { return i_ >= s_.size(); }
  // Where the next character lies in the text.
  std::size_t offset() const { return i_; }
  std::size_t remaining() const { return s_.size() - i_; }
  // The text from `start` to the next character.
  std::string_view taken_since(std::size_t start) const { return s_.substr(start, i_ - start); }
  // The next character (not at the end).
  char peek() const { return s_[i_]; }
  void bump() { ++i_; }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // Takes the character c when it is next.
  bool take(char c) {
    if (eof() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Reads on from `at`, an offset taken before, the fault forgotten: a value refused in its
  // plain form is read once more to word the fault.
  void seek(std::size_t at) {
    i_ = at;
    err_.clear();
  }
  // Skips a leading UTF-8 byte-order mark.
  void skip_bom() {
    if (s_.substr(i_, 3) == "\xEF\xBB\xBF") i_ += 3;
  }

  // A literal (null, true, false) starting at the next character, which is its first.
  bool literal(std::string_view word, Json value, Json& out);
  // A number starting at the next character ("-" or a digit). One below the smallest
  // subnormal reads as zero with its sign; one above the largest double is refused
  // ("number out of range") unless the options keep it.
  bool number(Json& out);
  // The same number's form only, its value not read.
  struct NumberForm {
    std::size_t start = 0;
    bool negative = false;
    bool is_float = false;  // a fraction or an exponent
  };
  bool number_form(NumberForm& form);
  // A string; the opening quote is already taken.
  bool string(std::string& out);
  // A string checked as string() checks it, its text not kept; the opening quote is taken.
  bool skip_string();

  // Failures at the next, not yet taken, character and right after the taken ones.
  bool fail_next(std::string_view what) { return failed(at(std::min(s_.size(), i_ + 1), what)); }
  bool fail_here(std::string_view what) { return failed(at(i_, what)); }
  const std::string& error() const { return err_; }

 private:
  std::string at(std::size_t index, std::string_view what) const;
  bool failed(std::string e) {
    err_ = std::move(e);
    return false;
  }
  bool hex4(unsigned& out);
  template <class Text>
  bool scan_string(Text& text);
  // Whether the text's UTF-8 is known to be valid.
  bool utf8_known() const { return o_.valid_utf8 || o_.checked_json(); }
  // string() for a text of known UTF-8; false (nothing taken) where scan_string must read it.
  bool checked_string(std::string& out);
  // The length of the rest of the current string as written, up to its closing quote.
  std::size_t written_length() const;

  std::string_view s_;
  const ParseOptions& o_;
  std::size_t i_ = 0;
  std::string err_;
  // A string with escapes is decoded here first and then taken over at its exact length.
  std::string scratch_;
};

// One value of a checked text: its own text, and how many containers enclose it.
struct TextValue {
  std::string_view text;
  int depth = 0;
  int object = -1;  // where an indexed object's members are kept (CheckedText)
};

// A text checked once exactly as parse() checks it (the same faults, in the same words),
// whose outer objects are indexed by key instead of being built into a tree: a large value
// is then read straight from its text by the reader that wants it, once.
class CheckedText {
 public:
  // Indexes the objects reached from the root through members of objects, down to
  // `levels` of them (1: the root's members only).
  static Result<CheckedText> check(std::string_view text, int levels, const ParseOptions& options = {});

  const TextValue& root() const { return root_; }
  bool is_object(const TextValue& v) const { return v.object >= 0; }
  // A member of an indexed object, or null: the value given last for the key, as the tree
  // keeps it.
  const TextValue* member(const TextValue& object, std::string_view key) const;
  // The value as a document of its own (what the tree would hold there).
  Result<Doc> tree(const TextValue& v) const;
  // Options for reading a value of this text again: its JSON is known to be sound. For
  // this text's own values only.
  const ParseOptions& reread_options() const { return reread_; }

 private:
  friend class TextIndexer;
  struct Key {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  using Members = std::unordered_map<std::string, TextValue, Key, std::equal_to<>>;
  ParseOptions options_;
  ParseOptions reread_;
  TextValue root_;
  std::vector<Members> objects_;
};

// Parse errors read "<what> at line L column C", as serde_json words them.
Result<Doc> parse(std::string_view text, const ParseOptions& options = {});

// The next value of a text being walked, as a document of its own: white space before
// it is skipped, the tokenizer stops right after it. `outer_levels` containers enclose
// it, which count against the nesting limit.
Result<Doc> parse_value(Tokenizer& tokens, int outer_levels);
// The next value checked exactly as parse_value reads it, without building it: a value
// that is passed over costs no memory. False on a fault, which tokens.error() words.
bool skip_value(Tokenizer& tokens, int outer_levels);

}  // namespace corvane::json
