"""The exported "calendar.ics" as calendar readers see it: a strict reader after RFC 5545
(lines end with CR LF only, unfolding, no control character but tab in a value), one that
also ends lines at a bare CR or LF, as some importers do, and python3-icalendar. Events are
added through build/corvane-host the way the page adds them."""
import datetime
import os
import re
import shutil
import sys
import tempfile
import unittest

import icalendar

SOURCE = os.environ.get("CORVANE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "fakes"))
from host import Host  # noqa: E402

# RFC 5545 CONTROL: %x00-08 / %x0A-1F / %x7F; tab is allowed in a value.
CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f]")

# What the user typed, and what a reader must see in the value.
TEXTS = [
    ("A\rBEGIN:VALARM", "A\nBEGIN:VALARM"),
    ("riga 1\r\nriga 2\rriga 3\nfine", "riga 1\nriga 2\nriga 3\nfine"),
    ("\r\r\n\n\r", "\n\n\n\n"),
    ("nul\x00 bell\x07 esc\x1b[31m rosso\x7f, del", "nul bell esc[31m rosso, del"),
    ("vt\x0b ff\x0c us\x1f\ttab; fine\\", "vt ff us\ttab; fine\\"),
    ("C1 \u0085 e U+2028 \u2028 restano", "C1 \u0085 e U+2028 \u2028 restano"),
]


def strict_lines(data):
    """Content lines after RFC 5545 3.1: CR LF ends a line, a line that starts with a space
    or a tab continues the one before; a bare CR or LF, or any other control character
    but tab, makes the file invalid."""
    text = data.decode("utf-8")
    assert text.endswith("\r\n"), "the last line has no CR LF"
    raw = text[:-2].split("\r\n")
    lines = []
    for line in raw:
        bad = CONTROL.search(line)
        assert not bad, "control character %r in %r" % (bad.group(), line)
        if line[:1] in (" ", "\t"):
            lines[-1] += line[1:]
        else:
            lines.append(line)
    return [tuple(line.split(":", 1)) for line in lines]


def loose_names(data):
    """Property names as a reader sees them that ends a line at CR, LF or CR LF alike."""
    return [line.split(":", 1)[0] for line in re.split("\r\n|\r|\n", data.decode("utf-8")) if line]


def events_of(lines):
    """The properties of each VEVENT, by name."""
    out = []
    for name, value in lines:
        if (name, value) == ("BEGIN", "VEVENT"):
            out.append({})
        elif (name, value) != ("END", "VEVENT") and out and name not in out[-1]:
            out[-1][name] = value
    return out


def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\":
            nxt = value[i + 1]
            out.append("\n" if nxt in "nN" else nxt)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def ics_time(value):
    return datetime.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)


class CalendarReaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-ics-")
        # Never a real network for the host, also when run by hand.
        prefix = [] if os.environ.get("CORVANE_IN_TEST_NAMESPACE") == "1" else ["unshare", "--net", "--"]
        self.host = Host(prefix=prefix, env=dict(os.environ, XDG_DATA_HOME=self.tmp))

    def tearDown(self):
        self.host.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def export(self, events):
        for e in events:
            self.host.ok("add_calendar_event", {"event": e})
        path = self.host.ok("export_calendar_to_ics")
        with open(path, "rb") as f:
            return f.read()

    def test_text_values_reach_readers_whole(self):
        events = [{"title": typed, "description": typed, "source_text": typed, "start": "2026-03-02T14:00:00Z"}
                  for typed, _ in TEXTS]
        data = self.export(events)
        lines = strict_lines(data)
        # Every reader sees the same properties: nothing typed becomes a line of its own.
        self.assertEqual(loose_names(data), [name for name, _ in lines])
        per_event = events_of(lines)
        parsed = list(icalendar.Calendar.from_ical(data).walk("VEVENT"))
        self.assertEqual((len(per_event), len(parsed)), (len(TEXTS), len(TEXTS)))
        for (typed, seen), props, event in zip(TEXTS, per_event, parsed):
            with self.subTest(typed=typed):
                for name in ("SUMMARY", "DESCRIPTION", "X-CORVANE-SOURCE"):
                    self.assertEqual(unescape(props[name]), seen, name)
                    self.assertEqual(str(event[name]), seen, name)

    def test_default_end_stays_within_year_9999(self):
        cases = [
            ("2026-12-31T23:30:00Z", "20270101T003000Z"),
            ("9999-12-31T22:59:59Z", "99991231T235959Z"),
            ("9999-12-31T23:30:00Z", "99991231T235959Z"),
            ("9999-12-31T23:59:59.999Z", "99991231T235959Z"),
        ]
        data = self.export([{"title": start, "start": start} for start, _ in cases])
        lines = strict_lines(data)
        ends = [value for name, value in lines if name == "DTEND"]
        self.assertEqual(ends, [end for _, end in cases])
        starts = [ics_time(value) for name, value in lines if name == "DTSTART"]
        for start, end in zip(starts, ends):
            self.assertLessEqual(start, ics_time(end))
        parsed = list(icalendar.Calendar.from_ical(data).walk("VEVENT"))
        self.assertEqual([e.decoded("DTEND") for e in parsed], [ics_time(end) for _, end in cases])


if __name__ == "__main__":
    unittest.main()
