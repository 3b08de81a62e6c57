#include "local_storage/list_file.hpp"

#include <optional>
#include <string>

namespace corvane::local_storage {

namespace {

// The next value, parsed on its own at the nesting depth it has in the file.
std::optional<json::Doc> value(json::Tokenizer& t, int outer_levels) {
  auto doc = json::parse_value(t, outer_levels);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

bool read_version(json::Tokenizer& t, int levels, std::uint32_t& version) {
  auto doc = value(t, levels);
  if (!doc) return false;
  auto v = json::read_u32(doc->root);
  if (!v) return false;
  version = *v;
  return true;
}

// The list: "[" items "]", each item two levels below the root's own.
bool read_list(json::Tokenizer& t, const std::function<bool(json::Tokenizer&)>& item) {
  if (!t.take('[')) return false;
  t.skip_ws();
  if (t.take(']')) return true;
  while (true) {
    if (!item(t)) return false;
    t.skip_ws();
    if (t.take(']')) return true;
    if (!t.take(',')) return false;
  }
}

}  // namespace

bool read_versioned_list(std::string_view text, std::string_view list_key, std::uint32_t& version,
                         const std::function<bool(const json::Doc&, const json::Json&)>& item) {
  return read_versioned_list(text, list_key, version, [&](json::Tokenizer& t) {
    auto doc = value(t, 2);
    return doc && item(*doc, doc->root);
  });
}

bool read_versioned_list(std::string_view text, std::string_view list_key, std::uint32_t& version,
                         const std::function<bool(json::Tokenizer&)>& item, bool valid_utf8) {
  json::ParseOptions options = store_parse_options();
  // Every string's raw runs lie between ASCII bytes, so they are valid when the whole is;
  // the rest of the JSON was not checked, and is checked here.
  options.valid_utf8 = valid_utf8;
  json::Tokenizer t(text, options);
  t.skip_ws();
  if (t.take('[')) {  // the array form: exactly the two values
    if (!read_version(t, 1, version)) return false;
    t.skip_ws();
    if (!t.take(',')) return false;
    t.skip_ws();
    if (!read_list(t, item)) return false;
    t.skip_ws();
    if (!t.take(']')) return false;
  } else if (t.take('{')) {
    bool have_version = false, have_list = false;
    t.skip_ws();
    if (t.take('}')) return false;
    while (true) {
      t.skip_ws();
      if (!t.take('"')) return false;
      std::string key;
      if (!t.string(key)) return false;
      t.skip_ws();
      if (!t.take(':')) return false;
      t.skip_ws();
      if (key == "version") {
        if (have_version || !read_version(t, 1, version)) return false;
        have_version = true;
      } else if (key == list_key) {
        if (have_list || !read_list(t, item)) return false;
        have_list = true;
      } else if (!value(t, 1)) {  // skipped, but it must still be valid JSON
        return false;
      }
      t.skip_ws();
      if (t.take('}')) break;
      if (!t.take(',')) return false;
    }
    if (!have_version || !have_list) return false;
  } else {
    return false;
  }
  t.skip_ws();
  return t.eof();
}

void write_versioned_list_text(Sink& out, std::uint32_t version, std::string_view list_key, std::size_t count,
                               const std::function<void(Sink&, std::size_t)>& item) {
  std::string head = "{\n  \"version\": " + std::to_string(version) + ",\n  ";
  json::write_string(head, list_key);
  head += ": [";
  out.append(head);
  if (count == 0) {
    out.append("]\n}");
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    out.append(i == 0 ? "\n    " : ",\n    ");
    item(out, i);
    out.spill();
  }
  out.append("\n  ]\n}");
}

void write_versioned_list(Sink& out, std::uint32_t version, std::string_view list_key, std::size_t count,
                          const std::function<json::Json(std::size_t)>& item) {
  write_versioned_list_text(out, version, list_key, count, [&](Sink& sink, std::size_t i) {
    // Each item is written at level 0 and moved two levels in: every line break of
    // the pretty form is structural (breaks inside texts are escaped).
    std::string text = json::dump_pretty(item(i), 2);
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
      sink.append(std::string_view(text).substr(from, nl + 1 - from));
      sink.append("    ");
      from = nl + 1;
    }
    sink.append(std::string_view(text).substr(from));
  });
}

}  // namespace corvane::local_storage
