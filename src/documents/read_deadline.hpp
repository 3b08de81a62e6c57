#pragma once
// The time limit of one document read. The body that reads a document (`read_file`, the
// document tools) opens a ReadDeadline on its thread for the whole read; the readers
// below it call check_read_deadline() between parts, rows and records, and hand what is
// left to a child process they wait for. A thread with no read open has no limit.
#include <chrono>
#include <optional>

#include "support/error.hpp"

namespace corvane::documents {

class ReadDeadline {
 public:
  // A read opened inside another one ends no later than the outer one.
  explicit ReadDeadline(std::chrono::milliseconds limit);
  ~ReadDeadline();
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

 private:
  struct Open {
    std::chrono::steady_clock::time_point end;
    std::chrono::milliseconds limit;
  };
  friend Result<void> check_read_deadline();
  friend std::optional<std::chrono::milliseconds> read_time_left();
  static thread_local std::optional<Open> current_;
  std::optional<Open> outer_;
};

// Once the read on this thread has run past its limit: "Lettura del documento
// interrotta: ancora in corso dopo 2 minuti (limite di tempo superato)", of the kind
// that stops a whole document (Error::Kind::DocumentLimit), never one skipped page or sheet.
Result<void> check_read_deadline();
// What is left of the read on this thread, rounded up to whole milliseconds (zero once
// past); nullopt when no read is open.
std::optional<std::chrono::milliseconds> read_time_left();

}  // namespace corvane::documents
