#include "local_storage/list_file.hpp"

#include <string>

namespace corvane::local_storage {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

class Walker {
 public:
  explicit Walker(std::string_view s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool done() const { return i_ >= s_.size(); }

  // The next value, parsed on its own at the nesting depth it has in the file.
  // Its end is found by a light scan; the parser then checks the span fully.
  std::optional<json::Doc> value(int outer_levels) {
    std::size_t start = i_, end = scan_end();
    json::ParseOptions o = store_parse_options();
    o.max_depth -= outer_levels;
    auto doc = json::parse(s_.substr(start, end - start), o);
    if (!doc) return std::nullopt;
    i_ = end;
    return std::move(*doc);
  }

 private:
  std::size_t skip_string(std::size_t k) const {  // k after the opening quote
    while (k < s_.size()) {
      if (s_[k] == '\\') k += 2;
      else if (s_[k] == '"') return k + 1;
      else ++k;
    }
    return s_.size();
  }
  std::size_t scan_end() const {
    if (i_ >= s_.size()) return i_;
    char c = s_[i_];
    if (c == '"') return skip_string(i_ + 1);
    if (c == '{' || c == '[') {
      int depth = 0;
      std::size_t k = i_;
      while (k < s_.size()) {
        char ch = s_[k];
        if (ch == '"') {
          k = skip_string(k + 1);
          continue;
        }
        if (ch == '{' || ch == '[') ++depth;
        else if ((ch == '}' || ch == ']') && --depth == 0) return k + 1;
        ++k;
      }
      return s_.size();
    }
    std::size_t k = i_;
    while (k < s_.size() && !is_ws(s_[k]) && s_[k] != ',' && s_[k] != ']' && s_[k] != '}') ++k;
    return k;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool read_version(Walker& w, int levels, std::uint32_t& version) {
  auto doc = w.value(levels);
  if (!doc) return false;
  auto v = json::read_u32(doc->root);
  if (!v) return false;
  version = *v;
  return true;
}

// The list: "[" items "]", each item two levels below the root's own.
bool read_list(Walker& w, const std::function<bool(const json::Doc&, const json::Json&)>& item) {
  if (!w.take('[')) return false;
  w.ws();
  if (w.take(']')) return true;
  while (true) {
    w.ws();
    auto doc = w.value(2);
    if (!doc || !item(*doc, doc->root)) return false;
    w.ws();
    if (w.take(']')) return true;
    if (!w.take(',')) return false;
  }
}

}  // namespace

bool read_versioned_list(std::string_view text, std::string_view list_key, std::uint32_t& version,
                         const std::function<bool(const json::Doc&, const json::Json&)>& item) {
  Walker w(text);
  w.ws();
  if (w.take('[')) {  // the array form: exactly the two values
    w.ws();
    if (!read_version(w, 1, version)) return false;
    w.ws();
    if (!w.take(',')) return false;
    w.ws();
    if (!read_list(w, item)) return false;
    w.ws();
    if (!w.take(']')) return false;
  } else if (w.take('{')) {
    bool have_version = false, have_list = false;
    w.ws();
    if (w.take('}')) return false;
    while (true) {
      w.ws();
      if (!w.at('"')) return false;
      auto key = w.value(1);
      if (!key) return false;
      const std::string& k = key->root.get_ref<const std::string&>();
      w.ws();
      if (!w.take(':')) return false;
      w.ws();
      if (k == "version") {
        if (have_version || !read_version(w, 1, version)) return false;
        have_version = true;
      } else if (k == list_key) {
        if (have_list || !read_list(w, item)) return false;
        have_list = true;
      } else if (!w.value(1)) {  // skipped, but it must still be valid JSON
        return false;
      }
      w.ws();
      if (w.take('}')) break;
      if (!w.take(',')) return false;
    }
    if (!have_version || !have_list) return false;
  } else {
    return false;
  }
  w.ws();
  return w.done();
}

void write_versioned_list(Sink& out, std::uint32_t version, std::string_view list_key, std::size_t count,
                          const std::function<json::Json(std::size_t)>& item) {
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
    // Each item is written at level 0 and moved two levels in: every line break of
    // the pretty form is structural (breaks inside texts are escaped).
    std::string text = json::dump_pretty(item(i), 2);
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
      out.append(std::string_view(text).substr(from, nl + 1 - from));
      out.append("    ");
      from = nl + 1;
    }
    out.append(std::string_view(text).substr(from));
  }
  out.append("\n  ]\n}");
}

}  // namespace corvane::local_storage
