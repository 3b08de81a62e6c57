#pragma once
// pugixml helpers shared by the XLSX and ODS readers: element names compared without
// their namespace prefix, since writers choose prefixes freely.
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "support/error.hpp"

namespace corvane::documents::xml {

inline std::string_view local_name(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}
inline bool is(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && local_name(n.name()) == local;
}
inline pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (is(c, local)) return c;
  return {};
}
// An attribute by local name (prefix ignored).
inline pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (local_name(a.name()) == local) return a;
  return {};
}

// Parses a whole part; keeps white space that is the only content of an element
// ("<t> </t>" is a cell holding one blank).
inline Result<pugi::xml_document*> parse(pugi::xml_document& doc, const std::string& text, std::string_view part) {
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                           pugi::encoding_auto);
  if (!r) return fail(std::string(part) + " danneggiato: " + r.description());
  return &doc;
}

}  // namespace corvane::documents::xml
