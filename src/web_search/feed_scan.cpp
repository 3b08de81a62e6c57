/*
 * Scans an RSS body for recent news. `scan_feed` makes the body valid UTF-8, cuts it into <item>
 * blocks and captures each field with a hand-written match of the tag pattern. It parses pubDate
 * as an RFC 2822 date and keeps only items from the last 48 hours. Links on one of the given feed
 * hosts that carry a url or u query value are replaced by that target, and each replacement is
 * recorded. Descriptions lose their tags and have their white space folded into a snippet.
 */
#include "web_search/feed_scan.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>

#include "text/text_analysis.hpp"
#include "support/ascii.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"
#include "web_search/html_entities.hpp"

namespace corvane::web_search {

namespace {

// 172800 seconds is 48 hours; items dated before now minus this are dropped.
constexpr std::chrono::seconds kWindow{172800};
constexpr std::size_t kSnippetChars = 220;

// A half-open byte range [begin, end) into the item.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// The first match of "(?s)<tag>(?:<!\[CDATA\[(.*?)\]\]>|(.*?))</tag>": the CDATA
// alternative is tried first, then the plain one. Returns which group took part.
struct FieldMatch {
  int group = 0;  // 1: CDATA content, 2: plain content
  Span content{};
};

// Only the first opening tag is tried, since every path through the loop body returns. A CDATA
// start without "]]></tag>" falls back to the plain group, which then begins with "<![CDATA[". For
// "<title><![CDATA[A]]></title>" the result is group 1 holding "A". An opening tag with attributes
// does not match.
std::optional<FieldMatch> match_field(std::string_view item, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::string cdata_close = "]]>" + close;
  constexpr std::string_view cdata_open = "<![CDATA[";
  for (std::size_t at = item.find(open); at != std::string_view::npos; at = item.find(open, at + 1)) {
    std::size_t start = at + open.size();
    if (item.substr(start).starts_with(cdata_open)) {
      std::size_t inner = start + cdata_open.size();
      std::size_t end = item.find(cdata_close, inner);
      if (end != std::string_view::npos) return FieldMatch{1, {inner, end}};
    }
    std::size_t end = item.find(close, start);
    if (end != std::string_view::npos) return FieldMatch{2, {start, end}};
    // No closing tag after this opening tag means none after a later one either.
    return std::nullopt;
  }
  return std::nullopt;
}

// Tag names are spelled as the feed writes them (pubDate). The empty return only covers a value
// outside the enumeration.
std::string_view tag_of(RssField f) {
  switch (f) {
    case RssField::Title: return "title";
    case RssField::Link: return "link";
    case RssField::Description: return "description";
    case RssField::PubDate: return "pubDate";
  }
  return "";
}

// Every "<[^>]+>" replaced by one blank.
std::string replace_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    if (gt == lt + 1) {  // "<>" is no tag; the scan goes on after the "<"
      out.append(text.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    out.append(text.substr(i, lt - i));
    out += ' ';
    i = gt + 1;
  }
  out.append(text.substr(i));
  return out;
}

using ascii::iequals;
constexpr auto lower_ascii = ascii::to_lower;

// A cursor over a date string. Every reader except `advance` first skips blanks and parenthesised
// comments, so comments may stand between any two tokens.
class DateScanner {
 public:
  explicit DateScanner(std::string_view s) : s_(s) {}
  void skip_space() {
    while (true) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
      if (i_ < s_.size() && s_[i_] == '(') {  // a comment, possibly nested
        int depth = 0;
        std::size_t j = i_;
        for (; j < s_.size(); ++j) {
          // A backslash escapes the next character, so "\)" does not close the comment.
          if (s_[j] == '\\') {
            ++j;
            continue;
          }
          if (s_[j] == '(') ++depth;
          else if (s_[j] == ')' && --depth == 0) break;
        }
        // An unbalanced "(" leaves the cursor on it, so the next token read fails and the date is
        // refused.
        if (j >= s_.size()) return;
        i_ = j + 1;
        continue;
      }
      return;
    }
  }
  bool eat(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Reads between min and max digits. A digit right after the max counts as a refusal, not a
  // split, so "12345" fails where four digits are asked for. The cursor moves only on success.
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits, std::size_t* count = nullptr) {
    skip_space();
    std::size_t j = i_;
    int v = 0;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9' && j - i_ < max_digits) v = v * 10 + (s_[j++] - '0');
    if (j - i_ < min_digits || (j < s_.size() && s_[j] >= '0' && s_[j] <= '9')) return std::nullopt;
    if (count) *count = j - i_;
    i_ = j;
    return v;
  }
  // ASCII letters only; it returns an empty view and leaves the cursor where it is when no letter
  // stands there.
  std::string_view word() {
    skip_space();
    std::size_t j = i_;
    while (j < s_.size() && ((s_[j] >= 'a' && s_[j] <= 'z') || (s_[j] >= 'A' && s_[j] <= 'Z'))) ++j;
    std::string_view w = s_.substr(i_, j - i_);
    i_ = j;
    return w;
  }
  char peek() {
    skip_space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool at_end() {
    skip_space();
    return i_ >= s_.size();
  }
  // Steps over one character without skipping; it is used after `peek` has found a sign.
  void advance() { ++i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Converts a zone name to minutes east of UTC, ignoring case. For example, "EDT" gives -240.
std::optional<int> zone_minutes(std::string_view name) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr Zone zones[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                                   {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8},
                                   {"PDT", -7}};
  for (const auto& z : zones)
    if (iequals(name, z.name)) return z.hours * 60;
  // Military zones were defined with the wrong signs; they mean an unknown offset (-0000).
  if (name.size() == 1 && lower_ascii(name[0]) >= 'a' && lower_ascii(name[0]) <= 'z' && lower_ascii(name[0]) != 'j')
    return 0;
  return std::nullopt;
}

}  // namespace

// The content is trimmed before its character references are decoded, so a blank field counts as
// absent.
std::optional<std::string> capture_rss_field(std::string_view item, RssField field) {
  auto m = match_field(item, tag_of(field));
  if (!m) return std::nullopt;
  std::string_view text = unicode::trim(item.substr(m->content.begin, m->content.end - m->content.begin));
  if (text.empty()) return std::nullopt;
  return decode_html_references(text);
}

// Accepts an optional day name with a comma, then day, month name, year, hh:mm with optional :ss,
// then a numeric offset or zone name, and nothing after. An example is "Tue, 10 Jun 2003 04:00:00
// GMT".
std::optional<std::chrono::sys_seconds> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DateScanner sc(text);
  char first = sc.peek();
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
    std::string_view day_name = sc.word();
    bool known = false;
    // The day name must be a known one, but it is not checked against the date.
    for (auto d : days) known = known || iequals(d, day_name);
    if (!known || !sc.eat(',')) return std::nullopt;
  }
  auto day = sc.number(1, 2);
  if (!day) return std::nullopt;
  std::string_view month_name = sc.word();
  int month = 0;
  for (std::size_t k = 0; k < months.size(); ++k)
    if (iequals(months[k], month_name)) month = static_cast<int>(k) + 1;
  if (!month) return std::nullopt;
  std::size_t year_digits = 0;
  auto year = sc.number(2, 4, &year_digits);
  if (!year) return std::nullopt;
  // Two-digit years below 50 become 20xx and the rest 19xx; three digits add 1900, so "103" is
  // 2003.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  else if (year_digits == 3) *year += 1900;
  auto hour = sc.number(2, 2);
  if (!hour || !sc.eat(':')) return std::nullopt;
  auto minute = sc.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (sc.eat(':')) {
    auto s = sc.number(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  // A second of 60 is accepted and rolls into the next minute when the time is added.
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  int offset = 0;
  char sign = sc.peek();
  if (sign == '+' || sign == '-') {
    sc.advance();
    std::size_t digits = 0;
    auto hhmm = sc.number(4, 4, &digits);
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    // For example, "-0130" gives -90 minutes.
    offset = (*hhmm / 100 * 60 + *hhmm % 100) * (sign == '-' ? -1 : 1);
  } else {
    // Without a sign a zone name must follow; an empty word matches no zone, so the date is
    // refused.
    auto z = zone_minutes(sc.word());
    if (!z) return std::nullopt;
    offset = *z;
  }
  if (!sc.at_end()) return std::nullopt;
  date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(*day)}};
  // Refuses days past the month's end, such as 31 Apr, or 29 Feb in a common year.
  if (!ymd.ok()) return std::nullopt;
  auto local = date::sys_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
               std::chrono::seconds{second};
  // Local time minus the offset is UTC: 10:00 +0200 gives 08:00.
  return std::chrono::sys_seconds{local - std::chrono::minutes{offset}};
}

NewsResult scan_feed(std::string_view raw_body, std::size_t max_items, std::chrono::system_clock::time_point now,
                     std::span<const std::string> feed_hosts) {
  NewsResult result;
  if (max_items == 0) return result;
  // The body owns the repaired text, and every item and field view below points into it.
  const std::string body = unicode::to_valid_utf8(raw_body);
  // Weighed in whole seconds, as the dates are: a date decades past the clock's range
  // would overflow the clock's own unit. A whole second is older than the cutoff exactly
  // when it is older than the cutoff's next whole second.
  const auto cutoff = std::chrono::ceil<std::chrono::seconds>(now - kWindow);
  constexpr std::string_view open = "<item>", close = "</item>";
  std::size_t pos = 0;
  while (true) {
    std::size_t at = body.find(open, pos);
    if (at == std::string::npos) break;
    // An <item> without a closing tag ends the scan; the next search starts after the closing tag
    // just found.
    std::size_t end = body.find(close, at + open.size());
    if (end == std::string::npos) break;
    std::string_view item = std::string_view(body).substr(at + open.size(), end - at - open.size());
    pos = end + close.size();

    auto pub = capture_rss_field(item, RssField::PubDate);
    if (!pub) continue;
    auto when = parse_rfc2822(*pub);
    // Items without a readable date, or dated before the cutoff, are skipped before their other
    // fields are read; an item exactly at the cutoff is kept.
    if (!when || *when < cutoff) continue;

    std::string title = capture_rss_field(item, RssField::Title).value_or("");
    std::string link = capture_rss_field(item, RssField::Link).value_or("");

    auto parsed = url::parse(link);
    auto domain = parsed ? parsed->domain() : std::nullopt;
    // Only links whose host is one of `feed_hosts` are unwrapped; the first url or u pair with a
    // non-blank value is the target.
    if (domain && !domain->empty() && std::ranges::find(feed_hosts, *domain) != feed_hosts.end()) {
      std::optional<std::string> candidate;
      for (auto& [key, value] : parsed->query_pairs()) {
        if ((key == "url" || key == "u") && !unicode::trim(value).empty()) {
          candidate = std::move(value);
          break;
        }
      }
      // A target equal to the link is left alone. A target that does not parse is used as written,
      // otherwise in its serialized form. Each replacement is recorded as (original, new) before
      // the title check, so it stays in `links` even when the item is then dropped.
      if (candidate && *candidate != link) {
        auto source = url::parse(*candidate);
        std::string rewritten = source ? source->serialize() : *candidate;
        result.links.push_back({link, rewritten});
        link = std::move(rewritten);
      }
    }
    // Title and link are required; the description is optional.
    if (title.empty() || link.empty()) continue;

    std::optional<std::string> snippet;
    if (auto desc = capture_rss_field(item, RssField::Description)) {
      // Tags become blanks before the folding, so "a<br>b" reads "a b".
      std::string text = text::normalize_whitespace(replace_tags(*desc));
      if (!text.empty()) snippet = std::string(unicode::take_chars(text, kSnippetChars));
    }
    result.items.push_back({std::move(title), std::move(snippet), std::move(link)});
    // Only kept items are counted; a `max_items` of 0 is handled by the early return, since this
    // test follows a push.
    if (result.items.size() >= max_items) break;
  }
  return result;
}

}  // namespace corvane::web_search
