/*
 * Keeps one map entry per reply address, where answer and fetch meet in whichever order they
 * arrive. The second of the two to arrive hands the envelope to the finish and erases the entry.
 * hand_back recreates an entry for an envelope that a fetch could not deliver. expire drops
 * envelopes left unfetched, and page_gone empties the map, refusing every fetch still waiting.
 */
#include "page/held_replies.hpp"

#include <utility>
#include <vector>

#include "support/ids.hpp"

namespace corvane::page {

HeldReplies::~HeldReplies() { page_gone(); }

std::string HeldReplies::expect() {
  std::string path = kReplyPath + new_uuid_v4();
  entries_.emplace(path, Entry{});
  return path;
}

void HeldReplies::answer(const std::string& path, std::string envelope, Clock::time_point now) {
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  if (it->second.waiting) {
    // The finish is moved out and the entry erased before it runs, so a hand_back from inside it
    // creates a fresh entry instead of meeting this one.
    Finish finish = std::move(it->second.waiting);
    entries_.erase(it);
    finish(std::make_unique<std::string>(std::move(envelope)));
    return;
  }
  it->second.envelope = std::make_unique<std::string>(std::move(envelope));
  it->second.kept_since = now;
}

void HeldReplies::fetch(const std::string& path, Finish finish) {
  auto it = entries_.find(path);
  // A second fetch of an address whose first fetch still waits is refused, and the first fetch
  // keeps waiting.
  if (it == entries_.end() || it->second.waiting) {
    finish(nullptr);
    return;
  }
  if (it->second.envelope) {
    std::unique_ptr<std::string> envelope = std::move(it->second.envelope);
    entries_.erase(it);
    finish(std::move(envelope));
    return;
  }
  it->second.waiting = std::move(finish);
}

void HeldReplies::hand_back(const std::string& path, std::unique_ptr<std::string> envelope, Clock::time_point now) {
  if (!envelope) return;
  Entry& entry = entries_[path];
  entry.envelope = std::move(envelope);
  entry.kept_since = now;
}

void HeldReplies::page_gone() {
  // Taken out first: a fetch refused here must find the store already empty.
  std::vector<Finish> refused;
  for (auto& [path, entry] : entries_) {
    if (entry.waiting) refused.push_back(std::move(entry.waiting));
  }
  entries_.clear();
  for (auto& finish : refused) finish(nullptr);
}

std::optional<HeldReplies::Clock::time_point> HeldReplies::expire(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry without an envelope is an address still awaiting its answer, so it is never timed
    // out here.
    if (!it->second.envelope) {
      ++it;
      continue;
    }
    // For example, an answer kept at 10 s is due at 40 s: a call at 40 s drops it, while a call at
    // 39 s keeps it and returns 40 s as the next time.
    const Clock::time_point due = it->second.kept_since + kUnfetched;
    if (due <= now) {
      it = entries_.erase(it);
      continue;
    }
    if (!next || due < *next) next = due;
    ++it;
  }
  return next;
}

std::size_t HeldReplies::kept_bytes() const {
  std::size_t n = 0;
  for (const auto& [path, entry] : entries_) {
    if (entry.envelope) n += entry.envelope->size();
  }
  return n;
}

}  // namespace corvane::page
