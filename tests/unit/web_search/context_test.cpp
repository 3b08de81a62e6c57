/*
 * Tests build_web_search_context end to end over HTTP. The fixture points the instant-answer, news
 * and search-page endpoints at a loopback server, serves a settable instant-answer reply and a
 * fixed empty feed, and records each request target. Each test sets the reply, passes a user
 * message to context and compares the returned text, or its absence, with the expected rules,
 * sources and notes. TearDown restores the endpoints saved when the fixture was built.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "loopback.hpp"
#include "support/endpoints_and_limits.hpp"
#include "web_search/web_search.hpp"

using namespace corvane;

namespace {

// Every successful context begins with this rules block, followed by the search heading.
const std::string kRules =
    "ISTRUZIONI FONTI:\n- Usa esclusivamente i riferimenti elencati di seguito.\n"
    "- Cita ogni fonte nel formato [Titolo](URL) indicando il dominio.\n"
    "- Non integrare conoscenze non supportate dalle fonti elencate.\n"
    "- Se qualcosa è incerto o contraddittorio, evidenzialo invece di colmare i vuoti.\n\n";

// Serves the instant answer at "/" and the feed at "/rss/search"; records the targets.
class SearchContext : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>([this](const std::string& req, int fd, auto&) {
      // Skips a four-character method and its space, as in "GET ", and takes the text up to the
      // next space. For example, "GET /?q=x HTTP/1.1" gives "/?q=x".
      std::string target = req.substr(4, req.find(' ', 4) - 4);
      std::string status, body;
      {
        // The handler runs on the server thread while the test thread sets replies and reads
        // targets_, so both sides hold mutex_.
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
        bool feed = target.starts_with("/rss/search");
        status = feed ? feed_status_ : answer_status_;
        body = feed ? feed_ : answer_;
      }
      // An exact Content-Length with Connection: close lets the client read the whole body; the
      // server closes the socket once the handler returns.
      LoopbackServer::write_all(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
    });
    // All three endpoints share one base, so requests are told apart only by path. A target under
    // /rss/search gets the feed reply.
    Endpoints e = saved_;
    e.instant_answer = e.news = e.search_page = server_->base();
    set_endpoints(e);
  }
  void TearDown() override {
    // Destroying the server joins its thread before the endpoints are restored.
    server_.reset();
    set_endpoints(saved_);
  }
  void answer(std::string status, std::string body) {
    std::lock_guard lock(mutex_);
    answer_status_ = std::move(status);
    answer_ = std::move(body);
  }
  std::optional<std::string> context(const std::string& content) {
    return web_search::build_web_search_context(content);
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

  // Captured when the fixture is constructed, before SetUp changes the endpoints.
  Endpoints saved_ = endpoints();
  std::unique_ptr<LoopbackServer> server_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::string answer_status_ = "200 OK", answer_ = "{}";
  std::string feed_status_ = "200 OK", feed_ = "<rss></rss>";
};

}  // namespace

// Blank and general messages return nothing and make no request at all.
TEST_F(SearchContext, GeneralAndBlankMessagesAreNotSearched) {
  EXPECT_EQ(context(" \n\t "), std::nullopt);
  EXPECT_EQ(context("Ciao, come stai?"), std::nullopt);
  EXPECT_EQ(context("Spiegami la relatività"), std::nullopt);
  EXPECT_TRUE(targets().empty());
}

// The message is trimmed before it is quoted. The Text's inner CRLF becomes one newline, the part
// before " - " becomes the link title and the part after it an indented line, the link's host
// follows the dash, and a topic without a URL is listed by its text alone.
TEST_F(SearchContext, SourceTextKeepsEveryLineButTheFooter) {
  // Inner CRLF in a topic text, leading blanks of snippet lines.
  answer("200 OK",
         R"({"Results":[{"Text":"Prima\r\nriga - dettaglio","FirstURL":"https://www.ansa.it/a"}],)"
         R"("RelatedTopics":[{"Text":"Seconda"}]})");
  auto c = context("  spiega la teoria dei giochi  ");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, kRules +
                    "🌐 Ricerca web per \"spiega la teoria dei giochi\"\n\n"
                    "1. [Prima\nriga](https://www.ansa.it/a) — www.ansa.it\n   dettaglio\n\n"
                    "2. Seconda\n\n"
                    "ℹ️ Ho incluso più fonti per supportare l'analisi richiesta.\n");
  ASSERT_EQ(targets().size(), 1u);
  // Only the instant-answer endpoint is asked, with the trimmed message percent-encoded and
  // format=json after it.
  EXPECT_TRUE(targets()[0].starts_with("/?q=spiega%20la%20teoria%20dei%20giochi&format=json"));
}

// An analysis query lists six sources. Of nine related topics, T0 to T5 become items 1 to 6 and T6
// is not shown.
TEST_F(SearchContext, AnalysisAsksForSixResults) {
  std::string topics;
  for (int i = 0; i < 9; ++i) topics += std::string(i ? "," : "") + R"({"Text":"T)" + std::to_string(i) + R"("})";
  answer("200 OK", R"({"RelatedTopics":[)" + topics + "]}");
  auto c = context("ricerca sui vulcani");
  ASSERT_TRUE(c);
  EXPECT_NE(c->find("6. T5\n"), std::string::npos);
  EXPECT_EQ(c->find("7. T6"), std::string::npos);
}

TEST_F(SearchContext, NotesFollowTheSources) {
  answer("200 OK", R"({"AbstractText":"Sintesi","AbstractURL":"https://www.reuters.com/x"})");
  // Refinement drops the leading verb and the trailing clause, leaving "notizie". The refinement's
  // note comes after the abstract line, separated by a blank line.
  auto c = context("Cerca notizie ovvero la giornata odierna");
  ASSERT_TRUE(c);
  const std::string notes =
      "\n\nNota preprocessing: Ho ignorato l'istruzione iniziale per concentrarmi sui termini di ricerca principali.";
  EXPECT_TRUE(c->starts_with(kRules + "🌐 Ricerca web per \"notizie\"\n")) << *c;
  EXPECT_TRUE(c->ends_with("Sintesi principale: Sintesi (fonte: https://www.reuters.com/x)\n" + notes)) << *c;
}

TEST_F(SearchContext, NothingFoundAndFailure) {
  const std::string tail =
      "\".\nDevi rispondere seguendo queste istruzioni, senza eccezioni:\n"
      "1. Comunica chiaramente che non sono disponibili aggiornamenti verificati per l'argomento richiesto.\n"
      "2. Non inventare eventi, non riassumere conoscenze pregresse e non citare fonti inesistenti.\n"
      "3. Suggerisci eventualmente di riprovare più tardi o di fornire maggiori dettagli, ma evita qualsiasi "
      "speculazione.";
  // A reply whose only field is Answer yields no sources, so the no-sources instructions are
  // returned, quoting the refined query.
  answer("200 OK", R"({"Answer":"x"})");
  // The refined query names the search; the refinement's note never shows here.
  EXPECT_EQ(context(" Trova le notizie "), "NESSUNA FONTE AFFIDABILE TROVATA per la ricerca \"notizie" + tail);

  // A non-200 status and an unparsable body give two different failure texts. Each quotes the
  // refined query; "Mostrami le news" refines to "news".
  answer("404 Not Found", "{}");
  EXPECT_EQ(context("news"), "Ricerca web fallita per \"news\": Risposta non valida dal motore di ricerca. "
                             "Comunica all'utente che non è stato possibile ottenere fonti aggiornate.");
  answer("200 OK", "not json");
  EXPECT_EQ(context("Mostrami le news"), "Ricerca web fallita per \"news\": Impossibile analizzare la risposta del "
                                         "motore di ricerca. Comunica all'utente che non è stato possibile ottenere "
                                         "fonti aggiornate.");
}
