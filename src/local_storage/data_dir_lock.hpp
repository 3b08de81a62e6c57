#pragma once
// One writer per data folder: an exclusive lock on the folder itself (so no file appears
// in it), held for as long as the object lives. The app takes it before its window opens;
// a second instance that finds it taken must not write and says why.
#include <string>

namespace corvane::local_storage {

class DataDirLock {
 public:
  enum class State {
    Held,         // this process holds the lock
    Taken,        // another process holds it: message() tells the user
    Unavailable,  // no folder, or a file system without locks: nothing to guard with
  };

  static DataDirLock acquire();

  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

  State state() const { return state_; }
  const std::string& message() const { return message_; }

 private:
  DataDirLock() = default;
  int fd_ = -1;
  State state_ = State::Unavailable;
  std::string message_;
};

}  // namespace corvane::local_storage
