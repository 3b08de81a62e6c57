/*
 * Guards the data folder with a non-blocking exclusive flock on the folder's own descriptor, which
 * the DataDirLock keeps open for its lifetime. acquire leaves the object Unavailable when the
 * folder cannot be found or opened, or when flock fails for any reason but contention. The moves
 * hand the descriptor over and leave -1 behind, so only one object closes it.
 */
#include "local_storage/data_dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "local_storage/store_file.hpp"

namespace corvane::local_storage {

DataDirLock DataDirLock::acquire() {
  DataDirLock lock;
  auto dir = get_data_dir();
  if (!dir) return lock;  // the store commands report that themselves
  int fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lock;
  // LOCK_NB answers at once instead of waiting for the other instance to exit.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock.fd_ = fd;
    lock.state_ = State::Held;
    return lock;
  }
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) {
    lock.state_ = State::Taken;
    lock.message_ = fmt::format(
        "Corvane è già in esecuzione con la cartella dati {}. Chiudi l'altra finestra di Corvane prima di "
        "avviarlo di nuovo: due istanze aperte insieme perderebbero conversazioni e impostazioni.",
        path_text(*dir));
  }
  return lock;
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_), message_(std::move(other.message_)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
    message_ = std::move(other.message_);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane::local_storage
