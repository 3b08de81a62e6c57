/*
 * Keeps the current read's end in a thread-local slot. Each ReadDeadline saves the slot, narrows
 * it when its own end comes sooner, and puts the saved value back when destroyed, so deadlines
 * must close in reverse order of opening. The two functions only read the slot.
 */
#include "documents/read_deadline.hpp"

#include <fmt/format.h>

#include "support/durations.hpp"

namespace corvane::documents {

using Clock = std::chrono::steady_clock;

thread_local std::optional<ReadDeadline::Open> ReadDeadline::current_;

ReadDeadline::ReadDeadline(std::chrono::milliseconds limit) : outer_(current_) {
  const Clock::time_point end = Clock::now() + limit;
  // An inner end that falls later keeps the outer Open, its limit included.
  if (!outer_ || end < outer_->end) current_ = Open{end, limit};
}

ReadDeadline::~ReadDeadline() { current_ = outer_; }

Result<void> check_read_deadline() {
  const auto& open = ReadDeadline::current_;
  if (!open || Clock::now() < open->end) return {};
  return fail(Error(fmt::format("Lettura del documento interrotta: ancora in corso dopo {} (limite di tempo superato)",
                                italian_duration(open->limit)),
                    Error::Kind::DocumentLimit));
}

std::optional<std::chrono::milliseconds> read_time_left() {
  const auto& open = ReadDeadline::current_;
  if (!open) return std::nullopt;
  const auto left = open->end - Clock::now();
  if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace corvane::documents
