/*
 * Exercises the calendar store through calendar.json in the fixture's data folder: adding,
 * updating, deleting and clearing events, then loading them back and exporting them as iCalendar
 * text. Dates arrive as RFC 3339 with an offset and are kept in UTC, as the formatted values show.
 * Failed commands must leave the file byte for byte as it was. The ICS tests pin escaping, default
 * end times and the exact CRLF-terminated output.
 */
#include "local_storage/calendar_store.hpp"
#include "storage_fixture.hpp"

namespace corvane::local_storage {
namespace {

using test::StorageTest;

// Positional fields are id, title, description, start, end and source text. Only start and end
// vary here, and the title is always Riunione.
CalendarEventInput input(std::string start, std::optional<std::string> end = std::nullopt) {
  return {std::nullopt, "Riunione", std::nullopt, std::move(start), std::move(end), std::nullopt};
}

// The caller's id is replaced by a fresh 36-character one, and 10:00+01:00 is stored as 09:00Z. An
// empty end becomes absent while an empty description stays an empty string in the JSON. Events
// keep the order they were added in.
TEST_F(StorageTest, AddingStoresUtcDatesAndAFreshIdentifier) {
  auto in = input("2026-03-01T10:00:00+01:00", "");
  in.id = "from-the-page";
  in.description = "";
  auto id = add_calendar_event(in);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, "from-the-page");
  EXPECT_EQ(id->size(), 36u);
  auto later = input("2026-03-01T09:00:00.000Z", "2026-03-01T08:00:00Z");  // an end before the start is kept
  ASSERT_TRUE(add_calendar_event(later));
  ASSERT_TRUE(add_calendar_event(later));  // no duplicate check

  auto d = load_calendar_data();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->events.size(), 3u);
  EXPECT_EQ(d->events[0].id, *id);
  EXPECT_EQ(format_rfc3339(d->events[0].start), "2026-03-01T09:00:00Z");
  EXPECT_EQ(d->events[0].end, std::nullopt);
  EXPECT_EQ(d->events[0].description, "");
  // A new event gets the same creation and update time.
  EXPECT_EQ(d->events[0].created_at, d->events[0].updated_at);
  EXPECT_EQ(format_rfc3339(d->events[1].start), "2026-03-01T09:00:00Z");
  EXPECT_EQ(format_rfc3339(*d->events[1].end), "2026-03-01T08:00:00Z");
  EXPECT_NE(d->events[1].id, d->events[2].id);
  EXPECT_NE(read(dir / "calendar.json").find("\"description\": \"\",\n"), std::string::npos);
}

TEST_F(StorageTest, CalendarCommandFailuresLeaveTheFile) {
  ASSERT_TRUE(add_calendar_event(input("2026-03-01T09:00:00Z")));
  const std::string before = read(dir / "calendar.json");
  struct Case {
    CalendarEventInput in;
    bool update;
    const char* message;
  };
  auto with_id = [](CalendarEventInput in, const char* id) {
    in.id = id;
    return in;
  };
  // A date with no offset is incomplete, and 30 February is out of range. For an update the dates
  // are checked before the id is looked up, so an unknown id with a bad date reports the date.
  const Case cases[] = {
      {input("2026-02-30T10:00:00Z"), false, "Data non valida: input is out of range"},
      {input("2026-03-01T10:00:00"), false, "Data non valida: premature end of input"},
      {input("2026-03-01T10:00:00Z", "dopo"), false, "Data non valida: input contains invalid characters"},
      {input("2026-03-01T10:00:00Z"), true, "ID evento mancante"},
      {with_id(input("2026-03-01T10:00:00Z"), "nessuno"), true, "Evento non trovato"},
      {with_id(input("ieri"), "nessuno"), true, "Data non valida: input contains invalid characters"},
  };
  for (const auto& c : cases) {
    Error e;
    if (c.update) {
      auto r = update_calendar_event(c.in);
      ASSERT_FALSE(r) << c.message;
      e = r.error();
    } else {
      auto r = add_calendar_event(c.in);
      ASSERT_FALSE(r) << c.message;
      e = r.error();
    }
    EXPECT_EQ(e.message(), c.message);
  }
  EXPECT_EQ(delete_calendar_event("nessuno").error().message(), "Evento non trovato: nessuno");
  // None of the failures, the delete of an unknown id included, may rewrite the file.
  EXPECT_EQ(read(dir / "calendar.json"), before);
}

TEST_F(StorageTest, UpdateReplacesTheFirstMatchInPlace) {
  // The file mixes an object event, a positional array event and a second event with id a, at
  // version 3.
  write(dir / "calendar.json", R"({"version": 3, "events": [
    {"id": "a", "title": "primo", "description": "d", "start": "2026-03-01T09:00:00Z", "end": "2026-03-01T10:00:00Z",
     "source_text": "s", "created_at": "2026-01-01T00:00:00+01:00", "updated_at": "2026-01-01T00:00:00Z"},
    ["b", "secondo", null, "2026-03-02T09:00:00Z", null, null, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"],
    {"id": "a", "title": "terzo", "start": "2026-03-03T09:00:00Z", "created_at": "2026-01-01T00:00:00Z",
     "updated_at": "2026-01-01T00:00:00Z"}]})");
  CalendarEventInput in{"a", "nuovo", std::nullopt, "2026-04-01T12:00:00.5+02:00", std::nullopt, "frase"};
  // Only the first event with id a changes. Its created_at is kept but put in UTC, so 00:00+01:00
  // becomes 23:00Z the day before, and 12:00:00.5+02:00 becomes 10:00:00.500Z.
  ASSERT_TRUE(update_calendar_event(in));
  auto d = load_calendar_data();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->version, 3u);
  ASSERT_EQ(d->events.size(), 3u);
  const auto& e = d->events[0];
  EXPECT_EQ(e.title, "nuovo");
  EXPECT_EQ(e.description, std::nullopt);  // an absent optional replaces a present one
  EXPECT_EQ(e.end, std::nullopt);
  EXPECT_EQ(e.source_text, "frase");
  EXPECT_EQ(format_rfc3339(e.start), "2026-04-01T10:00:00.500Z");
  EXPECT_EQ(format_rfc3339(e.created_at), "2025-12-31T23:00:00Z");
  EXPECT_GT(e.updated_at, e.created_at);
  EXPECT_EQ(d->events[1].id, "b");
  EXPECT_EQ(d->events[2].title, "terzo");

  // Delete removes every event with id a, leaving one, and keeps the version, while clearing
  // resets it to 1.
  ASSERT_TRUE(delete_calendar_event("a"));
  d = load_calendar_data();
  ASSERT_EQ(d->events.size(), 1u);
  EXPECT_EQ(d->version, 3u);
  ASSERT_TRUE(clear_calendar_events());
  EXPECT_EQ(load_calendar_data()->version, 1u);
}

// A backslash becomes two, so a literal backslash followed by n stays apart from an escaped line
// feed. The string \r\r\n\n\r holds four breaks: CR, CR LF, LF and CR.
TEST(IcsText, EscapesTheFourCharactersInOrderAndNoControlCharacterStaysRaw) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"a\nb,c;d\\e", "a\\nb\\,c\\;d\\\\e"},
      {"\\n", "\\\\n"},  // a backslash before n is not a line feed
      {"ora: \"10\"", "ora: \"10\""},
      {"caffè,tè", "caffè\\,tè"},
      // CR LF and a bare CR are line breaks too; raw, a bare CR may end the line for a reader.
      {"a\r\nb", "a\\nb"},
      {"A\rBEGIN:VALARM", "A\\nBEGIN:VALARM"},
      {"\r\r\n\n\r", "\\n\\n\\n\\n"},
      // Other control characters are not allowed in a value and are left out; tab is allowed.
      {std::string("a\0b\x01" "c\x1b[0m\x1f\x7f", 11) + "\td", "abc[0m\td"},
      {"\x0b\x0c", ""},
      {"\u0085\u2028", "\u0085\u2028"},  // not ASCII control characters
  };
  for (const auto& c : cases) EXPECT_EQ(escape_ics_text(c.in), c.out) << c.in;
}

// Without an end, an event lasts one hour, cut to whole seconds and capped at
// 9999-12-31T23:59:59Z. For example, 23:30 ends at 00:30 the next day, and 22:59:59.5 ends at
// 23:59:59.
TEST(IcsExport, DefaultEndStaysWithinYear9999) {
  struct Case {
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"2026-12-31T23:30:00Z", "DTEND:20270101T003000Z"},
      {"9999-12-31T22:59:59.5Z", "DTEND:99991231T235959Z"},
      {"9999-12-31T23:00:00Z", "DTEND:99991231T235959Z"},
      {"9999-12-31T23:59:59.999Z", "DTEND:99991231T235959Z"},
  };
  for (const auto& c : cases) {
    CalendarData d;
    CalendarEvent e;
    e.id = "a";
    e.start = *parse_rfc3339(c.start);
    e.created_at = e.updated_at = e.start;
    d.events.push_back(e);
    const std::string ics = calendar_ics(d, e.start);
    EXPECT_NE(ics.find(std::string("\r\n") + c.end + "\r\n"), std::string::npos) << c.start << "\n" << ics;
  }
}

// An empty store exports only the calendar header and footer, written to calendar.ics in the data
// folder.
TEST_F(StorageTest, IcsExportHasItsExactBytes) {
  auto path = export_calendar_to_ics();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "calendar.ics");
  EXPECT_EQ(read(*path), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Calendar//EN\r\nEND:VCALENDAR\r\n");

  // In this JSON, \\n is a backslash then n and \n is a line feed. So the summary shows a doubled
  // backslash before nuova and an escaped line feed before con.
  write(dir / "calendar.json", R"({"version": 1, "events": [
    {"id": "a", "title": "Cena, amici; casa\\nuova\ncon \"Ugo\": sì", "description": null,
     "start": "2026-12-31T23:30:00.999Z", "source_text": "", "created_at": "2026-01-01T00:00:00Z",
     "updated_at": "2026-01-01T00:00:00Z"},
    {"id": "b", "title": "", "description": "", "start": "2026-03-01T09:05:30.750+01:00",
     "end": "2026-03-01T09:30:00Z", "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}]})");
  const std::string calendar = read(dir / "calendar.json");
  auto d = load_calendar_data();
  ASSERT_TRUE(d);
  auto stamp = parse_rfc3339("2026-05-04T03:02:01.9Z");
  // Fractions of a second are dropped from every stamp, and an absent end takes start plus one
  // hour. A null description writes no DESCRIPTION line while an empty one writes it. An empty
  // source text writes X-CORVANE-SOURCE, and an absent one writes nothing.
  EXPECT_EQ(calendar_ics(*d, *stamp),
            "BEGIN:VCALENDAR\r\n"
            "VERSION:2.0\r\n"
            "PRODID:-//Corvane//Calendar//EN\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:a@corvane\r\n"
            "DTSTAMP:20260504T030201Z\r\n"
            "DTSTART:20261231T233000Z\r\n"
            "DTEND:20270101T003000Z\r\n"
            "SUMMARY:Cena\\, amici\\; casa\\\\nuova\\ncon \"Ugo\": sì\r\n"
            "X-CORVANE-SOURCE:\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:b@corvane\r\n"
            "DTSTAMP:20260504T030201Z\r\n"
            "DTSTART:20260301T080530Z\r\n"
            "DTEND:20260301T093000Z\r\n"
            "SUMMARY:\r\n"
            "DESCRIPTION:\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");

  // The export replaces an earlier file whole and never touches the calendar.
  write(dir / "calendar.ics", std::string(100000, 'x'));
  // The 100000-byte file must be replaced with no leftover bytes, so the result ends with
  // END:VCALENDAR, and no other file may remain in the folder.
  ASSERT_TRUE(export_calendar_to_ics());
  const std::string ics = read(dir / "calendar.ics");
  EXPECT_EQ(ics.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_EQ(ics.substr(ics.size() - 15), "END:VCALENDAR\r\n");
  EXPECT_EQ(read(dir / "calendar.json"), calendar);
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar.ics", "calendar.json"}));
}

}  // namespace
}  // namespace corvane::local_storage
