// Finds the blocks of the pattern ```json\s*(\{[^`]*\})\s*``` (\s being Unicode white
// space, leftmost-first, greedy inside the braces) by a direct scan: regex engines at
// hand treat \s as ASCII only.
#include <string>

#include "agent/agent_system.hpp"
#include "support/unicode.hpp"

namespace corvane::agent {

namespace {

constexpr std::string_view kOpen = "```json";
constexpr std::string_view kFence = "```";

// End of the white-space run that starts at i.
std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t j = i;
    if (!unicode::is_white_space(unicode::next(s, j))) break;
    i = j;
  }
  return i;
}

// The block of a match whose opening fence starts at `at`, and the end of the match.
struct Match {
  std::string_view block;
  std::size_t end;
};

std::optional<Match> match_at(std::string_view s, std::size_t at) {
  const std::size_t open = skip_white_space(s, at + kOpen.size());
  if (open >= s.size() || s[open] != '{') return std::nullopt;
  // The braces' run cannot pass a backtick, so the closing fence starts at the first one.
  const std::size_t tick = s.find('`', open + 1);
  if (tick == std::string_view::npos || s.substr(tick, kFence.size()) != kFence) return std::nullopt;
  // Greedy: the last '}' that only white space separates from that fence.
  std::string_view inner = unicode::trim_end(s.substr(open + 1, tick - open - 1));
  if (inner.empty() || inner.back() != '}') return std::nullopt;
  return Match{s.substr(open, inner.size() + 1), tick + kFence.size()};
}

std::optional<tools::ToolCall> read_block(std::string_view block) {
  auto doc = json::parse(block);
  if (!doc || !doc->root.is_object()) return std::nullopt;
  auto tool = doc->root.find("tool");
  if (tool == doc->root.end() || !tool->is_string()) return std::nullopt;
  tools::ToolCall call;
  call.tool_name = tool->get<std::string>();
  auto params = doc->root.find("parameters");
  if (params != doc->root.end() && params->is_object()) call.parameters = std::move(*params);
  call.raw_text = std::string(block);
  return call;
}

}  // namespace

std::vector<tools::ToolCall> AgentSystem::parse_tool_calls(std::string_view response) {
  // Replies arrive as JSON strings and so are valid UTF-8; anything else is made so first.
  std::string repaired;
  if (!unicode::is_valid_utf8(response)) {
    repaired = unicode::to_valid_utf8(response);
    response = repaired;
  }
  std::vector<tools::ToolCall> calls;
  std::size_t from = 0;
  while (from < response.size()) {
    const std::size_t at = response.find(kOpen, from);
    if (at == std::string_view::npos) break;
    auto m = match_at(response, at);
    if (!m) {
      from = at + 1;
      continue;
    }
    if (auto call = read_block(m->block)) calls.push_back(std::move(*call));
    from = m->end;
  }
  return calls;
}

}  // namespace corvane::agent
