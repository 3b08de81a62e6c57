// A command that throws costs its own answer, not the process: sync bodies on the
// caller's thread and async ones on their task's thread.
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>
#include <string>

#include "commands/command_table.hpp"

using namespace corvane;
using namespace corvane::commands;

namespace {

// Bind throws inside the binder, before any Body exists; Body throws only once the returned body
// runs, after binding has succeeded.
enum class Where { Bind, Body };

// The cases table expects each kind to show up in the answer as follows: kind 0 is a
// std::runtime_error whose message appears as is, kind 1 is a std::bad_alloc expected as
// "std::bad_alloc", and any other kind throws an int, expected as "eccezione sconosciuta".
[[noreturn]] void throw_kind(int kind) {
  switch (kind) {
    case 0:
      throw std::runtime_error("vettore fuori misura");
    case 1:
      throw std::bad_alloc();
    default:
      throw 42;  // not a std::exception
  }
}

CommandDef throwing(const std::string& name, Mode mode, Where where, int kind) {
  // The binder reads the optional "x" argument before anything else, so a Bind fault is raised
  // after an argument read has already succeeded.
  return {name, mode, false, [where, kind](ArgReader& a) -> Body {
            a.opt_text("x");
            if (where == Where::Bind) throw_kind(kind);
            // No return statement is needed because throw_kind is [[noreturn]], so this body never
            // produces a Result.
            return [kind]() -> Result<json::Json> { throw_kind(kind); };
          }};
}

// Runs one call and waits for its answer; counts how often `answer` ran.
Answer call(const CommandTable& t, const std::string& name, int* answers = nullptr) {
  json::Doc doc;
  doc.root = json::Json::object();
  // The promise lets this thread block until the table answers, whether the answer comes on this
  // thread (sync) or on a task's thread (async).
  std::promise<Answer> p;
  // If the table answered twice, the second set_value would throw, and `answers` would record the
  // extra call.
  t.invoke(name, doc, [&](Answer a) {
    if (answers) ++*answers;
    p.set_value(std::move(a));
  });
  return p.get_future().get();
}

TEST(FaultBarrier, AThrowingCommandAnswersAnInternalErrorAndTheTableGoesOn) {
  CommandTable t;
  t.add({"ping", Mode::Sync, false, [](ArgReader&) -> Body { return [] { return Result<json::Json>(json::Json("pong")); }; }});
  t.add({"ping_async", Mode::Async, false,
         [](ArgReader&) -> Body { return [] { return Result<json::Json>(json::Json("pong")); }; }});
  const struct {
    Mode mode;
    Where where;
    int kind;
    const char* answer;
  } cases[] = {
      {Mode::Sync, Where::Body, 0, "Errore interno: vettore fuori misura"},
      {Mode::Sync, Where::Body, 1, "Errore interno: std::bad_alloc"},
      {Mode::Sync, Where::Body, 2, "Errore interno: eccezione sconosciuta"},
      {Mode::Sync, Where::Bind, 0, "Errore interno: vettore fuori misura"},
      {Mode::Async, Where::Body, 0, "Errore interno: vettore fuori misura"},
      {Mode::Async, Where::Body, 1, "Errore interno: std::bad_alloc"},
      {Mode::Async, Where::Body, 2, "Errore interno: eccezione sconosciuta"},
      {Mode::Async, Where::Bind, 1, "Errore interno: std::bad_alloc"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a fresh name, guasto_0 to guasto_7, so every add registers a new command.
    const std::string name = "guasto_" + std::to_string(n++);
    const std::string label = name + (c.mode == Mode::Sync ? " sync" : " async");
    t.add(throwing(name, c.mode, c.where, c.kind));
    int answers = 0;
    ::testing::internal::CaptureStderr();
    // Stderr is captured only around this call, so `log` holds only this case's report, and that
    // report must already be written by the time the answer comes back.
    Answer a = call(t, name, &answers);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(a.has_value()) << label;
    EXPECT_EQ(a.error(), c.answer) << label;
    EXPECT_EQ(answers, 1) << label;
    // The fault is told on standard error, with the command that raised it.
    const std::string what = std::string(c.answer).substr(std::string("Errore interno: ").size());
    // `what` is the answer with its "Errore interno: " prefix removed, for example "vettore fuori
    // misura"; the log must contain both it and the command's name.
    EXPECT_NE(log.find(name), std::string::npos) << label << ": " << log;
    EXPECT_NE(log.find(what), std::string::npos) << label << ": " << log;
    // After each fault, both the sync and the async command still answer normally.
    EXPECT_EQ(*call(t, "ping"), json::Json("pong")) << label;
    EXPECT_EQ(*call(t, "ping_async"), json::Json("pong")) << label;
  }
}

}  // namespace
