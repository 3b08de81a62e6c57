#include "local_storage/prompt_store.hpp"

#include "local_storage/store_file.hpp"

namespace corvane::local_storage {

Result<CustomSystemPrompt> parse_system_prompt(std::string_view text) {
  auto doc = json::parse(text, store_parse_options());
  if (!doc) return fail(doc.error().with_context(kPromptFile.parse));
  auto r = read_system_prompt(*doc, doc->root);
  if (!r) return fail(Error(r.error()).context(kPromptFile.parse));
  return std::move(*r);
}

Result<CustomSystemPrompt> load_custom_system_prompt() {
  auto text = read_store_text(kPromptFile);
  if (!text) return fail(text.error());
  if (!*text) return CustomSystemPrompt{false, "", now_utc()};
  return parse_system_prompt(**text);
}

Result<void> save_custom_system_prompt(const CustomSystemPrompt& p) {
  const std::string text = json::dump_pretty(to_json(p), 2);
  return write_store(kPromptFile, [&](Sink& out) { out.append(text); });
}

}  // namespace corvane::local_storage
