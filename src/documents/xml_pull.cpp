#include "documents/xml_pull.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

namespace corvane::documents::xml {

namespace {

// The bytes whose start decides the encoding (an XML declaration fits in them).
constexpr std::size_t kDetectWindow = 64 << 10;
// No real part gives one element this many attributes.
constexpr std::size_t kMaxAttributes = 1000;
// Bytes handed to iconv at least at a time: more than any one character takes.
constexpr std::size_t kIconvWindow = 64;
// An attribute value's storage kept for the next tag at most.
constexpr std::size_t kKeptValue = 4096;

// What the scanners ask of a byte, one table lookup each: a name's first byte, a name's
// byte, white space, a byte that ends a run of plain text, or of an attribute value (a
// quote or a byte it decodes), or of one in double or single quotes with nothing to
// decode. The buffer holds no NUL (it ends the part) but the one std::string keeps past
// its end: the scanners stop there without a bound of their own.
enum : std::uint8_t {
  kNameStart = 1,
  kNameChar = 2,
  kSpace = 4,
  kTextStop = 8,
  kValueStop = 16,
  kPlainEndDouble = 32,
  kPlainEndSingle = 64
};
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80) k |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') k |= kNameChar;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
    const bool decoded = c == '&' || c == '\r' || c == '\n' || c == '\t';
    if (c == '<' || c == '&' || c == '\r' || c == 0) k |= kTextStop;
    if (decoded || c == '"' || c == '\'' || c == 0) k |= kValueStop;
    if (decoded || c == '"' || c == 0) k |= kPlainEndDouble;
    if (decoded || c == '\'' || c == 0) k |= kPlainEndSingle;
    t[std::size_t(c)] = k;
  }
  return t;
}();

// A byte of the buffer, or -1 past the end, against a class.
inline bool of_class(int c, std::uint8_t k) { return c >= 0 && (kClass[std::size_t(c)] & k); }
inline bool of_class(char c, std::uint8_t k) { return kClass[static_cast<unsigned char>(c)] & k; }
inline bool space(int c) { return of_class(c, kSpace); }
inline bool name_start(int c) { return of_class(c, kNameStart); }
inline bool name_char(int c) { return of_class(c, kNameChar); }

// A code point as UTF-8, values past U+10FFFF included, as the tree reader writes them.
void put_utf8(std::string& out, std::uint32_t ch) {
  if (ch < 0x80) {
    out += char(ch);
  } else if (ch < 0x800) {
    out += char(0xC0 | (ch >> 6));
    out += char(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += char(0xE0 | (ch >> 12));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  } else {
    out += char(std::uint8_t(0xF0 | (ch >> 18)));
    out += char(0x80 | ((ch >> 12) & 0x3F));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  }
}

bool ascii_ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (char(a[i] | 0x20) != lower[i] && a[i] != lower[i]) return false;
  return true;
}

bool ascii_istarts(std::string_view a, std::string_view lower) {
  return a.size() >= lower.size() && ascii_ieq(a.substr(0, lower.size()), lower);
}

// The encoding named in an XML declaration at the start of `data`, if any.
std::optional<std::string_view> declared_encoding(std::string_view data) {
  if (data.size() < 6 || data.substr(0, 5) != "<?xml" || !space(static_cast<unsigned char>(data[5])))
    return std::nullopt;
  for (std::size_t i = 6; i + 1 < data.size(); ++i) {
    if (data[i] == '?') return std::nullopt;
    if (data[i] != 'e' || data[i + 1] != 'n') continue;
    std::size_t at = i;
    if (data.substr(at, 8) != "encoding") return std::nullopt;
    at += 8;
    while (at < data.size() && space(static_cast<unsigned char>(data[at]))) ++at;
    if (at >= data.size() || data[at] != '=') return std::nullopt;
    ++at;
    while (at < data.size() && space(static_cast<unsigned char>(data[at]))) ++at;
    char quote = at < data.size() && data[at] == '"' ? '"' : '\'';
    if (at >= data.size() || data[at] != quote) return std::nullopt;
    std::size_t start = ++at;
    while (at < data.size() && name_char(static_cast<unsigned char>(data[at]))) ++at;
    if (at >= data.size() || data[at] != quote) return std::nullopt;
    return data.substr(start, at - start);
  }
  return std::nullopt;
}

}  // namespace

PullReader::Encoding PullReader::detect_encoding(std::string_view head, std::string& charset) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() < 4) return Encoding::Utf8;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return Encoding::Utf32Be;
  if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return Encoding::Utf32Le;
  if (b(0) == 0xFE && b(1) == 0xFF) return Encoding::Utf16Be;
  if (b(0) == 0xFF && b(1) == 0xFE) return Encoding::Utf16Le;
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return Encoding::Utf8;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == 0x3C) return Encoding::Utf32Be;
  if (b(0) == 0x3C && b(1) == 0 && b(2) == 0 && b(3) == 0) return Encoding::Utf32Le;
  if (b(0) == 0 && b(1) == 0x3C) return Encoding::Utf16Be;
  if (b(0) == 0x3C && b(1) == 0) return Encoding::Utf16Le;
  auto enc = declared_encoding(head);
  if (!enc) return Encoding::Utf8;
  if (ascii_ieq(*enc, "iso-8859-1") || ascii_ieq(*enc, "latin1")) return Encoding::Latin1;
  // Bytes that read "<?xml" one byte a character are no UTF-16 or UTF-32, whatever the
  // declaration says; ASCII is read as the UTF-8 it is part of.
  for (std::string_view own : {"utf-8", "utf8", "us-ascii", "ascii"})
    if (ascii_ieq(*enc, own)) return Encoding::Utf8;
  for (std::string_view wide : {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4",
                                "iso-10646-ucs", "unicode"})
    if (ascii_istarts(*enc, wide)) return Encoding::Utf8;
  charset = std::string(*enc);
  return Encoding::Iconv;
}

void PullReader::IconvClose::operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }

PullReader::PullReader(ByteSource source, std::string part, std::size_t chunk, std::size_t max_depth)
    : source_(std::move(source)), part_(std::move(part)), chunk_(std::max<std::size_t>(chunk, 1)),
      max_depth_(max_depth) {}

std::unexpected<Error> PullReader::damaged(std::string_view why) const {
  // A part that could not be read to its end is that failure, not damaged markup.
  if (read_error_) return fail(*read_error_);
  return fail(fmt::format("{} danneggiato: {}", part_, why));
}

// Reads from the source until `want` undecoded bytes wait, or the source ends.
Result<void> PullReader::read_source(std::size_t want) {
  if (raw_at_ > 0 && raw_at_ * 2 > raw_.size()) {
    raw_.erase(0, raw_at_);
    raw_at_ = 0;
  }
  while (!source_done_ && raw_.size() - raw_at_ < want) {
    const std::size_t need = want - (raw_.size() - raw_at_);
    if (scratch_.size() < need) scratch_.resize(need);
    auto n = source_(scratch_.data(), need);
    if (!n) return fail(n.error());
    if (*n == 0) source_done_ = true;
    raw_.append(scratch_.data(), *n);
  }
  return {};
}

// With nothing undecoded waiting, UTF-8 goes from the source straight to the end of the
// buffer, asked for as read_source asks for it (up to `want` bytes, a call at a time).
Result<void> PullReader::read_into_buffer(std::size_t want) {
  raw_.clear();
  raw_at_ = 0;
  const std::size_t before = buf_.size();
  std::optional<Error> failed;
  std::exception_ptr thrown;
  buf_.resize_and_overwrite(before + want, [&](char* data, std::size_t) {
    std::size_t got = 0;
    try {
      while (!source_done_ && got < want) {
        auto n = source_(data + before + got, want - got);
        if (!n) {
          failed = n.error();
          return before;
        }
        if (*n == 0) source_done_ = true;
        got += *n;
      }
    } catch (...) {
      thrown = std::current_exception();
      return before;
    }
    return before + got;
  });
  if (thrown) std::rethrow_exception(thrown);
  if (failed) return fail(std::move(*failed));
  return {};
}

// Decodes the next piece of the part and appends it to the buffer as UTF-8; false at
// the end of the part. A NUL ends the part, as it ends the text the tree reader sees.
Result<bool> PullReader::fill() {
  if (eof_) return false;
  if (at_ > chunk_ && at_ * 2 > buf_.size()) {
    buf_.erase(0, at_);
    at_ = 0;
  }
  const bool first = !started_;
  if (first) {
    // The first bytes decide the encoding.
    started_ = true;
    if (auto r = read_source(kDetectWindow); !r) return fail(r.error());
    std::string charset;
    encoding_ = detect_encoding(raw_, charset);
    if (encoding_ == Encoding::Iconv) {
      iconv_t cd = iconv_open("UTF-8", charset.c_str());
      if (cd == iconv_t(-1)) return fail(fmt::format("{}: codifica dei caratteri non supportata ({})", part_, charset));
      iconv_.reset(cd);
    }
  }
  const bool wide = encoding_ == Encoding::Utf32Le || encoding_ == Encoding::Utf32Be;
  const bool multi = wide || encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
  const std::size_t unit = wide ? 4 : multi ? 2 : 1;
  // At least a surrogate pair, or a character of any charset, so every piece makes progress.
  const std::size_t piece = std::max(chunk_, encoding_ == Encoding::Iconv ? kIconvWindow : 2 * unit);
  const std::size_t before = buf_.size();
  if (!first && encoding_ == Encoding::Utf8 && raw_at_ == raw_.size()) {
    if (auto r = read_into_buffer(piece); !r) return fail(r.error());
  } else if (!first) {
    if (auto r = read_source(piece); !r) return fail(r.error());
  }
  const std::size_t waiting = raw_.size() - raw_at_;
  const std::size_t end = raw_at_ + std::min(waiting, piece);
  if (encoding_ == Encoding::Iconv) {
    if (auto r = decode_iconv(end); !r) return fail(r.error());
  } else if (!multi) {
    if (encoding_ == Encoding::Utf8) {
      buf_.append(raw_, raw_at_, end - raw_at_);
    } else {
      for (std::size_t i = raw_at_; i < end; ++i) put_utf8(buf_, static_cast<unsigned char>(raw_[i]));
    }
    raw_at_ = end;
  } else {
    const bool big = encoding_ == Encoding::Utf16Be || encoding_ == Encoding::Utf32Be;
    auto unit_at = [&](std::size_t i) -> std::uint32_t {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < unit; ++k)
        v = v << 8 | static_cast<unsigned char>(raw_[i + (big ? k : unit - 1 - k)]);
      return v;
    };
    // Whether the input goes on past `end`: a pair cut there is finished later.
    const bool more = !source_done_ || end < raw_.size();
    std::size_t i = raw_at_;
    while (i + unit <= end) {
      std::uint32_t lead = unit_at(i);
      if (wide || lead < 0xD800 || lead >= 0xE000) {
        put_utf8(buf_, lead);
        i += unit;
      } else if (lead < 0xDC00) {
        if (i + 2 * unit > end) {
          if (more) break;
          i += unit;  // a lead surrogate that ends the part is dropped
          continue;
        }
        std::uint32_t next = unit_at(i + unit);
        if (next >= 0xDC00 && next < 0xE000) {
          put_utf8(buf_, 0x10000 + ((lead & 0x3FF) << 10) + (next & 0x3FF));
          i += 2 * unit;
        } else {
          i += unit;  // a lone lead surrogate is dropped
        }
      } else {
        i += unit;  // so is a lone trail surrogate
      }
    }
    raw_at_ = i;
  }
  // A byte-order mark at the start is no content.
  if (first && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) buf_.erase(0, 3);
  if (auto nul = buf_.find('\0', std::min(before, buf_.size())); nul != std::string::npos) {
    buf_.resize(nul);
    eof_ = true;
  }
  // The end: nothing more to read, and too little left to decode (half a unit).
  if (source_done_ && raw_.size() - raw_at_ < unit) eof_ = true;
  return buf_.size() > before || !eof_;
}

// Converts raw_ from raw_at_ up to `end` (further when a character is cut there and
// nothing else came out) and appends it to the buffer. A byte the charset has no
// character for, and a character the part ends inside, become U+FFFD.
Result<void> PullReader::decode_iconv(std::size_t end) {
  const std::size_t before = buf_.size();
  std::size_t from = raw_at_;
  for (;;) {
    char* in = raw_.data() + raw_at_;
    std::size_t in_left = end - raw_at_, room = 4 * in_left + 16;
    while (in_left > 0) {
      const std::size_t out_at = buf_.size();
      buf_.resize(out_at + room);
      char* out = buf_.data() + out_at;
      std::size_t out_left = room;
      const std::size_t r = iconv(static_cast<iconv_t>(iconv_.get()), &in, &in_left, &out, &out_left);
      const int err = errno;
      buf_.resize(std::size_t(out - buf_.data()));
      if (r != std::size_t(-1)) continue;
      if (err == E2BIG) {
        // One character may need more than a few bytes a byte.
        if (out_left == room) room *= 2;
        continue;
      }
      if (err == EILSEQ) {
        buf_ += "\xEF\xBF\xBD";
        ++in;
        --in_left;
        continue;
      }
      break;  // EINVAL: a character cut at `end`
    }
    raw_at_ = std::size_t(in - raw_.data());
    if (in_left == 0 || buf_.size() > before || raw_at_ > from) return {};
    // Nothing came out of a window that ends inside a character: widen it, or at the
    // end of the part give up on that character.
    if (end < raw_.size()) {
      end = raw_.size();
      continue;
    }
    if (source_done_) {
      buf_ += "\xEF\xBF\xBD";
      raw_at_ = raw_.size();
      return {};
    }
    if (auto r = read_source(raw_.size() - raw_at_ + chunk_); !r) return r;
    end = raw_.size();
    from = raw_at_;
  }
}

int PullReader::peek_more(std::size_t ahead) {
  while (at_ + ahead >= buf_.size()) {
    auto more = fill();
    if (!more) {
      read_error_ = more.error();
      eof_ = true;
      return -1;
    }
    if (!*more) {
      if (at_ + ahead >= buf_.size()) return -1;
      break;
    }
  }
  return static_cast<unsigned char>(buf_[at_ + ahead]);
}

std::optional<std::string_view> PullReader::attribute_local(std::string_view local) const {
  for (const auto& [n, v] : attributes_) {
    auto colon = n.rfind(':');
    if ((colon == std::string::npos ? n : n.substr(colon + 1)) == local) return v;
  }
  return std::nullopt;
}

Result<void> PullReader::read_name(std::string& out) {
  if (!name_start(peek())) {
    out.clear();
    return damaged("nome di elemento o attributo non valido");
  }
  // What the buffer holds of the name at once, then byte by byte past its end.
  std::size_t end = at_ + 1;
  while (of_class(buf_[end], kNameChar)) ++end;
  out.assign(buf_, at_, end - at_);
  at_ = end;
  while (name_char(peek())) {
    out += char(peek());
    skip();
  }
  return {};
}

Result<void> PullReader::skip_until(std::string_view end) {
  for (;;) {
    int c = peek();
    if (c < 0) return damaged("commento, sezione o istruzione non chiusi");
    bool match = true;
    for (std::size_t k = 0; k < end.size() && match; ++k) match = peek(k) == static_cast<unsigned char>(end[k]);
    if (match) {
      skip(end.size());
      return {};
    }
    skip();
  }
}

// <!DOCTYPE ...> after its keyword: declarations "<!X ... >" nest, quoted texts,
// comments and processing instructions are skipped whole, "<![ ... ]]>" sections are
// ignored; any other "<" is refused.
Result<void> PullReader::skip_doctype() {
  std::size_t depth = 0;
  auto unclosed = [&] { return damaged("dichiarazione del tipo di documento non chiusa"); };
  for (;;) {
    int c = peek();
    if (c < 0) return unclosed();
    if (c == '<' && peek(1) == '!' && peek(2) != '-') {
      if (peek(2) == '[') {
        skip(3);
        for (std::size_t nested = 0;;) {
          if (peek() < 0) return unclosed();
          if (at("<![")) {
            skip(3);
            ++nested;
          } else if (at("]]>")) {
            skip(3);
            if (nested == 0) break;
            --nested;
          } else {
            skip();
          }
        }
      } else {
        skip(2);
        ++depth;
      }
    } else if (c == '"' || c == '\'') {
      skip();
      while (peek() >= 0 && peek() != c) skip();
      if (peek() < 0) return unclosed();
      skip();
    } else if (at("<?")) {
      skip(2);
      if (auto r = skip_until("?>"); !r) return r;
    } else if (at("<!--")) {
      skip(4);
      if (auto r = skip_until("-->"); !r) return r;
    } else if (c == '<') {
      return damaged("dichiarazione del tipo di documento non valida");
    } else if (c == '>') {
      skip();
      if (depth == 0) return {};
      --depth;
    } else {
      skip();
    }
  }
}

// After "&": a known escape decoded into `out`, or the characters read so far kept as
// written; the character that ended a failed escape is read again by the caller.
void PullReader::escape(std::string& out) {
  std::string raw = "&";
  auto take = [&] {
    raw += char(peek());
    skip();
  };
  auto word = [&](std::string_view rest, char value) {
    for (char w : rest) {
      if (peek() != static_cast<unsigned char>(w)) {
        out += raw;
        return;
      }
      take();
    }
    out += value;
  };
  int c = peek();
  if (c == '#') {
    take();
    const bool hex = peek() == 'x';
    if (hex) take();
    if (peek() == ';') {
      out += raw;
      return;
    }
    std::uint32_t ucs = 0;
    for (;;) {
      int d = peek();
      if (d >= '0' && d <= '9') ucs = ucs * (hex ? 16 : 10) + std::uint32_t(d - '0');
      else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f') ucs = ucs * 16 + std::uint32_t((d | 0x20) - 'a' + 10);
      else if (d == ';') break;
      else {
        out += raw;
        return;
      }
      take();
    }
    skip();  // ";"
    if (ucs == 0) nul_ = true;
    put_utf8(out, ucs);
    return;
  }
  if (c == 'a') {
    take();
    if (peek() == 'm') {
      take();
      return word("p;", '&');
    }
    if (peek() == 'p') {
      take();
      return word("os;", '\'');
    }
    out += raw;
    return;
  }
  if (c == 'g') {
    take();
    return word("t;", '>');
  }
  if (c == 'l') {
    take();
    return word("t;", '<');
  }
  if (c == 'q') {
    take();
    return word("uot;", '"');
  }
  out += raw;
}

Result<void> PullReader::attribute_value(char quote, std::string& out) {
  out.clear();
  for (;;) {
    // The run of plain bytes the buffer holds, at once.
    std::size_t end = at_;
    while (!of_class(buf_[end], kValueStop)) ++end;
    out.append(buf_, at_, end - at_);
    at_ = end;
    int c = peek();
    if (c < 0) return damaged("valore di attributo non chiuso");
    skip();
    if (c == quote) {
      // The tree reader's value ends at a NUL written by an escape.
      if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
      return {};
    }
    if (c == '\r') {
      out += ' ';
      if (peek() == '\n') skip();
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c == '&') {
      escape(out);
    } else {
      out += char(c);
    }
  }
}

bool PullReader::at(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k)
    if (peek(k) != static_cast<unsigned char>(s[k])) return false;
  return true;
}

// Outside the root element text is no node: skipped fast.
void PullReader::skip_text_outside() {
  for (int c = peek(); c >= 0 && c != '<'; c = peek()) skip();
}

// Plain text up to the next markup, appended; `blank` goes false at a character that
// is not white space as written (an escape is not).
[[gnu::always_inline]] void PullReader::text_piece(bool& blank) {
  const std::size_t start = text_.size();
  nul_ = false;
  for (;;) {
    // The common run of plain characters, straight from the buffer.
    std::size_t end = at_;
    if (blank)
      while (!of_class(buf_[end], kTextStop)) {
        if (!of_class(buf_[end], kSpace)) {
          blank = false;
          break;
        }
        ++end;
      }
    while (!of_class(buf_[end], kTextStop)) ++end;
    text_.append(buf_, at_, end - at_);
    at_ = end;
    int c = peek();
    if (c < 0 || c == '<') break;
    if (!space(c)) blank = false;
    skip();
    if (c == '\r') {
      text_ += '\n';
      if (peek() == '\n') skip();
    } else if (c == '&') {
      escape(text_);
    } else {
      text_ += char(c);
    }
  }
  // pugixml's value ends at a NUL written by an escape.
  if (nul_)
    if (auto nul = text_.find('\0', start); nul != std::string::npos) text_.resize(nul);
}

// After "<![CDATA[": the section's text, appended.
Result<void> PullReader::cdata_piece() {
  for (;;) {
    int c = peek();
    if (c < 0) return damaged("sezione CDATA non chiusa");
    if (c == ']' && peek(1) == ']' && peek(2) == '>') {
      skip(3);
      return {};
    }
    skip();
    if (c == '\r') {
      text_ += '\n';
      if (peek() == '\n') skip();
    } else {
      text_ += char(c);
    }
  }
}

// Inside an element, the character data up to the next tag: text and CDATA sections
// joined, comments and processing instructions among them skipped. True when it is
// kept (see the header).
[[gnu::always_inline]] Result<bool> PullReader::text_run() {
  text_.clear();
  bool blank = true;
  for (;;) {
    int c = peek(0);
    if (c < 0) break;
    if (c != '<') {
      text_piece(blank);
      continue;
    }
    int d = peek(1);
    if (d == '/') break;
    if (d == '!' && peek(2) == '-' && peek(3) == '-') {
      skip(4);
      if (auto r = skip_until("-->"); !r) return fail(r.error());
    } else if (d == '!' && at("<![CDATA[")) {
      skip(9);
      if (auto r = cdata_piece(); !r) return fail(r.error());
      blank = false;
    } else if (d == '?') {
      skip(2);
      if (!name_start(peek())) return damaged("istruzione di elaborazione non valida");
      if (auto r = skip_until("?>"); !r) return fail(r.error());
    } else {
      break;
    }
  }
  if (blank && !(keep_blank_ && !text_.empty()) && (peek(0) != '<' || peek(1) != '/' || open_.back().has_child))
    return false;
  open_.back().has_child = true;
  return true;
}

// After "<": a start tag the buffer holds whole, with no escape, line end or tab in its
// values (nothing to decode), read where it lies; false, with nothing read, for any
// other, which start_tag reads byte by byte.
[[gnu::always_inline]] bool PullReader::plain_start_tag(std::string_view& name, bool& closed) {
  const char* b = buf_.data();
  std::size_t p = at_;
  if (!of_class(b[p], kNameStart)) return false;
  for (++p; of_class(b[p], kNameChar);) ++p;
  name = std::string_view(b + at_, p - at_);
  attributes_.clear();
  for (;;) {
    while (of_class(b[p], kSpace)) ++p;
    const char c = b[p];
    if (of_class(c, kNameStart)) {
      if (attributes_.size() >= kMaxAttributes) return false;
      const std::size_t name_at = p;
      for (++p; of_class(b[p], kNameChar);) ++p;
      const std::size_t name_end = p;
      while (of_class(b[p], kSpace)) ++p;
      if (b[p] != '=') return false;
      for (++p; of_class(b[p], kSpace);) ++p;
      if (b[p] != '"' && b[p] != '\'') return false;
      const char quote = b[p++];
      const std::uint8_t end = quote == '"' ? kPlainEndDouble : kPlainEndSingle;
      const std::size_t value_at = p;
      while (!of_class(b[p], end)) ++p;
      if (b[p] != quote) return false;
      attributes_.emplace_back(std::string_view(b + name_at, name_end - name_at), std::string_view(b + value_at, p - value_at));
      ++p;
      if (of_class(b[p], kNameStart)) return false;
    } else if (c == '/') {
      if (b[p + 1] != '>') return false;
      at_ = p + 2;
      closed = true;
      return true;
    } else if (c == '>') {
      at_ = p + 1;
      closed = false;
      return true;
    } else {
      return false;
    }
  }
}

[[gnu::always_inline]] Result<PullReader::Event> PullReader::start_tag() {
  // The last tag's decoded values give back what a long one took, as a new list would.
  for (std::size_t i = 0; i < decoded_count_; ++i)
    if (decoded_[i].second.capacity() > kKeptValue) std::string().swap(decoded_[i].second);
  decoded_count_ = 0;
  std::string_view name;
  bool closed = false;
  if (!plain_start_tag(name, closed)) {
    if (auto r = start_tag_decoded(closed); !r) return fail(r.error());
    name = decoded_name_;
  }
  if (open_.size() >= max_depth_) return damaged("elementi annidati troppo in profondità");
  if (!open_.empty()) open_.back().has_child = true;
  else had_root_ = true;
  const std::size_t at = names_blob_.size();
  open_.push_back({at, false});
  names_blob_ += name;
  name_ = std::string_view(names_blob_.data() + at, name.size());
  close_pending_ = closed;
  return Event::Start;
}

Result<void> PullReader::start_tag_decoded(bool& closed) {
  attributes_.clear();
  if (auto r = read_name(decoded_name_); !r) return fail(r.error());
  for (;;) {
    while (space(peek())) skip();
    int c = peek();
    if (name_start(c)) {
      if (decoded_count_ >= kMaxAttributes) return damaged("troppi attributi in un elemento");
      if (decoded_count_ == decoded_.size()) decoded_.emplace_back();
      auto& [n, v] = decoded_[decoded_count_++];
      if (auto r = read_name(n); !r) return fail(r.error());
      while (space(peek())) skip();
      if (peek() != '=') return damaged("attributo senza valore");
      skip();
      while (space(peek())) skip();
      int q = peek();
      if (q != '"' && q != '\'') return damaged("valore di attributo senza virgolette");
      skip();
      if (auto r = attribute_value(char(q), v); !r) return fail(r.error());
      if (name_start(peek())) return damaged("attributi non separati");
    } else if (c == '/') {
      skip();
      if (peek() != '>') return damaged("tag di apertura non valido");
      skip();
      closed = true;
      break;
    } else if (c == '>') {
      skip();
      break;
    } else {
      return damaged("tag di apertura non valido");
    }
  }
  // Views of the values, once none of them grows.
  for (std::size_t i = 0; i < decoded_count_; ++i) attributes_.emplace_back(decoded_[i].first, decoded_[i].second);
  return {};
}

[[gnu::always_inline]] Result<PullReader::Event> PullReader::end_tag() {
  if (open_.empty()) return damaged("tag di chiusura senza elemento aperto");
  const std::size_t open_at = open_.back().name_at;
  const std::string_view open(names_blob_.data() + open_at, names_blob_.size() - open_at);
  // A name the buffer holds whole is compared where it lies.
  std::size_t end = at_;
  while (of_class(buf_[end], kNameChar)) ++end;
  bool same;
  if (end < buf_.size()) {
    same = open == std::string_view(buf_.data() + at_, end - at_);
    at_ = end;
  } else {
    std::string closing(buf_, at_, end - at_);
    at_ = end;
    while (name_char(peek())) {
      closing += char(peek());
      skip();
    }
    same = closing == open;
  }
  if (!same) return damaged("tag di chiusura non corrispondente");
  while (space(peek())) skip();
  if (peek() != '>') return damaged("tag di chiusura non valido");
  skip();
  name_ = open;
  trim_names_ = open_.back().name_at;
  open_.pop_back();
  return Event::End;
}

Result<PullReader::Event> PullReader::next() {
  attributes_.clear();
  if (trim_names_ != std::string::npos) {
    names_blob_.resize(trim_names_);
    trim_names_ = std::string::npos;
  }
  if (close_pending_) {
    close_pending_ = false;
    trim_names_ = open_.back().name_at;
    open_.pop_back();
    return Event::End;
  }
  for (;;) {
    int c = peek();
    if (c < 0) {
      if (read_error_) return fail(*read_error_);
      if (!open_.empty()) return damaged("elemento non chiuso alla fine della parte");
      if (!had_root_) return damaged("nessun elemento nella parte");
      return Event::Done;
    }
    if (c != '<') {
      if (open_.empty()) {
        skip_text_outside();
        continue;
      }
      auto kept = text_run();
      if (!kept) return fail(kept.error());
      if (*kept) return Event::Text;
      continue;
    }
    int d = peek(1);
    if (d == '/') {
      skip(2);
      return end_tag();
    }
    if (d == '?') {
      skip(2);
      if (!name_start(peek())) return damaged("istruzione di elaborazione non valida");
      if (auto r = skip_until("?>"); !r) return fail(r.error());
      continue;
    }
    if (d == '!') {
      if (peek(2) == '-' && peek(3) == '-') {
        skip(4);
        if (auto r = skip_until("-->"); !r) return fail(r.error());
        continue;
      }
      if (at("<![CDATA[")) {
        if (open_.empty()) {
          skip(9);
          text_.clear();
          if (auto r = cdata_piece(); !r) return fail(r.error());
          continue;
        }
        auto kept = text_run();
        if (!kept) return fail(kept.error());
        if (*kept) return Event::Text;
        continue;
      }
      if (!at("<!DOCTYPE")) return damaged("tag non riconosciuto");
      if (!open_.empty()) return damaged("dichiarazione del tipo di documento dentro un elemento");
      skip(9);
      if (auto r = skip_doctype(); !r) return fail(r.error());
      continue;
    }
    skip();
    if (!name_start(peek())) return damaged("tag non riconosciuto");
    return start_tag();
  }
}

std::uint64_t as_unsigned(std::string_view v, std::uint64_t max) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r')) ++i;
  const bool negative = i < v.size() && v[i] == '-';
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  const bool hex = i + 1 < v.size() && v[i] == '0' && (v[i + 1] | 0x20) == 'x';
  if (hex) i += 2;
  while (i < v.size() && v[i] == '0') ++i;
  unsigned __int128 value = 0;
  std::size_t digits = 0;
  for (; i < v.size(); ++i, ++digits) {
    unsigned d;
    if (v[i] >= '0' && v[i] <= '9') d = unsigned(v[i] - '0');
    else if (hex && (v[i] | 0x20) >= 'a' && (v[i] | 0x20) <= 'f') d = unsigned((v[i] | 0x20) - 'a' + 10);
    else break;
    if (digits < 40) value = value * (hex ? 16 : 10) + d;
  }
  if (negative) return 0;
  if (digits >= 40 || value > max) return max;
  return std::uint64_t(value);
}

std::uint64_t attr_unsigned(const PullReader& x, std::string_view name, std::uint64_t max, std::uint64_t absent) {
  auto v = x.attribute(name);
  return v ? as_unsigned(*v, max) : absent;
}

}  // namespace corvane::documents::xml
