/*
 * Tests the feed-scanning parts without any network: parse_rfc2822, capture_rss_field,
 * decode_html_references, and scan_feed, which combines them. scan_feed keeps recent items,
 * rewrites links on the feed's host and builds snippets. The helpers utc and rfc2822 build times
 * and their text form, and item assembles one RSS item from a title, link, date and extra markup.
 */
#include "web_search/feed_scan.hpp"

#include <gtest/gtest.h>

#include <date/date.h>

#include "web_search/html_entities.hpp"

using namespace corvane::web_search;
using namespace std::chrono;

namespace {

sys_seconds utc(int y, unsigned m, unsigned d, int h, int mi, int s) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Always writes GMT in the form the parser reads; utc(2026,3,7,9,30,0) gives "Sat, 07 Mar 2026
// 09:30:00 GMT".
std::string rfc2822(sys_seconds t) { return date::format("%a, %d %b %Y %H:%M:%S GMT", t); }

std::string item(const std::string& title, const std::string& link, sys_seconds when,
                 const std::string& extra = "") {
  return "<item><title>" + title + "</title><link>" + link + "</link><pubDate>" + rfc2822(when) + "</pubDate>" +
         extra + "</item>";
}

}  // namespace

// An offset is subtracted to reach UTC: 09:30 at +0100 is 08:30, and 09:30:15 at -0230 is
// 12:00:15. EST adds 5 hours and PDT 7. Two-digit years land in 2026 or 1999, and a trailing
// comment in parentheses is ignored. Unknown zones, a missing zone, J, a two-digit offset, an
// impossible day or hour, and a weekday without its comma all fail.
TEST(Rfc2822, Dates) {
  struct Case {
    const char* text;
    std::optional<sys_seconds> when;
  } cases[] = {
      {"Sat, 07 Mar 2026 09:30:00 GMT", utc(2026, 3, 7, 9, 30, 0)},
      {"Mon, 07 Mar 2026 09:30:00 GMT", utc(2026, 3, 7, 9, 30, 0)},  // wrong weekday: still read
      {"7 Mar 2026 09:30 +0100", utc(2026, 3, 7, 8, 30, 0)},
      {"Sat, 7 mar 2026 09:30:15 -0230", utc(2026, 3, 7, 12, 0, 15)},
      {"Sat, 07 Mar 2026 09:30:00 EST", utc(2026, 3, 7, 14, 30, 0)},
      {"Sat, 07 Mar 2026 09:30:00 PDT", utc(2026, 3, 7, 16, 30, 0)},
      {"Sat, 07 Mar 2026 09:30:00 UT", utc(2026, 3, 7, 9, 30, 0)},
      {"Sat, 07 Mar 2026 09:30:00 z", utc(2026, 3, 7, 9, 30, 0)},
      {"Sat, 07 Mar 2026 09:30:00 A", utc(2026, 3, 7, 9, 30, 0)},  // military zones mean -0000
      {"07 Mar 26 09:30:00 GMT", utc(2026, 3, 7, 9, 30, 0)},
      {"07 Mar 99 09:30:00 GMT", utc(1999, 3, 7, 9, 30, 0)},
      {"Sat, 07 Mar 2026 09:30:00 +0000 (UTC)", utc(2026, 3, 7, 9, 30, 0)},
      {"  Sat ,  07   Mar 2026   09:30:00   GMT  ", utc(2026, 3, 7, 9, 30, 0)},
      {"2026-03-07", std::nullopt},
      {"2026-03-07T09:30:00Z", std::nullopt},
      {"Sat, 30 Feb 2026 09:30:00 GMT", std::nullopt},
      {"Sat, 07 Mar 2026 25:30:00 GMT", std::nullopt},
      {"Sat, 07 Mar 2026 09:30:00", std::nullopt},
      {"Sat, 07 Mar 2026 09:30:00 CET", std::nullopt},
      {"Sat, 07 Mar 2026 09:30:00 J", std::nullopt},
      {"Sat, 07 Mar 2026 09:30:00 +01", std::nullopt},
      {"Xyz, 07 Mar 2026 09:30:00 GMT", std::nullopt},
      {"Sat 07 Mar 2026 09:30:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc2822(c.text), c.when) << c.text;
}

// Matches only the first lowercase tag written without attributes. Content is trimmed and a blank
// value gives nothing. Plain text is entity-decoded, while CDATA text is kept literally.
TEST(RssField, Capture) {
  struct Case {
    const char* item;
    RssField field;
    std::optional<std::string> value;
  } cases[] = {
      {"<title><![CDATA[ Pane & <b>Coperto</b> ]]></title>", RssField::Title, "Pane & <b>Coperto</b>"},
      {"<title>Pane &amp; Coperto</title>", RssField::Title, "Pane & Coperto"},
      {"<title>  \n </title>", RssField::Title, std::nullopt},
      {"<title><![CDATA[   ]]></title>", RssField::Title, std::nullopt},
      {"<title>uno</title><title>due</title>", RssField::Title, "uno"},
      {"<title>a\nb</title>", RssField::Title, "a\nb"},
      {"<TITLE>x</TITLE>", RssField::Title, std::nullopt},
      {"<title lang=\"it\">x</title>", RssField::Title, std::nullopt},
      {"<title>senza chiusura", RssField::Title, std::nullopt},
      // CDATA not closed right before the tag: the plain alternative takes the raw text.
      {"<title><![CDATA[x]]> e altro</title>", RssField::Title, "<![CDATA[x]]> e altro"},
      // The CDATA content may hold a closing tag; it ends only at "]]></title>".
      {"<title><![CDATA[a</title>b]]></title>", RssField::Title, "a</title>b"},
      {"<link>https://x.example/?a=1&amp;b=2</link>", RssField::Link, "https://x.example/?a=1&b=2"},
      {"<pubDate>Sat, 07 Mar 2026 09:30:00 GMT</pubDate>", RssField::PubDate, "Sat, 07 Mar 2026 09:30:00 GMT"},
      {"<description>&lt;a href=&quot;x&quot;&gt;t&lt;/a&gt;</description>", RssField::Description,
       "<a href=\"x\">t</a>"},
      {"<title>x</title>", RssField::Description, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_rss_field(c.item, c.field), c.value) << c.item;
}

// A reference is replaced only when it is complete and valid. A named one needs its semicolon and
// a known name; a numeric one must be nonzero, not a surrogate, and at most U+10FFFF. Decoding
// makes one pass, so "&amp;amp;" gives "&amp;".
TEST(HtmlReferences, Decoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"caff&egrave; &euro;5 &hellip;", "caffè €5 …"},
      {"&#233;&#xE9;&#XE9;&#x1F600;", "ééé😀"},
      {"&amp", "&amp"},
      {"& amp;", "& amp;"},
      {"&nonexistent;", "&nonexistent;"},
      {"&#;&#x;&#0;&#xD800;&#x110000;", "&#;&#x;&#0;&#xD800;&#x110000;"},
      {"&#99999999999999;", "&#99999999999999;"},
      {"&amp;amp;", "&amp;"},
      {"&&amp;", "&&"},
      {"&NotNestedLessLess;", "\xE2\xAA\xA1\xCC\xB8"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_references(c.in), c.out) << c.in;
}

// With the clock at 12:00 on 7 March, items 47 and 48 hours old pass and the 49-hour one does not.
// Items with no date or an ISO date are dropped. With a limit of 2, the scan stops after two kept
// items.
TEST(FeedScan, WindowLimitAndRewriting) {
  const auto now = utc(2026, 3, 7, 12, 0, 0);
  const system_clock::time_point clock{now};
  // On the feed's host, the link's percent-encoded url parameter replaces the link itself.
  const std::string agg = "https://feed.example/rss/articles/1?oc=5&url=https%3A%2F%2Fwww.ansa.it%2Fa.html";
  std::string feed = "<rss><channel><title>Feed</title>" +
                     item("Fresco", agg, now - hours(47), "<description>&lt;b&gt;Ciao&lt;/b&gt;   mondo</description>") +
                     item("Vecchio", "https://www.ansa.it/old", now - hours(49)) +
                     item("Al limite", "https://feed.example/x?u=https://reuters.com/y&url=https://bbc.com/z", now - hours(48)) +
                     "<item><title>Senza data</title><link>https://ansa.it/n</link></item>" +
                     "<item><title>Data ISO</title><link>https://ansa.it/i</link><pubDate>2026-03-07</pubDate></item>" +
                     item("", "https://feed.example/e?url=https%3A%2F%2Fansa.it%2Fvuoto", now) +
                     item("Terzo", "https://feed.example/t?url=https%3A%2F%2Fansa.it%2Fterzo", now) + "</channel></rss>";

  auto r = scan_feed(feed, 2, clock, "feed.example");
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].title, "Fresco");
  EXPECT_EQ(r.items[0].url, "https://www.ansa.it/a.html");
  // Entities are decoded, each tag becomes a space and the ends are trimmed, so "<b>Ciao</b>
  // mondo" leaves four spaces between the words.
  EXPECT_EQ(r.items[0].snippet, "Ciao    mondo");  // runs inside the text stay
  EXPECT_EQ(r.items[1].title, "Al limite");  // exactly 48 hours old still counts
  EXPECT_EQ(r.items[1].url, "https://reuters.com/y");
  // A link pair is recorded only for rewritten links among the items scanned before the limit; the
  // old item's link is on another host.
  ASSERT_EQ(r.links.size(), 2u);
  EXPECT_EQ(r.links[0].feed_link, agg);
  EXPECT_EQ(r.links[0].source_link, "https://www.ansa.it/a.html");

  // With room for more: the item without a title is skipped but its link is recorded.
  auto all = scan_feed(feed, 10, clock, "feed.example");
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[2].title, "Terzo");
  // In feed order the links are Fresco, Al limite, the untitled item and Terzo, so index 2 belongs
  // to the untitled item.
  ASSERT_EQ(all.links.size(), 4u);
  EXPECT_EQ(all.links[2].source_link, "https://ansa.it/vuoto");

  // Another host is never rewritten.
  auto other = scan_feed(feed, 10, clock, "elsewhere.example");
  EXPECT_TRUE(other.links.empty());
  EXPECT_EQ(other.items[0].url, agg);
}

// A feed's dates are the server's: years far outside the clock's own range are still
// weighed against the window, not wrapped around into it.
TEST(FeedScan, DatesOutsideTheClocksRange) {
  // The extra 500 ms puts an item dated exactly 48 whole seconds-aligned hours earlier just
  // outside the window.
  const system_clock::time_point clock = system_clock::time_point{utc(2026, 3, 7, 12, 0, 0)} + milliseconds(500);
  const struct {
    int year;
    bool kept;
  } cases[] = {{1000, false}, {1600, false}, {2300, true}, {7026, true}, {9999, true}};
  for (const auto& c : cases) {
    const std::string feed = "<rss>" + item("Notizia", "https://www.ansa.it/n", utc(c.year, 3, 7, 9, 30, 0)) + "</rss>";
    EXPECT_EQ(scan_feed(feed, 10, clock, "feed.example").items.size(), c.kept ? 1u : 0u) << c.year;
  }
  // Half a second past 48 hours is too old, as before.
  const std::string edge = "<rss>" + item("Limite", "https://www.ansa.it/l", utc(2026, 3, 5, 12, 0, 0)) + "</rss>";
  EXPECT_TRUE(scan_feed(edge, 10, clock, "feed.example").items.empty());
}

// A link on the feed's host stays unchanged when url is missing or blank once decoded; a decoded
// value that is not a web address still replaces it. Snippets are capped at 220 characters, a
// snippet left empty after tag stripping gives nothing, and invalid UTF-8 in a title becomes
// U+FFFD.
TEST(FeedScan, LinksThatStayAndSnippets) {
  const auto now = utc(2026, 3, 7, 12, 0, 0);
  const system_clock::time_point clock{now};
  const std::string long_text(300, 'x');
  std::string feed = item("Nessuna chiave", "https://feed.example/a?q=1", now) +
                     item("Vuote", "https://feed.example/b?url=%20&u=", now, "<description><p> </p></description>") +
                     item("Non URL", "https://feed.example/c?url=non%20un%20link", now,
                          "<description><![CDATA[" + long_text + "è]]></description>") +
                     item("Lungo", "https://ansa.it/l", now, "<description>" + std::string(219, 'a') + "èèè</description>") +
                     "<item><title>\xFF rotto</title><link>https://ansa.it/r</link><pubDate>" + rfc2822(now) +
                     "</pubDate></item>";
  auto r = scan_feed(feed, 10, clock, "feed.example");
  ASSERT_EQ(r.items.size(), 5u);
  EXPECT_EQ(r.items[0].url, "https://feed.example/a?q=1");
  EXPECT_EQ(r.items[1].url, "https://feed.example/b?url=%20&u=");
  EXPECT_EQ(r.items[1].snippet, std::nullopt);
  EXPECT_EQ(r.items[2].url, "non un link");
  EXPECT_EQ(r.items[2].snippet, std::string(220, 'x'));
  // 219 a's and three è make 222 characters, which are cut to 220. The cap counts characters
  // rather than bytes and keeps the first è whole.
  EXPECT_EQ(r.items[3].snippet, std::string(219, 'a') + "è");
  EXPECT_EQ(r.items[4].title, "\xEF\xBF\xBD rotto");
  ASSERT_EQ(r.links.size(), 1u);
  EXPECT_EQ(r.links[0].source_link, "non un link");
}
