// Any bytes as an XML part, read and decoded in pieces of every size (so pieces end inside
// names, escapes, markup and UTF-16 pairs): the pull reader must see the
// document the tree reader sees (the same elements, attributes and text nodes, the same
// verdict on whether it is well formed), or refuse it for nesting or attributes past its
// limits; never crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "documents/xml_pull.hpp"

namespace {

using corvane::documents::xml::PullReader;

// The tree's nodes as events, in document order: "<name a=v ...", ">" for an end,
// "#text" for a text node; `deepest` is the deepest nesting, or SIZE_MAX past the
// attributes the pull reader takes.
void tree_events(const pugi::xml_node& n, std::vector<std::string>& out, std::size_t depth, std::size_t& deepest) {
  deepest = std::max(deepest, depth);
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      std::string start = std::string("<") + c.name();
      std::size_t count = 0;
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute(), ++count)
        start += std::string(" ") + a.name() + "=" + a.value();
      if (count > 1000) deepest = SIZE_MAX;
      out.push_back(start);
      tree_events(c, out, depth + 1, deepest);
      out.push_back(">");
    } else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && depth > 0) {
      out.push_back(std::string("#") + c.value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, the rest is the part.
  const std::size_t piece = 1 + data[0] % 17;
  std::string part(reinterpret_cast<const char*>(data + 1), size - 1);

  pugi::xml_document doc;
  const bool tree_ok =
      doc.load_buffer(part.data(), part.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  std::vector<std::string> expected;
  std::size_t deepest = 0;
  if (tree_ok) tree_events(doc, expected, 0, deepest);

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
      for (const auto& [n, v] : x.attributes()) start += " " + n + "=" + v;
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
