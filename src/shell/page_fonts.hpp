#pragma once
// The page's font stacks open with families most machines lack (-apple-system ... Cantarell,
// "SF Mono", Monaco). Fontconfig appends its whole generic list to each of them, and WebKit
// weighs every entry of that list once per lookup before it turns the family down all the
// same: about half of the page's start. The web process reads a configuration of ours
// instead, which includes the one fontconfig reads here (the system's, and through it the
// user's) and has each family of the stacks that gives no font of its own here match its
// own name only, so its lookup fails at once, as it failed before.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class PageFonts {
 public:
  // First thing in main, before any thread: names our configuration in FONTCONFIG_FILE, which
  // the web process inherits, and decides the families on a thread of its own. Where there is
  // no configuration of the system's to include, or no folder to write ours in, it does nothing.
  static PageFonts start();
  // The web process reads what fontconfig reads without us.
  static PageFonts none();

  PageFonts(PageFonts&&) noexcept;
  PageFonts& operator=(PageFonts&&) noexcept;
  ~PageFonts();

  // Waits for the decision and writes it into our configuration (once); gives the paths the
  // sandboxed web process must read: our folder, and the included configuration and the
  // folders of FONTCONFIG_PATH where they lie outside what WebKit's sandbox shows already.
  std::vector<std::string> finish();

 private:
  struct Work;
  explicit PageFonts(std::unique_ptr<Work> work);
  std::unique_ptr<Work> work_;
};

// The families the stylesheet's font-family declarations name, in order, once each; generic
// families and keywords (sans-serif, monospace, inherit, ...) are left out.
std::vector<std::string> stylesheet_font_families(std::string_view css);

// Our configuration: `included` (the configuration fontconfig reads without us), then, for
// WebKit's web process only, each of `pinned` matching its own name only.
std::string page_fonts_config(const std::string& included, const std::vector<std::string>& pinned);

}  // namespace corvane::shell
