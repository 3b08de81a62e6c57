/*
 * Loads, parses and saves the custom system prompt through the shared store-file helpers. A save
 * pretty-prints the record with two-space indents.
 */
#include "local_storage/prompt_store.hpp"

#include "local_storage/store_file.hpp"

namespace corvane::local_storage {

Result<CustomSystemPrompt> parse_system_prompt(std::string_view text) {
  return parse_store_tree(kPromptFile, text, read_system_prompt);
}

Result<CustomSystemPrompt> load_custom_system_prompt() {
  return load_store(
      kPromptFile, [] { return CustomSystemPrompt{false, "", now_utc()}; }, parse_system_prompt);
}

Result<void> save_custom_system_prompt(const CustomSystemPrompt& p) {
  // The text is built before write_store runs, so a throw while serializing never touches the
  // file.
  const std::string text = json::dump_pretty(to_json(p), 2);
  return write_store(kPromptFile, [&](Sink& out) { out.append(text); });
}

}  // namespace corvane::local_storage
