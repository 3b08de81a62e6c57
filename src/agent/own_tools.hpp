#pragma once
// The agent's own tools: their rows for the registry, and their bodies (tests call them
// directly).
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "tools/tool_types.hpp"

namespace corvane::agent {

std::vector<tools::ToolRow> shell_tools();      // shell_execute
std::vector<tools::ToolRow> file_tools();       // file_read, file_write, file_list
std::vector<tools::ToolRow> system_tools();     // process_list, system_info
std::vector<tools::ToolRow> browser_tools();    // browser_open
std::vector<tools::ToolRow> link_tools();       // map_open, youtube_search
std::vector<tools::ToolRow> translate_tools();  // text_translate

Result<std::string> execute_shell(const json::Json& parameters);
Result<std::string> execute_file_read(const json::Json& parameters);
Result<std::string> execute_file_write(const json::Json& parameters);
Result<std::string> execute_file_list(const json::Json& parameters);

// Where file_write would write `path`, for the confirmation: the absolute name it reaches
// from the working directory with links followed as the write follows them, and whether a
// regular file is there to be replaced. Only looks.
struct WriteTarget {
  std::string path;
  bool replaces = false;
};
Result<WriteTarget> file_write_target(const std::string& path);
Result<std::string> execute_process_list(const json::Json& parameters);
Result<std::string> execute_system_info(const json::Json& parameters);
Result<std::string> execute_browser_open(const json::Json& parameters);
Result<std::string> execute_map_open(const json::Json& parameters);
Result<std::string> execute_youtube_search(const json::Json& parameters);
Result<std::string> execute_text_translate(const json::Json& parameters);

}  // namespace corvane::agent
