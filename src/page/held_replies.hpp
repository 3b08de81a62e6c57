#pragma once
// Answers that reach the page as a response of our own scheme instead of the message's
// reply: those that come after the message handler returned (which answered with their
// address at once) and those too long for the reply. Each waits at its address until the
// page fetches it, for the page load it was meant for only. No GTK here: the window hands
// each fetch over as the function that finishes it. Main thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvane::page {

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;
  // Finishes one fetch: with the envelope's bytes, or refused (null).
  using Finish = std::function<void(std::unique_ptr<std::string> envelope)>;
  // The page fetches an address as soon as it has it; an answer left longer than this is
  // one nobody will fetch.
  static constexpr std::chrono::seconds kUnfetched{30};

  HeldReplies() = default;
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies();

  // A new address (a path below "/__reply/") for an answer of the current page load.
  std::string expect();
  // The answer at `path`: handed to the fetch that waits for it, else kept from `now` until
  // the page fetches it; dropped when nothing is expected there (its page load has gone).
  void answer(const std::string& path, std::string envelope, Clock::time_point now);
  // The page fetches `path`. `finish` runs exactly once: at once when the answer is there
  // (it is then forgotten), when nothing is expected there or a fetch of it already waits;
  // else when the answer comes or the page goes.
  void fetch(const std::string& path, Finish finish);
  // A fetch that was given the answer at `path` and could not carry it hands it back, from
  // inside its `finish`: it is kept there again, from `now`, for the page's next fetch.
  void hand_back(const std::string& path, std::unique_ptr<std::string> envelope, Clock::time_point now);
  // The page loads again, or its process ended: the answers kept for it go, the fetches
  // still waiting are refused, and later answers for it are dropped.
  void page_gone();
  // Drops the answers kept since `kUnfetched` before `now`; the next time to call it, none
  // while no answer is kept.
  std::optional<Clock::time_point> expire(Clock::time_point now);

  std::size_t addresses() const { return entries_.size(); }
  std::size_t kept_bytes() const;

 private:
  struct Entry {
    std::unique_ptr<std::string> envelope;  // the answer, once it came
    Clock::time_point kept_since{};
    Finish waiting;  // a fetch that came before the answer
  };
  std::unordered_map<std::string, Entry> entries_;
};

inline constexpr const char* kReplyPath = "/__reply/";

}  // namespace corvane::page
