/*
 * Builds the answer envelope in two pieces. `first` holds the brace, the head and either the error
 * text or the dumped value; a prewritten value's text moves into `second` instead, and `whole()`
 * joins them.
 */
#include "commands/envelope.hpp"

#include <utility>

namespace corvane::commands {

Envelope write_envelope(Answer answer, std::string_view head) {
  Envelope e;
  e.first = "{";
  e.first += head;
  if (!answer) {
    e.first += "\"error\":";
    json::write_string(e.first, answer.error());
    return e;
  }
  e.first += "\"ok\":";
  if (auto text = json::take_prewritten(*answer)) {
    e.second = std::move(*text);
  } else {
    json::dump_to(e.first, *answer);
  }
  return e;
}

std::string Envelope::whole() && {
  if (second.empty()) {
    first += '}';
    return std::move(first);
  }
  second.reserve(second.size() + first.size() + 1);
  // The prefix goes in front of the large prewritten text inside its own buffer; the reserve above
  // limits this to one reallocation.
  second.insert(0, first);
  second += '}';
  return std::move(second);
}

}  // namespace corvane::commands
