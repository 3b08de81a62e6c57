#pragma once
// Fair locks: waiters are served strictly in arrival order (ticket lock).
// Every asynchronous command runs on a thread of its own, so waiting here never
// takes a worker away from the other commands.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(m_);
    const std::uint64_t ticket = next_++;
    cv_.wait(g, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(m_);
      ++serving_;
    }
    cv_.notify_all();
  }
  // Number of holders plus waiters; for tests and diagnostics only.
  std::uint64_t queued() const {
    std::lock_guard<std::mutex> g(m_);
    return next_ - serving_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// A value behind a FifoMutex. lock() returns a guard that gives access to the value.
template <class T>
class FifoLocked {
 public:
  class Guard {
   public:
    explicit Guard(FifoLocked& owner) : owner_(&owner) { owner_->mutex_.lock(); }
    Guard(Guard&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (owner_) owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    FifoLocked* owner_;
  };

  FifoLocked() = default;
  explicit FifoLocked(T value) : value_(std::move(value)) {}
  FifoLocked(const FifoLocked&) = delete;
  FifoLocked& operator=(const FifoLocked&) = delete;

  [[nodiscard]] Guard lock() { return Guard(*this); }
  const FifoMutex& mutex() const { return mutex_; }

 private:
  FifoMutex mutex_;
  T value_{};
};

template <class T>
using SharedFifoLocked = std::shared_ptr<FifoLocked<T>>;

}  // namespace corvane
