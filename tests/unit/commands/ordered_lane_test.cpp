// The ordered lane: once the table's worker is started, its bodies run off the caller's
// thread, one at a time and in call order, while the caller's lane keeps answering.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"

using namespace corvane;
using namespace corvane::commands;

namespace {

// What the ordered bodies did, in the order they did it.
struct Journal {
  std::mutex m;
  std::vector<std::string> entries;
  std::vector<std::thread::id> threads;
  void note(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    entries.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
};

// An ordered command that notes its "tag" argument; "tieni" makes it wait for `release`
// after telling `started`.
CommandDef noting(const std::string& name, Journal& journal, std::promise<void>* started,
                  std::shared_future<void> release) {
  return {name, Mode::Sync, false,
          [&journal, started, release](ArgReader& a) -> Body {
            auto tag = a.text("tag");
            return [&journal, started, release, tag]() -> Result<json::Json> {
              if (tag == "tieni") {
                started->set_value();
                release.wait();
              }
              if (tag == "guasto") throw std::runtime_error("guasto di prova");
              journal.note(tag);
              return json::Json(tag);
            };
          },
          Lane::Ordered};
}

struct Call {
  std::promise<Answer> answer;
  std::future<Answer> future = answer.get_future();
  bool answered_in_call = false;
  std::thread::id answered_on;
};

bool answered(Call& c) { return c.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

void invoke(const CommandTable& t, const std::string& name, const std::string& tag, Call& c) {
  json::Doc doc;
  doc.root = json::Json{{"tag", tag}};
  t.invoke(name, doc, [&c](Answer a) {
    c.answered_on = std::this_thread::get_id();
    c.answer.set_value(std::move(a));
  });
  c.answered_in_call = answered(c);
}

}  // namespace

TEST(OrderedLane, HeldBodyKeepsTheCallerAnsweringAndTheQueueInOrder) {
  Journal journal;
  std::promise<void> started;
  std::promise<void> release;
  CommandTable t;
  t.add(noting("salva", journal, &started, release.get_future().share()));
  t.add({"ora", Mode::Sync, false, [](ArgReader&) -> Body { return [] { return Result<json::Json>(json::Json("12:00")); }; }});
  t.start_ordered_worker();

  Call held, quick;
  invoke(t, "salva", "tieni", held);
  started.get_future().wait();  // the body runs and waits
  // The caller's lane answers during its call while the ordered body is held.
  invoke(t, "ora", "", quick);
  ASSERT_TRUE(quick.answered_in_call);
  EXPECT_EQ(quick.answered_on, std::this_thread::get_id());
  EXPECT_EQ(*quick.future.get(), json::Json("12:00"));

  // Calls queued behind the held one: refused arguments are still answered at once, the
  // others wait their turn, a throwing body costs only its own answer.
  std::vector<Call> queued(5);
  const char* tags[] = {"uno", "due", "guasto", "tre", "quattro"};
  for (int k = 0; k < 5; ++k) invoke(t, "salva", tags[k], queued[k]);
  Call refused;
  {
    json::Doc doc;
    doc.root = json::Json::object();
    t.invoke("salva", doc, [&](Answer a) { refused.answer.set_value(std::move(a)); });
  }
  ASSERT_TRUE(answered(refused));
  EXPECT_EQ(refused.future.get().error(),
            "invalid args `tag` for command `salva`: command salva missing required key tag");
  EXPECT_FALSE(answered(held));
  for (auto& c : queued) EXPECT_FALSE(answered(c));
  {
    std::lock_guard<std::mutex> g(journal.m);
    EXPECT_TRUE(journal.entries.empty());
  }

  ::testing::internal::CaptureStderr();
  release.set_value();
  EXPECT_EQ(*held.future.get(), json::Json("tieni"));
  std::vector<Answer> answers;
  for (auto& c : queued) answers.push_back(c.future.get());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*answers[0], json::Json("uno"));
  EXPECT_EQ(*answers[1], json::Json("due"));
  ASSERT_FALSE(answers[2].has_value());
  EXPECT_EQ(answers[2].error(), "Errore interno: guasto di prova");
  EXPECT_NE(log.find("salva"), std::string::npos) << log;
  EXPECT_EQ(*answers[3], json::Json("tre"));
  EXPECT_EQ(*answers[4], json::Json("quattro"));
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"tieni", "uno", "due", "tre", "quattro"}));
  for (const auto& id : journal.threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, journal.threads.front()) << "one worker for the lane";
  }
  for (auto& c : queued) {
    EXPECT_FALSE(c.answered_in_call);
    EXPECT_EQ(c.answered_on, journal.threads.front()) << "answered on the worker";
  }
}

TEST(OrderedLane, WithoutTheWorkerOrderedCommandsAnswerDuringTheCall) {
  Journal journal;
  std::promise<void> never_used;
  CommandTable t;
  t.add(noting("salva", journal, &never_used, std::shared_future<void>()));
  for (const char* tag : {"uno", "due"}) {
    Call c;
    invoke(t, "salva", tag, c);
    ASSERT_TRUE(answered(c)) << tag;
    EXPECT_TRUE(c.answered_in_call) << tag;
    EXPECT_EQ(*c.future.get(), json::Json(tag));
  }
  EXPECT_EQ(journal.threads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

TEST(OrderedLane, FinishingWaitsForEveryCallMadeBefore) {
  Journal journal;
  std::promise<void> started;
  std::promise<void> release;
  CommandTable t;
  t.add(noting("salva", journal, &started, release.get_future().share()));
  t.start_ordered_worker();
  std::vector<Call> calls(3);
  invoke(t, "salva", "tieni", calls[0]);
  invoke(t, "salva", "uno", calls[1]);
  invoke(t, "salva", "due", calls[2]);
  std::thread releaser([&] {
    started.get_future().wait();
    release.set_value();
  });
  t.finish_ordered();  // as the app does once its window has closed
  for (auto& c : calls) EXPECT_TRUE(answered(c));
  releaser.join();
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"tieni", "uno", "due"}));
}
