/*
 * Builds the DocumentLimit errors and keeps the running text budget that the readers draw from.
 */
#include "documents/text_limit.hpp"

#include <fmt/format.h>

namespace corvane::documents {

namespace {
constexpr std::string_view kPrefix = "Documento troppo grande";
}

Error document_too_large() {
  // Shifting right by 20 turns the byte limit into whole MiB, 256 here.
  return Error(fmt::format("{}: il testo estratto supera il limite di {} MiB", kPrefix, kMaxDocumentText >> 20),
               Error::Kind::DocumentLimit);
}

Error document_file_too_large(std::uint64_t limit) {
  return Error(fmt::format("{}: il file supera il limite di {} MiB", kPrefix, limit >> 20), Error::Kind::DocumentLimit);
}

Error document_out_of_memory() {
  return Error(fmt::format("{}: memoria insufficiente per elaborarlo", kPrefix), Error::Kind::DocumentLimit);
}

std::optional<Error> document_too_large_cause(const Error& e) {
  if (!is_document_too_large(e)) return std::nullopt;
  // Rebuilt from the error's cause, keeping the DocumentLimit kind.
  return Error(e.cause(), Error::Kind::DocumentLimit);
}

bool is_document_too_large(const Error& e) { return e.kind() == Error::Kind::DocumentLimit; }

Result<void> check_document_text(std::size_t size) {
  if (size > kMaxDocumentText) return fail(document_too_large());
  return {};
}

Result<void> TextBudget::take(std::size_t bytes, std::uint64_t times) {
  // Comparing times against left_ / bytes keeps the product from overflowing. Example: with 10
  // left and 3 bytes, 4 times fails because 4 > 3, while 3 times leaves 1. Zero bytes always pass.
  if (bytes != 0 && times > left_ / bytes) {
    // Once the budget is exceeded it is emptied, so every later nonzero take also fails.
    left_ = 0;
    return fail(document_too_large());
  }
  left_ -= bytes * times;
  return {};
}

}  // namespace corvane::documents
