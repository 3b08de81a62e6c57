/*
 * Checks the trust filter and the URL parser it is tested with. is_trusted_url is expected to
 * judge a link by the host of its parsed URL: accepted hosts and their subdomains pass, while user
 * info, query text, IP addresses, unparseable or non-web links and lookalike names fail.
 * filter_trusted_news keeps only trusted items and adds the number it drops to a caller's counter.
 * The parser cases pin down the canonical serialisation and how query pairs are decoded.
 */
#include "web_search/trusted.hpp"

#include <gtest/gtest.h>

#include "support/url.hpp"

using namespace corvane::web_search;

TEST(TrustedSources, Hosts) {
  // Each row pairs a raw link with the verdict expected for it, so the cases include surrounding
  // whitespace, odd casing and encoded hosts.
  struct Case {
    const char* link;
    bool trusted;
  } cases[] = {
      {"https://www.ansa.it/sito/notizie/x.html", true},
      {"https://ansa.it", true},
      {"HTTPS://WWW.ANSA.IT/A", true},
      {"https://notansa.it/", false},
      {"https://ansa.it.example.com/", false},
      {"https://a.b.reuters.com/world", true},
      {"http://user:pw@www.bbc.co.uk:8080/news?x=1#y", true},
      {"https://www.ansa.it@evil.example/", false},      // user info is not the host
      {"https://evil.example/?u=https://ansa.it", false},
      {"https://www.salute.gov.it/portale", true},
      {"https://www.whitehouse.gov/", true},
      {"https://ec.europa.eu/x", true},
      {"https://mit.edu/", true},
      {"https://education.example/", false},  // ends in "edu" but not ".edu"
      {"https://news.google.com/rss/articles/abc", true},
      {"http://127.0.0.1/", false},
      {"http://[::1]/", false},
      {"http://0x7f.1/", false},  // an IPv4 address in hex
      {"ansa.it", false},
      {"www.ansa.it/x", false},
      {"", false},
      {"mailto:redazione@ansa.it", false},
      {"  https://www.ansa.it/x\n", true},
      {"https://www.ANSA.it./", false},  // the trailing dot makes another name
      {"https://xn--a.ansa.it/", false},  // invalid punycode label
      {"https://ñ.ansa.it/", true},  // IDNA-encoded subdomain
      {"https://ansa%2Eit/", true},  // percent-encoded dot in the host
      {"https://ansa.it:99999/", false},  // port out of range: not a URL
      {"https:////www.ansa.it", true},
  };
  // Streaming the link into the failure message names the row that broke, since every row shares
  // one assertion.
  for (const auto& c : cases) EXPECT_EQ(is_trusted_url(c.link), c.trusted) << c.link;
}

TEST(TrustedSources, FilterCountsTheRest) {
  std::size_t discarded = 0;
  // An empty input must yield nothing and leave the counter untouched.
  EXPECT_TRUE(filter_trusted_news({}, discarded).empty());
  EXPECT_EQ(discarded, 0u);
  std::vector<NewsItem> items = {{"a", std::nullopt, "https://spam.example/a"},
                                 {"b", "s", "https://www.reuters.com/b"},
                                 {"c", std::nullopt, "not a url"}};
  // The counter starts at 3 to show that it is added to, not reset: 3 plus the two rejected items
  // gives 5.
  discarded = 3;
  auto kept = filter_trusted_news(items, discarded);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, "b");
  EXPECT_EQ(discarded, 5u);
}

TEST(UrlParser, SerialisesAndReadsQueries) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: does not parse
  } cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"http://example.com:80/a/./b/../c", "http://example.com/a/c"},
      {"https://ex.com/a b?c d#e f", "https://ex.com/a%20b?c%20d#e%20f"},
      {"https://bücher.de/ü", "https://xn--bcher-kva.de/%C3%BC"},
      {"http://192.168.0.1:8080/", "http://192.168.0.1:8080/"},
      {"http://3232235521/", "http://192.168.0.1/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"https://a\\b\\c", "https://a/b/c"},
      {"http://256.1.1.1/", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://", nullptr},
      {"//example.com", nullptr},
      {"1http://x", nullptr},
      {"mailto:A@B", "mailto:A@B"},
      {"foo://Host/x", "foo://Host/x"},
  };
  for (const auto& c : cases) {
    auto u = corvane::url::parse(c.in);
    // A null expectation means parsing must fail, so the serialisation check is skipped.
    if (!c.out) {
      EXPECT_FALSE(u) << c.in;
      continue;
    }
    // ASSERT stops this test before an empty result would be dereferenced.
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->serialize(), c.out) << c.in;
  }
  auto u = corvane::url::parse("https://news.example/x?a=1&url=https%3A%2F%2Fansa.it%2Fa+b&&u=%ZZ&v");
  ASSERT_TRUE(u);
  auto pairs = u->query_pairs();
  // The empty segment between the two ampersands yields no pair, leaving a=1, url, u and v.
  ASSERT_EQ(pairs.size(), 4u);
  // The value is percent-decoded and its plus sign becomes a space.
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"url", "https://ansa.it/a b"}));
  // A malformed escape is kept as literal text rather than rejecting the pair.
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"u", "%ZZ"}));
  // A key with no equals sign gets an empty value.
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"v", ""}));
}
