#pragma once
// "calendar.json": the calendar events, and their export as "calendar.ics".
#include <filesystem>
#include <string>
#include <string_view>

#include "local_storage/records.hpp"
#include "support/error.hpp"

namespace corvane::local_storage {

Result<CalendarData> parse_calendar(std::string_view text);
Result<CalendarData> load_calendar_data();  // no events when the file is missing
Result<void> save_calendar_data(const CalendarData& d);

Result<std::string> add_calendar_event(const CalendarEventInput& in);
Result<void> update_calendar_event(const CalendarEventInput& in);
Result<void> delete_calendar_event(const std::string& id);
Result<void> clear_calendar_events();

// iCalendar text escaping of a value: backslash, line feed, comma, semicolon; a CR or
// CR LF is written as a line feed, the other control characters but tab are left out.
std::string escape_ics_text(std::string_view text);
// The whole "calendar.ics" text, CR LF after every line.
std::string calendar_ics(const CalendarData& d, const UtcTime& stamp);
// Writes "calendar.ics" into the data folder and answers its path.
Result<std::filesystem::path> export_calendar_to_ics();

}  // namespace corvane::local_storage
