#pragma once
// One error type for every module: a chain of context messages, outermost first.
// Command edges show only the outermost message. A kind marks the failures a caller
// tells apart from the rest, so none is found by its words.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class Error {
 public:
  enum class Kind {
    Other,
    // A document reader stopped on the bound of the text it may yield, on memory, or
    // on the read's time limit.
    DocumentLimit,
    // The library module a feature needs is missing or cannot be loaded (own_files.hpp):
    // nothing is wrong with what the feature was given.
    Unavailable,
  };

  Error() = default;
  explicit Error(std::string message, Kind kind = Kind::Other) : kind_(kind) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message (the new outermost one).
  Error& context(std::string outer) {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  [[nodiscard]] Error with_context(std::string outer) const& {
    Error e = *this;
    e.context(std::move(outer));
    return e;
  }

  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  const std::vector<std::string>& chain() const { return chain_; }

  // The kind belongs to the message the error was made with, the innermost one; outer
  // context keeps it.
  Kind kind() const { return kind_; }
  const std::string& cause() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // The outermost message alone, as a new error; of the same kind only when that
  // message is the cause itself.
  Error outermost() const { return chain_.size() <= 1 ? *this : Error(message()); }

 private:
  std::vector<std::string> chain_;
  Kind kind_ = Kind::Other;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Adds an outer message to a failed result; passes a success through.
template <class T>
Result<T> context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

}  // namespace corvane
