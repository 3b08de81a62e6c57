#pragma once
// The one bound on the text a document may yield, counted while the readers produce it
// (repeated cells, shared-string references, decompressed archive entries, PDF pages,
// text files), never taken from what a file or a header claims. Far above any real
// document; it keeps a crafted file of a few bytes from asking for gigabytes.
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/error.hpp"

namespace corvane::documents {

inline constexpr std::size_t kMaxDocumentText = std::size_t(256) << 20;
// Files whose readers seek through them (PDF, XLS) are refused past this size before
// anything is read.
inline constexpr std::uint64_t kMaxDocumentFile = std::uint64_t(2) << 30;

// "Documento troppo grande: ..." with the limit.
Error document_too_large();
// "Documento troppo grande: il file supera ..." with a limit in bytes (whole MiB).
Error document_file_too_large(std::uint64_t limit);
// The same, when memory ran out first.
Error document_out_of_memory();
// Whether a reader stopped on the bound (or on memory, or on the read's time limit,
// read_deadline.hpp), anywhere in the chain.
bool is_document_too_large(const Error& e);
// That message alone, however the readers wrapped it; nullopt for any other failure.
std::optional<Error> document_too_large_cause(const Error& e);
// `size` bytes of text so far: an error once they pass the bound.
Result<void> check_document_text(std::size_t size);

// Text produced piece by piece, each piece possibly repeated (a value over a block of
// cells), and what a reader holds while it reads (cells, strings): the running total
// against the bound, or against what is left of it, without overflow. An archive's
// document has one (ZipArchive::budget()): what all its parts inflate and what its
// reader keeps of all of them.
class TextBudget {
 public:
  explicit TextBudget(std::size_t limit = kMaxDocumentText) : left_(limit) {}
  Result<void> take(std::size_t bytes, std::uint64_t times = 1);
  std::size_t left() const { return left_; }

 private:
  std::size_t left_;
};

// A failed allocation while a document is read or analysed becomes an error answer
// instead of ending the process.
template <class F>
auto guard_memory(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(document_out_of_memory());
}

}  // namespace corvane::documents
