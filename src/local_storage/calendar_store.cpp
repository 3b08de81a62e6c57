/*
 * Keeps the calendar events in the "calendar.json" list store and exports them as iCalendar text.
 * Each command parses its input dates first, then loads the whole store, changes the list in
 * memory and saves it again, so bad input leaves the file untouched. parse_calendar tries the
 * item-by-item reader before the general record reader. calendar_ics builds the export from the
 * loaded events, and export_calendar_to_ics replaces "calendar.ics" in the data folder with it.
 */
#include "local_storage/calendar_store.hpp"

#include "local_storage/list_file.hpp"
#include "local_storage/store_file.hpp"
#include "support/ids.hpp"

namespace corvane::local_storage {

namespace {

struct ParsedDates {
  UtcTime start;
  std::optional<UtcTime> end;
};

Result<ParsedDates> parse_input_dates(const CalendarEventInput& in) {
  ParsedDates d;
  auto start = parse_rfc3339(in.start);
  if (!start) return fail("Data non valida: " + start.error());
  d.start = *start;
  // An empty end string counts as no end, so the export later fills in the default hour.
  if (in.end && !in.end->empty()) {
    auto end = parse_rfc3339(*in.end);
    if (!end) return fail("Data non valida: " + end.error());
    d.end = *end;
  }
  return d;
}

// An hour after the start, but never past the last second of year 9999: a later year has
// no four-digit form in an ICS date.
UtcTime default_end(const UtcTime& start) {
  // Example: a start of 9999-12-31T23:30:00Z would end at 00:30 in year 10000; it ends at 23:59:59
  // instead, with the fraction dropped.
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  if (start.seconds + 3600 > kLastSecond) return UtcTime{kLastSecond, 0};
  return UtcTime{start.seconds + 3600, start.nanos};
}

}  // namespace

Result<CalendarData> parse_calendar(std::string_view text) {
  auto events = [&](CalendarData& d) {
    return read_versioned_list(text, "events", d.version, [&](const json::Doc& doc, const json::Json& v) {
      auto e = read_calendar_event(doc, v);
      if (e) d.events.push_back(std::move(*e));
      // A refused item makes the fast reader answer false, so parse_list_store hands the whole
      // text to the general reader, which words the error.
      return e.has_value();
    });
  };
  return parse_list_store<CalendarData>(kCalendarFile, text, events, read_calendar_data);
}

Result<CalendarData> load_calendar_data() {
  return load_store(kCalendarFile, [] { return CalendarData{}; }, parse_calendar);
}

Result<void> save_calendar_data(const CalendarData& d) {
  return save_list_store(kCalendarFile, d.version, "events", d.events);
}

Result<std::string> add_calendar_event(const CalendarEventInput& in) {
  auto dates = parse_input_dates(in);
  if (!dates) return fail(dates.error());
  auto d = load_calendar_data();
  if (!d) return fail(d.error());
  CalendarEvent e;
  e.id = new_uuid_v4();  // an id in the input is not used
  e.title = in.title;
  e.description = in.description;
  e.start = dates->start;
  e.end = dates->end;
  e.source_text = in.source_text;
  e.created_at = e.updated_at = now_utc();
  d->events.push_back(e);
  // When the save fails, the event is not kept and no id is answered.
  if (auto s = save_calendar_data(*d); !s) return fail(s.error());
  return e.id;
}

Result<void> update_calendar_event(const CalendarEventInput& in) {
  if (!in.id) return fail("ID evento mancante");
  auto dates = parse_input_dates(in);
  if (!dates) return fail(dates.error());
  auto d = load_calendar_data();
  if (!d) return fail(d.error());
  for (auto& e : d->events) {
    if (e.id != *in.id) continue;
    CalendarEvent updated;
    updated.id = *in.id;
    updated.title = in.title;
    updated.description = in.description;
    updated.start = dates->start;
    updated.end = dates->end;
    updated.source_text = in.source_text;
    updated.created_at = e.created_at;
    updated.updated_at = now_utc();
    // The record is rebuilt from the input, keeping only the id and the creation time, so a
    // description, end or source text left out of the input is cleared.
    e = std::move(updated);
    return save_calendar_data(*d);
  }
  return fail("Evento non trovato");
}

Result<void> delete_calendar_event(const std::string& id) {
  auto d = load_calendar_data();
  if (!d) return fail(d.error());
  auto before = d->events.size();
  std::erase_if(d->events, [&](const CalendarEvent& e) { return e.id == id; });
  // Every event with that id is removed; an unchanged size means none matched, and nothing is
  // written.
  if (d->events.size() == before) return fail("Evento non trovato: " + id);
  return save_calendar_data(*d);
}

// The file is not read first, so even a store that no longer parses is overwritten with an empty
// list.
Result<void> clear_calendar_events() { return save_calendar_data(CalendarData{}); }

std::string escape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\r':
        // A line break of its own, or the first half of CR LF: one escaped line break.
        // Raw, a reader that ends lines at a bare CR would take what follows as a property.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      default:
        // No other control character is allowed in a text value; tab is.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) break;
        out += c;
    }
  }
  return out;
}

std::string calendar_ics(const CalendarData& d, const UtcTime& stamp) {
  std::string out;
  auto line = [&out](std::string_view a, std::string_view b = {}) {
    out += a;
    out += b;
    out += "\r\n";
  };
  // Formatted once, so every event carries the same DTSTAMP.
  const std::string dtstamp = format_ics(stamp);
  line("BEGIN:VCALENDAR");
  line("VERSION:2.0");
  line("PRODID:-//Corvane//Calendar//EN");
  for (const auto& e : d.events) {
    // A stored event without an end gets default_end, one hour after its start.
    UtcTime end = e.end ? *e.end : default_end(e.start);
    line("BEGIN:VEVENT");
    // The UID is the stored id with a fixed suffix, so it is the same in every export of the
    // event.
    line("UID:", e.id + "@corvane");
    line("DTSTAMP:", dtstamp);
    line("DTSTART:", format_ics(e.start));
    line("DTEND:", format_ics(end));
    line("SUMMARY:", escape_ics_text(e.title));
    if (e.description) line("DESCRIPTION:", escape_ics_text(*e.description));
    if (e.source_text) line("X-CORVANE-SOURCE:", escape_ics_text(*e.source_text));
    line("END:VEVENT");
  }
  line("END:VCALENDAR");
  return out;
}

Result<std::filesystem::path> export_calendar_to_ics() {
  auto d = load_calendar_data();
  if (!d) return fail(d.error());
  auto dir = get_data_dir();
  if (!dir) return fail(dir.error());
  std::filesystem::path path = *dir / "calendar.ics";
  const std::string text = calendar_ics(*d, now_utc());
  // The whole text is built before the file is touched.
  auto w = replace_file(path, [&](Sink& out) { out.append(text); }, "Impossibile scrivere il file ICS");
  if (!w) return fail(w.error());
  return path;
}

}  // namespace corvane::local_storage
