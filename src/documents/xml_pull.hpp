#pragma once
// A pull reader for XML parts read as they inflate: one event at a time and never a
// tree, so memory follows what the caller keeps rather than the markup. It reads a part
// as pugixml does with its default options, but for character data: the text between
// two tags is one text, its pieces (plain text, CDATA sections) joined across the
// comments and processing instructions among them, and white space alone is kept only
// as an element's whole content. Escapes and line ends as pugixml decodes them; the
// document type is skipped. UTF-16, UTF-32 and Latin-1 parts are read as UTF-8, and a
// part that declares another encoding is decoded through iconv as it is read (one that
// iconv does not know is refused).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace corvane::documents::xml {

// Fills up to `n` bytes and says how many; 0 at the end of the part.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t n)>;

// Deeper nesting than this is no real part; the names of the open elements are what
// the reader holds besides the current text.
inline constexpr std::size_t kMaxXmlDepth = 1000;

class PullReader {
 public:
  enum class Event { Start, End, Text, Done };
  // How the part's bytes are read: as UTF-8 (also a part that declares US-ASCII, or
  // UTF-16 or UTF-32 over bytes that are neither), as UTF-16 or UTF-32 (a byte-order
  // mark, or "<" in that form), as Latin-1, or through iconv from what the declaration
  // names.
  enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, Latin1, Iconv };
  // Decided by the first bytes of a part; `charset` gets the declared name for Iconv.
  static Encoding detect_encoding(std::string_view head, std::string& charset);

  // `part` names the part in error messages ("{part} danneggiato: ..."); the source is
  // read and decoded `chunk` bytes at a time.
  PullReader(ByteSource source, std::string part, std::size_t chunk = std::size_t{64} << 10,
             std::size_t max_depth = kMaxXmlDepth);

  // From now on white space alone is a text wherever it lies, as a reader that gives
  // every character of the part (ODF paragraphs count it between their children).
  void keep_blank_text() { keep_blank_ = true; }

  // The next event; an error for markup that is not well formed, for nesting past
  // `max_depth` or attribute counts no real part reaches, or for an encoding iconv
  // does not know. A self-closing element gives Start then End.
  Result<Event> next();

  // Open elements around the current event: after Start the new element counts, after
  // End the closed one no longer does; for Text, the depth of its parent.
  std::size_t depth() const { return open_.size(); }
  // Start and End: the element's name as written, prefix included. Like the attribute
  // views below, valid until the next call of next().
  std::string_view name() const { return name_; }
  // Start: the first attribute of exactly that name.
  std::optional<std::string_view> attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes_)
      if (n.size() == name.size() && std::char_traits<char>::compare(n.data(), name.data(), n.size()) == 0) return v;
    return std::nullopt;
  }
  // Start: every attribute, in document order.
  const std::vector<std::pair<std::string_view, std::string_view>>& attributes() const { return attributes_; }
  // Start: the first attribute whose name without its prefix is `local`.
  std::optional<std::string_view> attribute_local(std::string_view local) const;
  // Text: the character data, escapes and line ends decoded, CDATA as written; an
  // escape of NUL ends the piece it is in (as pugixml's value ends there).
  const std::string& text() const { return text_; }

 private:
  Result<void> read_source(std::size_t want);
  Result<void> read_into_buffer(std::size_t want);
  Result<bool> fill();
  // The byte `ahead` of the read position, decoding more of the part when it is not
  // there yet; -1 past the end.
  int peek(std::size_t ahead = 0) {
    return at_ + ahead < buf_.size() ? static_cast<unsigned char>(buf_[at_ + ahead]) : peek_more(ahead);
  }
  int peek_more(std::size_t ahead);
  void skip(std::size_t n = 1) { at_ += n; }
  std::unexpected<Error> damaged(std::string_view why) const;
  Result<void> read_name(std::string& out);
  Result<void> skip_until(std::string_view end);
  Result<void> skip_doctype();
  // The steps of next() for the common markup: inline (next() alone calls them).
  inline Result<Event> start_tag();
  inline bool plain_start_tag(std::string_view& name, bool& closed);
  Result<void> start_tag_decoded(bool& closed);
  inline Result<Event> end_tag();
  Result<void> attribute_value(char quote, std::string& out);
  bool at(std::string_view s);
  void skip_text_outside();
  inline Result<bool> text_run();
  inline void text_piece(bool& blank);
  Result<void> cdata_piece();
  void escape(std::string& out);
  Result<void> decode_iconv(std::size_t end);

  struct IconvClose {
    void operator()(void* cd) const;
  };

  ByteSource source_;
  std::string part_;
  std::size_t chunk_;
  std::size_t max_depth_;
  // Bytes from the source not yet decoded, from raw_at_ on.
  std::string raw_;
  std::size_t raw_at_ = 0;
  std::vector<char> scratch_;
  bool source_done_ = false;
  // Decoded UTF-8 input and the read position in it.
  std::string buf_;
  std::size_t at_ = 0;
  bool eof_ = false;
  std::optional<Error> read_error_;
  bool started_ = false;
  Encoding encoding_ = Encoding::Utf8;
  std::unique_ptr<void, IconvClose> iconv_;
  // An escape wrote a NUL into the current piece.
  bool nul_ = false;
  bool keep_blank_ = false;

  // Names of the open elements, back to back; for each, where its name starts and
  // whether it already has a child node (an element or a kept text).
  std::string names_blob_;
  struct Open {
    std::size_t name_at;
    bool has_child;
  };
  std::vector<Open> open_;
  bool had_root_ = false;
  bool close_pending_ = false;

  // Of an element still open, or of the one closed by the last End: the part of
  // names_blob_ it leaves stays until the next event.
  std::string_view name_;
  std::size_t trim_names_ = std::string::npos;
  // The current start tag's attributes: in the buffer where it holds them as written,
  // else in `decoded_` (its first decoded_count_; the others keep their storage for the
  // tags that follow).
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  std::vector<std::pair<std::string, std::string>> decoded_;
  std::size_t decoded_count_ = 0;
  std::string decoded_name_;
  std::string text_;
};

// An unsigned attribute as the workbooks' tree readers read it: leading white space, a sign
// (a negative value is 0), "0x" for hexadecimal, digits up to the first other character;
// past `max`, `max`.
std::uint64_t as_unsigned(std::string_view v, std::uint64_t max);
// The attribute `name` read so, or `absent`.
std::uint64_t attr_unsigned(const PullReader& x, std::string_view name, std::uint64_t max, std::uint64_t absent);

}  // namespace corvane::documents::xml
