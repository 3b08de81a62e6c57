/*
 * Runs one command line through bash and turns what the child printed into the tool's text or
 * error. run_shell applies ShellLimits to the subprocess runner, decodes each captured stream and
 * picks the outcome. execute_shell feeds it the "command" parameter with the default limits, and
 * the tool's row marks it dangerous.
 */
#include "agent/shell_tool.hpp"

#include <fmt/format.h>

#include "agent/own_tools.hpp"
#include "support/durations.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"
#include "support/os_error.hpp"
#include "tools/tool_params.hpp"
#include "tools/tool_text.hpp"

namespace corvane::agent {

namespace {

// The captured bytes as text; a cut stream ends at a character boundary, then the note.
std::string decode(const subprocess::Stream& s, std::size_t limit) {
  if (!s.truncated) return unicode::to_valid_utf8(s.data);
  std::string_view kept = s.data;
  std::size_t back = 0;
  // Counts up to three trailing continuation bytes (10xxxxxx); if a lead byte stands before them,
  // the whole partial character is dropped. For example, data ending E2 82 gives back 1 and loses
  // both bytes, and data ending E2 alone loses that one byte.
  while (back < 3 && back < kept.size() && (static_cast<unsigned char>(kept[kept.size() - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back < kept.size() && static_cast<unsigned char>(kept[kept.size() - 1 - back]) >= 0xC0) kept.remove_suffix(back + 1);
  return unicode::to_valid_utf8(kept) + tools::truncation_note(limit);
}

Error start_error(int err) { return Error(os_error_text(err)).context("Errore esecuzione comando"); }

}  // namespace

Result<std::string> run_shell(const std::string& command, const ShellLimits& limits) {
  subprocess::Options options;
  options.out.limit = options.err.limit = limits.max_stream_bytes;
  options.time_limit = limits.time_limit;
  // The "-l" flag makes bash a login shell, so the user's profile is read before the command runs.
  auto run = subprocess::run({"bash", "-lc", command}, options);
  if (!run) return fail(start_error(run.error()));

  std::string text = decode(run->out, limits.max_stream_bytes) + decode(run->err, limits.max_stream_bytes);
  // Checked before the exit code: a command stopped at the limit reports a timeout, together with
  // what it printed so far.
  if (run->timed_out) {
    return fail(fmt::format("Comando interrotto: ancora in esecuzione dopo {} (limite di tempo superato): {}",
                            italian_duration(limits.time_limit), text));
  }
  auto code = run->exit_code();
  if (code == 0) return text;
  // When the run has no exit code (the header's signal case), it prints as -1.
  return fail(fmt::format("Comando fallito (exit {}): {}", code.value_or(-1), text));
}

Result<std::string> execute_shell(const json::Json& parameters) {
  auto command = tools::required_text(parameters, "command");
  if (!command) return fail(command.error());
  return run_shell(*command);
}

std::vector<tools::ToolRow> shell_tools() {
  return {
      {.definition = {
           .name = "shell_execute",
           .description = "Esegue un comando shell. USALO per operazioni sul sistema.",
           .parameters = {
               {.name = "command", .param_type = "string",
                .description = "Il comando bash da eseguire", .required = true},
           },
           .dangerous = true,
       },
       .body = execute_shell},
  };
}

}  // namespace corvane::agent
