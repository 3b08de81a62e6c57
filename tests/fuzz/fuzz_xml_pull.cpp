// Any bytes as an XML part, read and decoded in pieces of every size (so pieces end inside
// names, escapes, markup, UTF-16 pairs and the characters of other charsets): the pull
// reader must see the document pugixml sees (the same elements and attributes, the
// same verdict on whether it is well formed) with pugixml's text nodes joined as the
// reader joins them, or refuse it for nesting or attributes past its limits or for a
// charset iconv does not know; never crash or hang.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <iconv.h>
#include <pugixml.hpp>

#include "documents/xml_pull.hpp"

namespace {

using corvane::documents::xml::PullReader;

bool is_text(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool blank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

// The tree's nodes as events, in document order: "<name a=v ...", ">" for an end,
// "#text" for a text. `n` is parsed with every white-space text kept and escapes decoded,
// `raw` is the same tree with escapes as written. Sibling texts (pugixml drops the
// comments and processing instructions between them) are one text; white space alone
// as written is kept only as an element's whole content. `deepest` is the deepest
// nesting, or SIZE_MAX past the attributes the pull reader takes.
void tree_events(const pugi::xml_node& n, const pugi::xml_node& raw, std::vector<std::string>& out, std::size_t depth,
                 std::size_t& deepest) {
  deepest = std::max(deepest, depth);
  pugi::xml_node r = raw.first_child();
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling(), r = r.next_sibling()) {
    if (c.type() == pugi::node_element) {
      std::string start = std::string("<") + c.name();
      std::size_t count = 0;
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute(), ++count)
        start += std::string(" ") + a.name() + "=" + a.value();
      if (count > 1000) deepest = SIZE_MAX;
      out.push_back(start);
      tree_events(c, r, out, depth + 1, deepest);
      out.push_back(">");
    } else if (is_text(c) && depth > 0) {
      const bool first = !c.previous_sibling();
      std::string text = "#";
      bool white = true;
      for (;;) {
        text += c.value();
        white = white && c.type() == pugi::node_pcdata && blank(r.value());
        if (!is_text(c.next_sibling())) break;
        c = c.next_sibling();
        r = r.next_sibling();
      }
      if (!white || (first && !c.next_sibling())) out.push_back(text);
    }
  }
}

// `in` from `charset` to UTF-8 as the reader decodes it: U+FFFD for a byte with no
// character, and once for a character the input ends inside.
std::string transcode(const std::string& in, iconv_t cd) {
  std::string out;
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size(), size = 4 * left + 16;
  while (left > 0) {
    const std::size_t at = out.size();
    out.resize(at + size);
    char* dst = out.data() + at;
    std::size_t room = size;
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    const int err = errno;
    out.resize(std::size_t(dst - out.data()));
    if (r != std::size_t(-1)) continue;
    if (err == E2BIG) {
      if (room == size) size *= 2;
      continue;
    }
    out += "\xEF\xBF\xBD";
    if (err == EILSEQ) {
      ++src;
      --left;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, the rest is the part.
  const std::size_t piece = 1 + data[0] % 17;
  std::string part(reinterpret_cast<const char*>(data + 1), size - 1);

  // A part in another charset is what it reads as in UTF-8.
  std::string tree_input = part;
  pugi::xml_encoding encoding = pugi::encoding_auto;
  std::string charset;
  bool known_charset = true;
  if (PullReader::detect_encoding(part, charset) == PullReader::Encoding::Iconv) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    known_charset = cd != iconv_t(-1);
    if (known_charset) {
      tree_input = transcode(part, cd);
      iconv_close(cd);
    }
    encoding = pugi::encoding_utf8;
  }
  pugi::xml_document doc, raw;
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  const bool tree_ok = known_charset && doc.load_buffer(tree_input.data(), tree_input.size(), options, encoding);
  std::vector<std::string> expected;
  std::size_t deepest = 0;
  if (tree_ok) {
    if (!raw.load_buffer(tree_input.data(), tree_input.size(), options & ~pugi::parse_escapes, encoding)) std::abort();
    tree_events(doc, raw, expected, 0, deepest);
  }

  std::size_t at = 0;
  PullReader x(
      [&](char* buf, std::size_t n) -> corvane::Result<std::size_t> {
        std::size_t take = std::min({n, piece, part.size() - at});
        std::copy(part.data() + at, part.data() + at + take, buf);
        at += take;
        return take;
      },
      "parte", piece);
  std::vector<std::string> seen;
  bool pull_ok = true;
  std::size_t depth = 0;
  for (;;) {
    auto e = x.next();
    if (!e) {
      pull_ok = false;
      break;
    }
    if (*e == PullReader::Event::Done) break;
    if (*e == PullReader::Event::Start) {
      if (x.depth() != ++depth) std::abort();
      std::string start = "<" + std::string(x.name());
      for (const auto& [n, v] : x.attributes()) start += " " + std::string(n) + "=" + std::string(v);
      seen.push_back(start);
    } else if (*e == PullReader::Event::End) {
      if (x.depth() != --depth) std::abort();
      seen.push_back(">");
    } else {
      seen.push_back("#" + x.text());
    }
  }
  // Past the reader's own limits the tree reader may still accept the part.
  if (deepest > 1000 && !pull_ok) return 0;
  if (tree_ok != pull_ok) std::abort();
  if (!tree_ok) return 0;
  if (expected != seen) std::abort();
  return 0;
}
