// The answers that wait at an address for the page: each fetch finished exactly once,
// whether it comes before or after its answer; nothing kept for a page load that has gone,
// nor past the time the page would have fetched it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page/held_replies.hpp"

using namespace corvane::page;
using Clock = HeldReplies::Clock;

namespace {

// What the fetches were finished with, in order: the envelope, or "refused".
struct Fetches {
  std::vector<std::string> done;
  HeldReplies::Finish one() {
    return [this](std::unique_ptr<std::string> envelope) { done.push_back(envelope ? *envelope : "refused"); };
  }
};

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

TEST(HeldReplies, EachFetchIsFinishedOnceWhicheverComesFirst) {
  struct Case {
    const char* what;
    bool fetch_first;
  };
  for (const Case& c : {Case{"answer first", false}, Case{"fetch first", true}}) {
    SCOPED_TRACE(c.what);
    HeldReplies replies;
    Fetches f;
    const std::string path = replies.expect();
    EXPECT_TRUE(path.starts_with("/__reply/"));
    if (c.fetch_first) {
      replies.fetch(path, f.one());
      EXPECT_TRUE(f.done.empty());  // it waits for the answer
    }
    replies.answer(path, "{\"ok\":\"perché 🔗\"}", t0);
    if (!c.fetch_first) replies.fetch(path, f.one());
    EXPECT_EQ(f.done, std::vector<std::string>{"{\"ok\":\"perché 🔗\"}"});
    // Served once: a second fetch, or a second answer, finds nothing there.
    replies.answer(path, "{\"ok\":2}", t0);
    replies.fetch(path, f.one());
    EXPECT_EQ(f.done.back(), "refused");
    EXPECT_EQ(replies.addresses(), 0u);
    EXPECT_EQ(f.done.size(), 2u);
  }
}

TEST(HeldReplies, UnknownAddressesAndASecondWaitingFetchAreRefusedAtOnce) {
  HeldReplies replies;
  Fetches f;
  replies.fetch("/__reply/nessuna", f.one());
  EXPECT_EQ(f.done, std::vector<std::string>{"refused"});
  const std::string path = replies.expect();
  replies.fetch(path, f.one());
  replies.fetch(path, f.one());  // the same address again while the first waits
  EXPECT_EQ(f.done, (std::vector<std::string>{"refused", "refused"}));
  replies.answer(path, "{\"ok\":null}", t0);
  EXPECT_EQ(f.done, (std::vector<std::string>{"refused", "refused", "{\"ok\":null}"}));
}

TEST(HeldReplies, ANewPageLoadDropsWhatWasMeantForTheOldOne) {
  HeldReplies replies;
  Fetches f;
  const std::string waiting = replies.expect();   // fetched, not answered
  const std::string kept = replies.expect();      // answered, not fetched
  const std::string running = replies.expect();   // neither yet
  replies.fetch(waiting, f.one());
  replies.answer(kept, std::string(3 << 20, 'x'), t0);
  EXPECT_EQ(replies.kept_bytes(), std::size_t{3} << 20);

  replies.page_gone();
  EXPECT_EQ(f.done, std::vector<std::string>{"refused"});  // WebKit may have stopped it already
  EXPECT_EQ(replies.addresses(), 0u);
  EXPECT_EQ(replies.kept_bytes(), 0u);
  // The answers that come later for the old page are dropped, not kept for anyone.
  replies.answer(running, std::string(3 << 20, 'y'), t0);
  replies.answer(waiting, "{\"ok\":1}", t0);
  EXPECT_EQ(replies.addresses(), 0u);
  EXPECT_EQ(replies.kept_bytes(), 0u);
  replies.fetch(kept, f.one());
  replies.fetch(running, f.one());
  EXPECT_EQ(f.done, (std::vector<std::string>{"refused", "refused", "refused"}));
}

TEST(HeldReplies, AnAnswerNotFetchedInTimeGoes) {
  HeldReplies replies;
  Fetches f;
  EXPECT_EQ(replies.expire(t0), std::nullopt);  // nothing kept, nothing to wait for
  const std::string early = replies.expect();
  const std::string late = replies.expect();
  const std::string running = replies.expect();
  const std::string waiting = replies.expect();
  replies.fetch(waiting, f.one());
  replies.answer(early, "{\"ok\":\"presto\"}", t0);
  replies.answer(late, "{\"ok\":\"tardi\"}", t0 + std::chrono::seconds(10));

  EXPECT_EQ(replies.expire(t0 + HeldReplies::kUnfetched - std::chrono::milliseconds(1)),
            t0 + HeldReplies::kUnfetched);
  EXPECT_EQ(replies.addresses(), 4u);
  // Due: the first goes; the second is due ten seconds later; a command still running and
  // a fetch waiting for its answer are not kept answers and stay.
  EXPECT_EQ(replies.expire(t0 + HeldReplies::kUnfetched), t0 + std::chrono::seconds(10) + HeldReplies::kUnfetched);
  replies.fetch(early, f.one());
  replies.fetch(late, f.one());
  EXPECT_EQ(f.done, (std::vector<std::string>{"refused", "{\"ok\":\"tardi\"}"}));
  EXPECT_EQ(replies.expire(t0 + std::chrono::hours(1)), std::nullopt);
  replies.answer(running, "{\"ok\":3}", t0 + std::chrono::hours(1));
  replies.answer(waiting, "{\"ok\":4}", t0 + std::chrono::hours(1));
  replies.fetch(running, f.one());
  EXPECT_EQ(f.done, (std::vector<std::string>{"refused", "{\"ok\":\"tardi\"}", "{\"ok\":4}", "{\"ok\":3}"}));
}

// The page's process could not be given the answer in one piece (no memfd could be made):
// it stays at its address for the page's fetch of it, once, and goes when that is due.
TEST(HeldReplies, AnAnswerHandedBackWaitsForTheNextFetch) {
  struct Case {
    const char* what;
    bool fetch_first;
  };
  for (const Case& c : {Case{"answer first", false}, Case{"fetch first", true}}) {
    SCOPED_TRACE(c.what);
    HeldReplies replies;
    Fetches f;
    const std::string path = replies.expect();
    auto hand_back = [&](std::unique_ptr<std::string> envelope) {
      replies.hand_back(path, std::move(envelope), t0 + std::chrono::seconds(5));
    };
    if (c.fetch_first) replies.fetch(path, hand_back);
    replies.answer(path, "{\"ok\":\"città\"}", t0);
    if (!c.fetch_first) replies.fetch(path, hand_back);
    EXPECT_EQ(replies.kept_bytes(), std::string("{\"ok\":\"città\"}").size());
    EXPECT_EQ(replies.expire(t0 + HeldReplies::kUnfetched), t0 + std::chrono::seconds(5) + HeldReplies::kUnfetched);
    replies.fetch(path, f.one());
    replies.fetch(path, f.one());
    EXPECT_EQ(f.done, (std::vector<std::string>{"{\"ok\":\"città\"}", "refused"}));
    EXPECT_EQ(replies.addresses(), 0u);
  }
  // Handed back after it was due, it goes at the next expiry.
  HeldReplies replies;
  Fetches f;
  const std::string path = replies.expect();
  replies.answer(path, "{\"ok\":1}", t0);
  replies.fetch(path, [&](std::unique_ptr<std::string> envelope) { replies.hand_back(path, std::move(envelope), t0); });
  EXPECT_EQ(replies.expire(t0 + HeldReplies::kUnfetched), std::nullopt);
  replies.fetch(path, f.one());
  EXPECT_EQ(f.done, std::vector<std::string>{"refused"});
}

TEST(HeldReplies, AFetchRefusedWhileThePageGoesFindsTheStoreEmpty) {
  HeldReplies replies;
  const std::string a = replies.expect();
  const std::string b = replies.expect();
  std::vector<std::size_t> seen;
  for (const auto& path : {a, b}) {
    replies.fetch(path, [&](std::unique_ptr<std::string>) { seen.push_back(replies.addresses()); });
  }
  replies.page_gone();
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0}));
}

}  // namespace
