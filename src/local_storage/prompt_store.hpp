#pragma once
// "system_prompt.json": the custom system prompt.
#include <string_view>

#include "local_storage/records.hpp"
#include "support/error.hpp"

namespace corvane::local_storage {

Result<CustomSystemPrompt> parse_system_prompt(std::string_view text);
// Disabled, empty and dated now when the file is missing.
Result<CustomSystemPrompt> load_custom_system_prompt();
// Written as given: `updated_at` is the page's, not the time of saving.
Result<void> save_custom_system_prompt(const CustomSystemPrompt& p);

}  // namespace corvane::local_storage
