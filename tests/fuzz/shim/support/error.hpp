#pragma once
// Stand-in for src/support/error.hpp when the fuzzer is built with clang, whose C++
// library mode here has no std::expected. Only what the guard uses.
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct Unexpected {
  Error error;
};

template <class T>
class Result {
 public:
  Result() = default;
  Result(Unexpected u) : ok_(false), error_(std::move(u.error)) {}
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  bool ok_ = true;
  Error error_;
};

inline Unexpected fail(std::string message) { return Unexpected{Error(std::move(message))}; }
inline Unexpected fail(Error e) { return Unexpected{std::move(e)}; }

}  // namespace corvane
