// Any reply text: the parser must not crash, hang or read out of bounds, and it must find
// exactly the calls that a Unicode-aware backtracking regex engine (ICU) finds with the
// block pattern, its \s spelled as the White_Space property.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "agent/agent_system.hpp"
#include "support/unicode.hpp"

namespace {

using corvane::agent::AgentSystem;

// The raw texts of the blocks ICU finds that are tool calls.
std::vector<std::string> oracle(const std::string& reply) {
  static std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("```json[\\p{White_Space}]*(\\{[^`]*\\})[\\p{White_Space}]*```"), 0, pe,
        status));
    if (U_FAILURE(status)) std::abort();
    return p;
  }();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(reply);
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
  std::vector<std::string> out;
  while (m->find(status) && U_SUCCESS(status)) {
    icu::UnicodeString block = m->group(1, status);
    std::string utf8;
    block.toUTF8String(utf8);
    auto doc = corvane::json::parse(utf8);
    if (doc && doc->root.is_object() && doc->root.contains("tool") && doc->root["tool"].is_string())
      out.push_back(utf8);
  }
  if (U_FAILURE(status)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto calls = AgentSystem::parse_tool_calls(input);
  for (const auto& c : calls) {
    if (c.raw_text.empty() || c.raw_text.front() != '{' || c.raw_text.back() != '}') std::abort();
    if (c.raw_text.find('`') != std::string::npos) std::abort();
    if (!c.parameters.is_object()) std::abort();
    // The answer must be writable as the command writes it.
    (void)corvane::json::dump(corvane::tools::to_json(c));
  }
  // The backtracking engine is quadratic on some inputs; compare on short ones.
  if (size <= 4096) {
    std::string reply = corvane::unicode::to_valid_utf8(input);
    std::vector<std::string> found;
    for (const auto& c : calls) found.push_back(c.raw_text);
    if (found != oracle(reply)) std::abort();
  }
  return 0;
}
