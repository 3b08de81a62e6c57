#pragma once
// The envelope every answer travels in, `{"ok":VALUE}` or `{"error":"TEXT"}`: the page's
// reply as it is, the command host's answer line with the request's id after its brace.
#include <string>
#include <string_view>

#include "commands/command_table.hpp"

namespace corvane::commands {

// One envelope but its closing brace, in two pieces that are written one after the other:
// an answer runs to hundreds of megabytes, and none is copied into a buffer of its own.
struct Envelope {
  // "{", the caller's head, then `"ok":` and the value's JSON, or `"error":` and the text.
  std::string first;
  // A prewritten answer's own text (json::prewritten), where it lies; else empty.
  std::string second;

  // The whole envelope in one buffer: a prewritten text's own, the first piece put before it
  // (a copy of the text would be a second buffer of its size).
  std::string whole() &&;
};

// `head` goes right after the opening brace (the host's `"id":N,`).
Envelope write_envelope(Answer answer, std::string_view head = {});

}  // namespace corvane::commands
