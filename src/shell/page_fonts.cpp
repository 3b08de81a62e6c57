/*
 * Builds a fontconfig configuration for WebKit's web process and points FONTCONFIG_FILE at it.
 * PageFonts::start finds the configuration fontconfig would read on its own, writes a file that
 * includes it, sets the variable, and starts a thread. That thread takes the font stacks of the
 * embedded stylesheet and tests each family against that configuration. PageFonts::finish joins
 * the thread, rewrites the file with a rule for each family that found no font, and lists the
 * paths the sandboxed process must be able to read. The thread and finish share one Work record,
 * and finish reads it only after the join.
 */
#include "shell/page_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "page/assets.hpp"

namespace corvane::shell {

namespace {

// What fontconfig sees as the program's name in the web process (/proc/self/exe's).
constexpr const char* kWebProcess = "WebKitWebProcess";

// Compares ASCII letters without regard to case, so "Serif" and "SERIF" both count as generic.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// True for CSS generic families and global keywords, and for names starting with "-webkit-" or
// "var(". These have no font of their own to look up, so they are never pinned.
bool is_generic(std::string_view name) {
  static constexpr std::string_view kGeneric[] = {
      "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-serif", "ui-sans-serif",
      "ui-monospace", "ui-rounded", "emoji", "math", "fangsong", "inherit", "initial", "unset", "revert",
      "revert-layer"};
  for (std::string_view g : kGeneric) {
    if (ascii_iequal(name, g)) return true;
  }
  return name.starts_with("-webkit-") || name.starts_with("var(");
}

// Escapes the five XML special characters, so a path or family name containing '&' or '<' still
// gives a well-formed configuration file.
std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses xml_text, for example "a&amp;b" becomes "a&b". Text that is not one of the five
// entities is copied as it is.
std::string xml_unescape(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened gives the empty string, and callers treat that the same as no
  // text.
  return in ? text.str() : std::string();
}

// Written whole and renamed into place: a web process starting meanwhile reads one or the other.
bool write_file(const std::string& path, const std::string& text) {
  // The temporary name carries the process id, so two programs writing the same file never share a
  // temporary file. On any failure the temporary file is removed and the target is left as it was.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The configuration fontconfig reads without us: FONTCONFIG_FILE (or fonts.conf) as it finds
// it through FONTCONFIG_PATH. A program we started inherits our own file: it includes that one.
std::string included_configuration(const std::string& folder) {
  const std::string current = env("FONTCONFIG_FILE");
  // When the variable already names a file in our folder, it is a configuration we wrote,
  // inherited from a parent that ran start. Its include is reused so that our file never includes
  // itself.
  if (current.starts_with(folder + "/")) {
    const std::string text = read_file(current);
    const auto open = text.find("<include>");
    const auto close = text.find("</include>");
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    // The offset 9 is the length of "<include>". For "<include>/a&amp;b</include>" the result is
    // "/a&b".
    return xml_unescape(std::string_view(text).substr(open + 9, close - open - 9));
  }
  FcConfig* empty = FcConfigCreate();
  if (!empty) return "";
  // With no name given, fontconfig returns the path of its default configuration, found through
  // FONTCONFIG_FILE and FONTCONFIG_PATH.
  FcChar8* found = FcConfigGetFilename(empty, nullptr);
  FcConfigDestroy(empty);
  std::string path = found ? reinterpret_cast<const char*>(found) : "";
  FcStrFree(found);
  return path;
}

// WebKit's font manager takes the font fontconfig matches for a family only when one of the
// font's families is among the pattern's families up to its last strong one (the aliases the
// configuration binds strongly); otherwise it turns the family down and tries the next.
bool resolves(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Setting the program name makes rules that test prgname behave here as they would in the web
  // process.
  FcPatternAddString(pattern, FC_PRGNAME, reinterpret_cast<const FcChar8*>(kWebProcess));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  std::vector<const FcChar8*> accepted;
  int last_strong = -1;
  for (int id = 0;; ++id) {
    FcValue value;
    FcValueBinding binding;
    if (FcPatternGetWithBinding(pattern, FC_FAMILY, id, &value, &binding) != FcResultMatch) break;
    if (value.type != FcTypeString) continue;
    accepted.push_back(value.u.s);
    // Any binding that is not weak counts as strong, so last_strong ends at the last alias the
    // configuration bound that way.
    if (binding != FcValueBindingWeak) last_strong = static_cast<int>(accepted.size()) - 1;
  }
  // All weak: WebKit takes the pattern whole.
  if (last_strong >= 0) accepted.resize(last_strong + 1);
  FcResult result;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  bool found = false;
  FcChar8* name = nullptr;
  // Example: the family list is Monaco (strong) followed by weak generics. If the match is DejaVu
  // Sans, no name equals Monaco, found stays false, and Monaco is pinned.
  for (int id = 0; font && !found && FcPatternGetString(font, FC_FAMILY, id, &name) == FcResultMatch; ++id) {
    for (const FcChar8* a : accepted) found = found || FcStrCmpIgnoreCase(name, a) == 0;
  }
  if (font) FcPatternDestroy(font);
  FcPatternDestroy(pattern);
  return found;
}

// The stacks' families that give no font here, under the configuration the web process includes.
std::vector<std::string> families_without_a_font(const std::string& included) {
  const auto css = assets::lookup("/styles.css");
  if (!css) return {};
  FcConfig* config = FcConfigCreate();
  if (!config) return {};
  std::vector<std::string> out;
  // If the included configuration fails to load or its fonts cannot be built, no family is
  // reported. The file then only includes the configuration.
  if (FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(included.c_str()), FcTrue) &&
      FcConfigBuildFonts(config)) {
    for (const std::string& family : stylesheet_font_families(css->bytes)) {
      if (!resolves(config, family)) out.push_back(family);
    }
  }
  FcConfigDestroy(config);
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// folder and file are our configuration's paths, and included is the configuration it includes.
// pinned is written only by the thread and read only after the join. finished makes finish's join
// and write happen once.
struct PageFonts::Work {
  std::string folder;
  std::string file;
  std::string included;
  std::vector<std::string> pinned;
  std::thread thread;
  bool finished = false;
};

PageFonts::PageFonts(std::unique_ptr<Work> work) : work_(std::move(work)) {}
PageFonts::PageFonts(PageFonts&&) noexcept = default;
PageFonts& PageFonts::operator=(PageFonts&&) noexcept = default;
// Joining here keeps the thread from outliving the Work record it writes through a raw pointer.
PageFonts::~PageFonts() {
  if (work_ && work_->thread.joinable()) work_->thread.join();
}

PageFonts PageFonts::none() { return PageFonts(nullptr); }

PageFonts PageFonts::start() {
  // Under a sysroot every path of the configuration is read below it, ours too.
  if (!env("FONTCONFIG_SYSROOT").empty()) return none();
  auto work = std::make_unique<Work>();
  // The folder is created with mode 0700 inside the user's runtime directory, which the next line
  // does.
  work->folder = std::string(g_get_user_runtime_dir()) + "/corvane-fonts";
  work->included = included_configuration(work->folder);
  if (work->included.empty() || g_mkdir_with_parents(work->folder.c_str(), 0700) != 0) return none();
  // One file for each place the configuration is read from: two runs with different users'
  // settings never share one.
  const std::string key = work->included + '\n' + env("FONTCONFIG_PATH") + '\n' + env("HOME") + '\n' +
                          env("XDG_CONFIG_HOME") + '\n' + env("XDG_DATA_HOME");
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), static_cast<gssize>(key.size()));
  // The first 16 hex characters of the SHA-256 of the key name the file. Any change in the
  // included path, the search path, the home or the XDG folders gives another file.
  work->file = work->folder + "/fonts-" + std::string(digest, 16) + ".conf";
  g_free(digest);
  // The variable must name a file that is there from now on: a program started meanwhile, or
  // after we end, reads it (it matters to WebKit's web process only).
  struct stat st {};
  // An existing file is kept as it is. Otherwise a first version with no pinned families is
  // written, so the variable never names a missing file.
  if (::stat(work->file.c_str(), &st) != 0 && !write_file(work->file, page_fonts_config(work->included, {}))) {
    return none();
  }
  ::setenv("FONTCONFIG_FILE", work->file.c_str(), 1);
  // The Work record is on the heap and moves with the unique_ptr, so the pointer the thread holds
  // stays valid after start returns.
  work->thread = std::thread([w = work.get()] { w->pinned = families_without_a_font(w->included); });
  return PageFonts(std::move(work));
}

std::vector<std::string> PageFonts::finish() {
  if (!work_) return {};
  // Later calls skip the join and the write and only rebuild the list of paths.
  if (!work_->finished) {
    work_->thread.join();
    work_->finished = true;
    const std::string text = page_fonts_config(work_->included, work_->pinned);
    // The file is rewritten only when its text differs, so a run with the same families leaves it
    // untouched.
    if (read_file(work_->file) != text) write_file(work_->file, text);
  }
  std::vector<std::string> paths = {work_->folder};
  // WebKit's sandbox shows /etc whole.
  auto shown = [](const std::string& p) { return p.starts_with("/etc/"); };
  if (!shown(work_->included)) paths.push_back(work_->included);
  // An empty or unset FONTCONFIG_PATH splits into no entries, and no folder is added.
  gchar** dirs = g_strsplit(env("FONTCONFIG_PATH").c_str(), ":", -1);
  for (gchar** d = dirs; *d; ++d) {
    const std::string dir = *d;
    // The root and the kernel's pseudo-filesystems are never handed to the sandbox, even when
    // FONTCONFIG_PATH names them.
    const bool refused = dir == "/" || dir.starts_with("/proc") || dir.starts_with("/sys") || dir.starts_with("/dev");
    if (g_path_is_absolute(dir.c_str()) && !refused && !shown(dir + "/") && is_folder(dir)) paths.push_back(dir);
  }
  g_strfreev(dirs);
  return paths;
}

std::vector<std::string> stylesheet_font_families(std::string_view css) {
  std::string text;
  for (std::size_t i = 0; i < css.size();) {
    // Comments are removed first, so a font-family inside one is ignored. An unclosed comment
    // drops the rest of the text.
    if (css.substr(i).starts_with("/*")) {
      const auto end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
    } else {
      text += css[i++];
    }
  }
  std::vector<std::string> out;
  auto add = [&](std::string name, bool quoted) {
    // Quoted names are kept even when they look generic, because "serif" in quotes names a family
    // called serif.
    if (name.empty() || (!quoted && is_generic(name))) return;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  constexpr std::string_view kProperty = "font-family";
  for (std::size_t at = text.find(kProperty); at != std::string::npos; at = text.find(kProperty, at + 1)) {
    std::size_t i = at + kProperty.size();
    while (i < text.size() && g_ascii_isspace(text[i])) ++i;
    // A match counts only when a colon follows it after optional space and it does not continue a
    // longer name. This skips "--font-family" and "-webkit-font-family".
    if (i >= text.size() || text[i] != ':' || (at > 0 && (g_ascii_isalnum(text[at - 1]) || text[at - 1] == '-'))) {
      continue;
    }
    ++i;
    // A declaration ends at ';', '}' or '!', as in "!important". Example: font-family: "SF Mono",
    // Monaco, monospace; gives "SF Mono" then Monaco.
    while (i < text.size() && text[i] != ';' && text[i] != '}' && text[i] != '!') {
      while (i < text.size() && (g_ascii_isspace(text[i]) || text[i] == ',')) ++i;
      if (i >= text.size() || text[i] == ';' || text[i] == '}' || text[i] == '!') break;
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        const auto end = text.find(quote, i);
        // An unclosed quote takes the rest of the text as the name, and i then passes the end,
        // which ends the loops.
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        add(text.substr(i, stop - i), true);
        i = stop + 1;
      } else {
        // An unquoted name: its words, with single spaces between them.
        std::string name;
        while (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != '}' && text[i] != '!') {
          if (g_ascii_isspace(text[i])) {
            if (!name.empty() && name.back() != ' ') name += ' ';
          } else {
            name += text[i];
          }
          ++i;
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        add(std::move(name), false);
      }
    }
  }
  return out;
}

std::string page_fonts_config(const std::string& included, const std::vector<std::string>& pinned) {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Written by Corvane for the web process of its page: the configuration fontconfig reads\n"
      "     here, then each family of the page's font stacks that gives no font here matching its\n"
      "     own name only (fontconfig would add its generic list, which WebKit turns down). -->\n"
      "<fontconfig>\n"
      "  <include>" +
      xml_text(included) + "</include>\n";
  for (const std::string& family : pinned) {
    const std::string name = xml_text(family);
    // Each rule applies only to the web process and only when the family named first is this name.
    // It replaces the pattern's families with that name, bound strongly, so the generic list
    // fontconfig would append is gone.
    out += "  <match target=\"pattern\">\n"
           "    <test name=\"prgname\"><string>" + std::string(kWebProcess) + "</string></test>\n"
           "    <test name=\"family\" qual=\"first\"><string>" + name + "</string></test>\n"
           "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>" + name + "</string></edit>\n"
           "  </match>\n";
  }
  out += "</fontconfig>\n";
  return out;
}

}  // namespace corvane::shell
