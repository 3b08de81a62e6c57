// Takes screenshots of the real page in the shell's window (under Xvfb): the setup screen
// after start-up, the chat after one answer with a code block, a list and an open
// reasoning block, the SQL dialog over it, and the chat at the window's minimum size, whose
// layout it checks. On the way it checks what the desktop's theme and the engine may change:
// the sidebar headings stay on one line, the form controls are drawn in the page's own
// colours, the SQL dialog takes the keyboard, and a link's address shows as the window's
// tooltip under the pointer. Writes OUTDIR/setup.png, chat.png, sql.png and
// chat-600x500.png and fails when a screenshot is missing or blank or a check fails; with
// --without-page-fonts the web process reads the fontconfig configuration fontconfig reads
// without the app's. Run inside a network namespace with a fake model server on
// 127.0.0.1:11434 (tests/shell/test_page_screenshots.py does this, in the light theme and
// in a dark one).
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/app_commands.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"
#include "webview_driver.hpp"

using namespace corvane;

namespace {

using corvane::testing::later;

shell::MainWindow g_win;
void run_js(const std::string& body, std::function<void(std::string)> done) {
  corvane::testing::run_js(g_win.view, body, std::move(done));
}
std::string g_outdir;
int g_failures = 0;

void report_failure(const std::string& what) {
  ++g_failures;
  std::printf("FAIL %s\n", what.c_str());
  std::fflush(stdout);
}

// Polls a JS condition every 200 ms until it gives "true" or `tries` run out.
void wait_for(const std::string& condition, int tries, std::function<void(bool)> done) {
  run_js("return " + condition + ";", [=](std::string r) {
    if (r == "true") {
      done(true);
    } else if (tries <= 0) {
      done(false);
    } else {
      later(200, [=] { wait_for(condition, tries - 1, done); });
    }
  });
}

// No CSS transition of the page is still running (they last 0.2 s).
const std::string NO_TRANSITIONS = "!document.getAnimations().some((a) => a instanceof CSSTransition)";

// A blank shot has (almost) one colour; a real page has text, borders and emoji.
int distinct_colours(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::set<uint32_t> colours;
  for (int y = 0; y < h; y += 2) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; x += 2) {
      colours.insert(row[x] & 0xffffff);
      if (colours.size() > 1000) return 1000;
    }
  }
  return static_cast<int>(colours.size());
}

struct Shot {
  std::string name;
  std::function<void(cairo_surface_t*)> inspect;
  std::function<void()> done;
};

// Writes the visible page to OUTDIR/NAME.png; `inspect` (when given) looks at its pixels.
void snapshot(const std::string& name, std::function<void()> done,
              std::function<void(cairo_surface_t*)> inspect = nullptr) {
  auto* cb = new Shot{name, std::move(inspect), std::move(done)};
  webkit_web_view_get_snapshot(
      g_win.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Shot> p(static_cast<Shot*>(data));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!s) {
          report_failure("snapshot " + p->name + ": " + (err ? err->message : "?"));
          if (err) g_error_free(err);
        } else {
          const std::string path = g_outdir + "/" + p->name + ".png";
          if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) report_failure("cannot write " + path);
          const int colours = distinct_colours(s);
          std::printf("%s: %dx%d, %d colours -> %s\n", p->name.c_str(), cairo_image_surface_get_width(s),
                      cairo_image_surface_get_height(s), colours, path.c_str());
          if (colours < 20) report_failure(p->name + " looks blank");
          if (p->inspect) p->inspect(s);
          cairo_surface_destroy(s);
        }
        p->done();
      },
      cb);
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

std::string text(Rgb c) {
  return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
  const uint32_t v = row[x];
  return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
}

// A control as the page lays it out (in CSS pixels, the snapshot's own at scale 1), with
// the background it stands on and the page's text colour.
struct Control {
  int x = 0, y = 0, w = 0, h = 0;
  Rgb ground, ink;
};

// JS: "x y w h, ground r g b, ink r g b" of each element a selector of the list `selectors`
// names, where the ground is the element's own background or else the nearest one behind it.
std::string controls_js(const std::string& selectors) {
  return "const rgb = (c) => (c.match(/[\\d.]+/g) || []).slice(0, 4).map(Number);"
         "const ground = (el) => { for (; el; el = el.parentElement) { const c = rgb(getComputedStyle(el).backgroundColor);"
         "  if (c.length === 3 || c[3] > 0) return c.slice(0, 3); } return [255, 255, 255]; };"
         "return " + selectors + ".map((s) => { const el = document.querySelector(s); const r = el.getBoundingClientRect();"
         "  return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height), ...ground(el),"
         "          ...rgb(getComputedStyle(document.body).color).slice(0, 3)]; }).flat().join(' ');";
}

std::vector<Control> parse_controls(const std::string& r) {
  std::vector<int> n;
  std::string digits;
  for (char c : r + " ") {
    if ((c >= '0' && c <= '9') || c == '-') {
      digits += c;
    } else if (!digits.empty()) {
      n.push_back(std::atoi(digits.c_str()));
      digits.clear();
    }
  }
  std::vector<Control> out;
  for (std::size_t i = 0; i + 10 <= n.size(); i += 10) {
    out.push_back({n[i], n[i + 1], n[i + 2], n[i + 3], {n[i + 4], n[i + 5], n[i + 6]}, {n[i + 7], n[i + 8], n[i + 9]}});
  }
  return out;
}

// WCAG's relative luminance and contrast ratio.
double luminance(Rgb c) {
  auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A drop-down whose text, in the page's text colour, stands out from the face the engine
// draws for it.
void check_select(cairo_surface_t* s, const std::string& what, const Control& c) {
  std::map<uint32_t, int> counts;
  int inked = 0;
  // Inside the frame, left of the arrow.
  for (int y = c.y + 4; y < c.y + c.h - 4; ++y) {
    for (int x = c.x + 4; x < c.x + c.w - 28; ++x) {
      const Rgb p = pixel(s, x, y);
      ++counts[(p.r << 16) | (p.g << 8) | p.b];
      if (distance(p, c.ink) <= 90) ++inked;
    }
  }
  uint32_t most = 0;
  int best = -1;
  for (auto [colour, n] : counts) {
    if (n > best) best = n, most = colour;
  }
  const Rgb face{static_cast<int>(most >> 16), static_cast<int>((most >> 8) & 0xff), static_cast<int>(most & 0xff)};
  const double ratio = contrast(face, c.ink);
  const bool ok = ratio >= 4.5 && inked >= 10 && inked < best;
  std::printf("%s: face %s, text %s, contrast %d/10, %d text pixels: %s\n", what.c_str(), text(face).c_str(),
              text(c.ink).c_str(), static_cast<int>(ratio * 10), inked, ok ? "ok" : "unreadable");
  if (!ok) report_failure(what + " is unreadable");
}

// An unchecked box or radio button: its middle is of the background it stands on, not of
// the text colour (which would read as checked).
void check_unchecked(cairo_surface_t* s, const std::string& what, const Control& c) {
  const Rgb middle = pixel(s, c.x + c.w / 2, c.y + c.h / 2);
  const bool ok = distance(middle, c.ground) < distance(middle, c.ink);
  std::printf("%s: middle %s on %s, text colour %s: %s\n", what.c_str(), text(middle).c_str(), text(c.ground).c_str(),
              text(c.ink).c_str(), ok ? "ok" : "looks filled");
  if (!ok) report_failure(what + " looks filled");
}

void finish() {
  std::printf("%s\n", g_failures == 0 ? "screenshots ok" : "screenshots failed");
  gtk_main_quit();
}

// The text of the first label inside `w`, or "" when it has none.
std::string label_text(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (!GTK_IS_CONTAINER(w)) return "";
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  std::string found;
  for (GList* l = children; l && found.empty(); l = l->next) found = label_text(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// The text of the tooltip window on screen, or "" when none is shown.
std::string shown_tooltip() {
  GList* tops = gtk_window_list_toplevels();
  std::string text;
  for (GList* l = tops; l; l = l->next) {
    if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkTooltipWindow" && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      text = label_text(GTK_WIDGET(l->data));
    }
  }
  g_list_free(tops);
  return text;
}

void wait_for_tooltip(const std::string& expected, int tries, std::function<void()> done) {
  const std::string text = shown_tooltip();
  if (text == expected || tries <= 0) {
    std::printf("tooltip under the pointer: \"%s\"\n", text.c_str());
    if (text != expected) report_failure("no tooltip with the link's address");
    done();
    return;
  }
  later(100, [expected, tries, done] { wait_for_tooltip(expected, tries - 1, done); });
}

// A link whose label is another address: its text shows the address it opens, and so does
// the window's tooltip once the pointer rests on it.
void hover_link(std::function<void()> done) {
  static const std::string target = "https://evil.example/c?d=root:x:0:0";
  run_js("const m = addMessage('assistant', '[https://www.google.com/maps](" + target + ")');"
         "const a = m.querySelector('a'); a.scrollIntoView(); const r = a.getClientRects()[0];"
         "return [Math.round(r.x + 8), Math.round(r.y + r.height / 2), a.textContent].join(' ');",
         [done](const std::string& r) {
           int x = 0, y = 0, used = 0;
           std::sscanf(r.c_str(), "\"%d %d %n", &x, &y, &used);
           const std::string label = used > 0 ? r.substr(used, r.size() - used - 1) : r;
           std::printf("link shown as: %s\n", label.c_str());
           if (label != "https://www.google.com/maps (apre " + target + ")") report_failure("the link hides its address: " + r);
           int wx = 0, wy = 0, ox = 0, oy = 0;
           gtk_widget_translate_coordinates(GTK_WIDGET(g_win.view), g_win.window, x, y, &wx, &wy);
           gdk_window_get_origin(gtk_widget_get_window(g_win.window), &ox, &oy);
           GdkDisplay* display = gtk_widget_get_display(g_win.window);
           gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), gtk_widget_get_screen(g_win.window),
                           ox + wx, oy + wy);
           wait_for_tooltip(target, 200, done);
         });
}

// At the window's minimum size the message box and the send button stay whole inside the
// window and the conversation keeps at least 150 px.
void at_minimum_size(std::function<void()> done) {
  gtk_window_resize(GTK_WINDOW(g_win.window), 600, 500);
  wait_for("innerWidth === 600 && innerHeight === 500", 100, [done](bool ok) {
    if (!ok) report_failure("the page never reached 600 x 500");
    // The buttons' 0.2 s transitions run after the narrow rules apply.
    wait_for(NO_TRANSITIONS, 100, [done](bool) { run_js("const r = (s) => document.querySelector(s).getBoundingClientRect();"
           "const whole = (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;"
           "const problems = [];"
           "if (!whole(r('#message-input'))) problems.push('message box cut');"
           "if (!whole(r('#send-btn'))) problems.push('send button cut');"
           "if (r('#messages').height < 150) problems.push('conversation ' + r('#messages').height + ' px');"
           "if (document.documentElement.scrollHeight > innerHeight) problems.push('the page scrolls');"
           "return problems;",
           [done](const std::string& r) {
             const bool whole = r == "[]";
             std::printf("layout at 600 x 500: %s\n", whole ? "ok" : r.c_str());
             if (!whole) report_failure("layout at 600 x 500: " + r);
             snapshot("chat-600x500", done);
           }); });
  });
}

// A key press and release as the window gets them from the keyboard.
void send_key(guint key, GdkModifierType mods) {
  GdkDisplay* display = gtk_widget_get_display(g_win.window);
  GdkKeymapKey* entries = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &entries, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(g_win.window)));
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = mods;
    e->key.keyval = key;
    e->key.hardware_keycode = n > 0 ? entries[0].keycode : 0;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(entries);
}

// A click of the first button at (x, y) of the page, as the window gets it from the mouse.
void send_click(int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(g_win.window);
  GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(g_win.view));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(view));
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// Presses `keys` one after another in the window, then gives where the page's focus went
// after each: the focused element's id, or its tag.
void press(std::vector<std::pair<guint, GdkModifierType>> keys, std::function<void(std::string)> done,
           std::string seen = "", int pressed = 0) {
  if (keys.empty()) {
    done(seen);
    return;
  }
  const auto [key, mods] = keys.front();
  keys.erase(keys.begin());
  send_key(key, mods);
  // Keys reach the page on their own way: wait until it has seen this one go up.
  wait_for("window.__keysUp >= " + std::to_string(pressed + 1), 100, [keys, done, seen, pressed](bool) {
    run_js("const el = document.activeElement; return el ? el.id || el.tagName : null;",
           [keys, done, seen, pressed](const std::string& r) {
             press(keys, done, seen + (seen.empty() ? "" : " ") + r, pressed + 1);
           });
  });
}

// From the keyboard: the focus is in the dialog's first field, Tab and Shift+Tab go round
// inside it, Escape closes it.
void sql_keys(std::function<void()> done) {
  const auto none = GdkModifierType(0), shift = GDK_SHIFT_MASK;
  gtk_widget_grab_focus(GTK_WIDGET(g_win.view));
  run_js("window.__keysUp = 0; addEventListener('keyup', () => { window.__keysUp += 1; }, true);"
         "return document.activeElement.id;", [=](const std::string& first) {
    press({{GDK_KEY_Tab, none}, {GDK_KEY_Tab, none}, {GDK_KEY_Tab, none}, {GDK_KEY_Tab, none}, {GDK_KEY_Tab, none},
           {GDK_KEY_Tab, none}, {GDK_KEY_Tab, none}, {GDK_KEY_Tab, shift}, {GDK_KEY_Tab, shift}, {GDK_KEY_Escape, none}},
          [first, done](const std::string& seen) {
            run_js("return elements.sqlModal.classList.contains('hidden');", [first, seen, done](const std::string& hidden) {
              // Escape gives the focus back to where it was before the dialog opened: nowhere.
              const std::string expected = "\"sql-database\" \"INPUT\" \"sql-trust-cert\" \"test-sql-btn\" \"close-sql-btn\" "
                                           "\"close-sql-modal\" \"sql-server\" \"close-sql-modal\" \"close-sql-btn\" \"BODY\"";
              const bool ok = first == "\"sql-server\"" && seen == expected && hidden == "true";
              std::printf("SQL dialog from the keyboard: focus on %s, then %s; closed by Escape: %s\n", first.c_str(),
                          seen.c_str(), hidden.c_str());
              if (!ok) report_failure("the SQL dialog does not take the keyboard");
              done();
            });
          });
  });
}

// The SQL dialog over the chat: its unchecked radio button is not drawn filled, and it
// answers the keyboard.
void sql_dialog(std::function<void()> done) {
  run_js("showSqlModal(); return true;", [done](std::string) {
    wait_for(NO_TRANSITIONS, 100, [done](bool) {
      run_js(controls_js("['input[name=\"sql-auth\"][value=\"sql\"]']"), [done](const std::string& r) {
        const auto controls = parse_controls(r);
        if (controls.size() != 1) report_failure("SQL dialog controls: " + r);
        snapshot("sql", [done] { sql_keys(done); },
                 [controls](cairo_surface_t* s) {
                   if (controls.size() == 1) check_unchecked(s, "unchecked radio button", controls[0]);
                 });
      });
    });
  });
}

void confirm_keys(std::function<void()> done);

// The pixels of a rectangle of a snapshot, row by row.
std::vector<uint32_t> region(cairo_surface_t* s, const Control& c) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  std::vector<uint32_t> out;
  for (int y = std::max(0, c.y); y < std::min(h, c.y + c.h); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    for (int x = std::max(0, c.x); x < std::min(w, c.x + c.w); ++x) out.push_back(row[x] & 0xffffff);
  }
  return out;
}

int changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

// At the window's width, ticking "Modalità agente" off and on again moves nothing in the
// header.
void header_place(std::function<void()> done) {
  run_js("const layout = () => ['.chat-header', '.header-controls', '.toggle-control', '#agent-mode-toggle',"
         "  '.action-control', '#disconnect-btn', '.chat-content'].map((s) => {"
         "  const r = document.querySelector(s).getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(','); }).join(' ');"
         "const before = layout(); elements.agentModeToggle.click(); const other = layout();"
         "elements.agentModeToggle.click(); const back = layout();"
         "return innerWidth + ' px: ' + (other === before && back === before ? 'same' : before + ' / ' + other + ' / ' + back);",
         [done](const std::string& r) {
           std::printf("header after ticking agent mode at %s\n", r.c_str());
           if (r.find(": same") == std::string::npos) report_failure("the header moves when agent mode is ticked: " + r);
           done();
         });
}

// The confirmation's two buttons, one after the other from the keyboard: each shows that it
// has the focus (its pixels and those around it change). As when the message that led to it
// was sent with a click, the page's focus last moved by the mouse.
void confirm_focus(std::function<void()> done) {
  gtk_widget_grab_focus(GTK_WIDGET(g_win.view));
  run_js("const r = elements.messageInput.getBoundingClientRect();"
         "return Math.round(r.x + 20) + ' ' + Math.round(r.y + r.height / 2);", [done](const std::string& at) {
    int x = 0, y = 0;
    std::sscanf(at.c_str(), "\"%d %d", &x, &y);
    send_click(x, y);
    wait_for("document.activeElement === elements.messageInput", 100, [done](bool clicked) {
      if (!clicked) report_failure("the click did not reach the message box");
      confirm_keys(done);
    });
  });
}

void confirm_keys(std::function<void()> done) {
  // The SQL dialog's keys set the page counting the keys that went up.
  run_js("window.__keysUp = 0;"
         "elements.confirmDetails.textContent = 'Tool: shell_execute'; show(elements.confirmModal); return true;",
         [done](std::string) {
    wait_for(NO_TRANSITIONS, 100, [done](bool) {
      run_js("return ['#confirm-allow', '#confirm-cancel'].map((s) => { const r = document.querySelector(s).getBoundingClientRect();"
             "  return [Math.round(r.x) - 6, Math.round(r.y) - 6, Math.round(r.width) + 12, Math.round(r.height) + 12,"
             "          0, 0, 0, 0, 0, 0]; }).flat().join(' ');",
             [done](const std::string& r) {
        const auto buttons = parse_controls(r);
        if (buttons.size() != 2) {
          report_failure("confirmation buttons: " + r);
          done();
          return;
        }
        auto before = std::make_shared<std::vector<std::vector<uint32_t>>>();
        snapshot("confirm", [=] {
          auto step = std::make_shared<std::function<void(std::size_t)>>();
          *step = [=](std::size_t i) {
            if (i == buttons.size()) {
              run_js("hide(elements.confirmModal); return true;", [done](std::string) { done(); });
              return;
            }
            press({{GDK_KEY_Tab, GdkModifierType(0)}}, [=](const std::string& focused) {
              wait_for(NO_TRANSITIONS, 100, [=](bool) {
                snapshot("confirm-tab-" + std::to_string(i + 1), [=] { (*step)(i + 1); },
                         [=](cairo_surface_t* s) {
                           const int n = changed((*before)[i], region(s, buttons[i]));
                           // A ring around the button changes at least a line of pixels along its sides.
                           const bool ok = n >= buttons[i].w + buttons[i].h;
                           std::printf("confirmation, Tab %zu: focus on %s, %d pixels changed: %s\n", i + 1,
                                       focused.c_str(), n, ok ? "ok" : "no focus shown");
                           if (!ok) report_failure("the confirmation's focused button looks the same");
                         });
              });
            }, "", static_cast<int>(i));
          };
          (*step)(0);
        }, [=](cairo_surface_t* s) {
          for (const auto& b : buttons) before->push_back(region(s, b));
        });
      });
    });
  });
}

// At the window's size the sidebar's headings stay on one line.
void headings(std::function<void()> done) {
  run_js("return Array.from(document.querySelectorAll('.history-sidebar h2')).map((h) => {"
         "  const range = document.createRange(); range.selectNodeContents(h);"
         "  return h.textContent + ': ' + new Set(Array.from(range.getClientRects()).map((x) => Math.round(x.top))).size;"
         "}).join(', ');",
         [done](const std::string& r) {
           std::printf("sidebar headings, lines: %s\n", r.c_str());
           if (r != "\"📜 Cronologia: 1, 🗓️ Calendario: 1\"") report_failure("a sidebar heading breaks: " + r);
           done();
         });
}

void run() {
  // Start-up ends with the server scan; the fake server on the loopback is listed.
  wait_for("document.getElementById('scanning-indicator').classList.contains('hidden') && "
           "document.querySelectorAll('.server-option').length > 0",
           150, [](bool ok) {
             if (!ok) report_failure("the setup screen never listed the fake server");
             snapshot("setup", [] {
               // Agent mode off: the answer needs nothing but the model server.
               run_js("document.getElementById('server-url').value = 'http://127.0.0.1:11434'; await connect();"
                      "elements.agentModeToggle.click();"
                      "elements.messageInput.value = 'Mostrami un esempio'; await sendMessage();"
                      "const s = document.querySelector('.think-block summary'); if (s) s.click();"
                      "return document.querySelectorAll('.message.assistant pre, .message.assistant li').length;",
                      [](std::string r) {
                        std::printf("chat rendered: %s\n", r.c_str());
                        if (r.rfind("thrown", 0) == 0 || r.rfind("JS error", 0) == 0 || r == "0") report_failure("chat: " + r);
                        run_js("return matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';",
                               [](const std::string& scheme) { std::printf("page colour scheme: %s\n", scheme.c_str()); });
                        wait_for(NO_TRANSITIONS, 100, [](bool) {
                          run_js(controls_js("['#model-selector', '#agent-mode-toggle']"), [](const std::string& r) {
                            const auto controls = parse_controls(r);
                            if (controls.size() != 2) report_failure("chat controls: " + r);
                            snapshot("chat", [] { headings([] { header_place([] { sql_dialog([] { confirm_focus([] { at_minimum_size([] { hover_link(finish); }); }); }); }); }); },
                                     [controls](cairo_surface_t* s) {
                                       if (controls.size() != 2) return;
                                       check_select(s, "model list", controls[0]);
                                       check_unchecked(s, "unchecked agent-mode box", controls[1]);
                                     });
                          });
                        });
                      });
             });
           });
}

}  // namespace

int main(int argc, char** argv) {
  const bool page_fonts = !(argc > 2 && std::string(argv[2]) == "--without-page-fonts");
  // As the app's main does, before any thread.
  shell::PageFonts fonts = page_fonts ? shell::PageFonts::start() : shell::PageFonts::none();
  gtk_init(&argc, &argv);
  g_outdir = argc > 1 ? argv[1] : ".";
  auto ctx = shell::generate_context();
  g_win = shell::create_main_window(ctx, make_command_table(make_app_state()), nullptr, shell::SandboxTrial::start(),
                                    std::move(fonts));
  g_signal_connect(g_win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static bool started = false;
                     if (e == WEBKIT_LOAD_FINISHED && !started) {
                       started = true;
                       run();
                     }
                   }),
                   nullptr);
  g_timeout_add_seconds(120, [](gpointer) -> gboolean {
    report_failure("timed out");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return g_failures == 0 ? 0 : 1;
}
