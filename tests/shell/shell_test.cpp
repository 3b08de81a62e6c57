// Opens the shell's real window (under Xvfb) and checks it from outside and from the page:
// size and minimum size, the page served from our scheme, the bridge's invoke and confirm,
// refused operations and refused navigation, answers handed over at an address of their
// own. With `--late-answers MODEL_URL` it runs instead the rounds of answers slower than
// WebKit's idle spell (tests/shell/test_late_answers.py); with `--hand-over extension|fetch
// [--sandboxed]` only the steps of the held answers, which must reach the page through our
// web-process extension, or by fetch where it is missing (tests/shell/test_window.py).
// Exit status 0 when every check passes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "main/app_commands.hpp"
#include "support/child_processes.hpp"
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
int g_failures = 0;
int g_checks = 0;

void check(bool ok, const std::string& what) {
  ++g_checks;
  if (!ok) ++g_failures;
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
}

// Answers the first open message dialog with `response`.
bool answer_dialog(int response) {
  GList* tops = gtk_window_list_toplevels();
  bool done = false;
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gtk_dialog_response(GTK_DIALOG(l->data), response);
      done = true;
      break;
    }
  }
  g_list_free(tops);
  return done;
}

// Waits (up to 20 s, for a busy machine) until a message dialog is shown, answers it, then
// calls `then` with whether one was found.
void when_dialog(int response, std::function<void(bool)> then, int tries = 200) {
  if (answer_dialog(response) || tries == 0) {
    then(tries > 0);
    return;
  }
  later(100, [response, then, tries] { when_dialog(response, then, tries - 1); });
}

// Polls a page condition every 100 ms (up to 20 s, for a busy machine); `then` gets whether
// it came true.
void when_js(const std::string& condition, std::function<void(bool)> then, int tries = 200) {
  run_js("return " + condition + ";", [condition, then, tries](std::string r) {
    if (r == "true" || tries == 0) {
      then(r == "true");
      return;
    }
    later(100, [condition, then, tries] { when_js(condition, then, tries - 1); });
  });
}

// The checks run one after another; each calls next() when it is done.
std::vector<std::function<void(std::function<void()>)>> steps;
std::size_t step = 0;

void next() {
  if (step >= steps.size()) {
    gtk_main_quit();
    return;
  }
  auto s = steps[step++];
  s(next);
}

// A step that runs page code and expects its answer exactly; the answer is shown with the
// check unless `show` is false.
void expect_js(std::string body, std::string expected, std::string what, bool show = true) {
  steps.push_back([body, expected, what, show](auto done) {
    run_js(body, [expected, what, show, done](std::string r) {
      check(r == expected, show ? what + ": " + r : what);
      done();
    });
  });
}

// How held answers must reach the page: through our web-process extension (it is built
// beside the tests), or by fetching their address (a copy of this program without it).
bool g_extension_expected = true;
// The page's fetches of held answers' addresses, as the view saw them start.
int g_reply_fetches = 0;

void count_reply_fetches(WebKitWebView* view) {
  g_signal_connect(view, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
                     const char* uri = webkit_web_resource_get_uri(resource);
                     if (uri && std::string(uri).find("/__reply/") != std::string::npos) ++g_reply_fetches;
                   }),
                   nullptr);
}

std::string comm_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

pid_t parent_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos ? 0 : std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
}

// The descendants of this process that are WebKit's web processes.
std::vector<pid_t> web_processes() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) {
        const pid_t pid = std::atoi(e->d_name);
        parents.emplace_back(pid, parent_of(pid));
      }
    }
    closedir(proc);
  }
  std::vector<pid_t> ours{getpid()}, found;
  for (std::size_t k = 0; k < ours.size(); ++k) {
    for (auto [pid, ppid] : parents) {
      if (ppid != ours[k]) continue;
      ours.push_back(pid);
      if (comm_of(pid).starts_with("WebKitWebProces")) found.push_back(pid);
    }
  }
  return found;
}

// The memfds of a process that hold an answer handed over (named by the window).
int answer_memfds(pid_t pid) {
  int n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[512];
      const ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, static_cast<std::size_t>(len)).find("memfd:corvane-answer") != std::string::npos) {
        ++n;
      }
    }
    closedir(d);
  }
  return n;
}

// The process's resident memory, in MiB.
long resident_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// Polls a condition of this process every 50 ms (up to 20 s); `then` gets whether it came true.
void when(std::function<bool()> condition, std::function<void(bool)> then, int tries = 400) {
  if (condition() || tries == 0) {
    then(tries > 0);
    return;
  }
  later(50, [condition, then, tries] { when(condition, then, tries - 1); });
}

// The test's own commands: an answer of 64 MiB, at once or once the test lets it go.
constexpr std::size_t kHuge = std::size_t{64} << 20;
std::promise<void> g_release;
std::atomic<bool> g_huge_made{false};

void add_test_commands(commands::CommandTable& table) {
  for (auto mode : {commands::Mode::Sync, commands::Mode::Async}) {
    table.add({mode == commands::Mode::Sync ? "guasto_sync" : "guasto_async", mode, false,
               [](commands::ArgReader&) -> commands::Body {
                 return []() -> Result<json::Json> { throw std::runtime_error("guasto di prova"); };
               }});
  }
  table.add({"enorme_subito", commands::Mode::Sync, false, [](commands::ArgReader&) -> commands::Body {
               return []() -> Result<json::Json> { return json::Json(std::string(kHuge, 'x')); };
             }});
  table.add({"enorme_dopo", commands::Mode::Async, false, [release = g_release.get_future().share()](commands::ArgReader&) -> commands::Body {
               return [release]() -> Result<json::Json> {
                 release.wait();
                 json::Json huge(std::string(kHuge, 'x'));
                 g_huge_made = true;
                 return huge;
               };
             }});
}

// The page's own message, sent past bridge.js: the handler's reply as it comes.
const std::string kPost =
    "const post = (op, args) => window.webkit.messageHandlers.corvane.postMessage(JSON.stringify({op, args}))"
    ".then(JSON.parse);"
    "const served = (address) => fetch(address).then((r) => r.json(), () => 'refused');";

// Held answers reach the page as its invoke gives them, through our extension where it runs
// (in one piece, the page fetching nothing) or else by fetch; a long one whole, letters past
// ASCII, emoji and U+2028 included. Nothing of an answer stays in a memfd, in the window's
// process or in the page's, once the page has it; nothing of the extension is left to the
// page's own scripts or to another frame.
void add_hand_over_steps(bool sandboxed) {
  if (sandboxed) {
    steps.push_back([](auto done) {
      const auto web = web_processes();
      bool all = !web.empty();
      for (pid_t pid : web) all = all && comm_of(parent_of(pid)) == "bwrap";
      check(all, "the page runs in WebKit's sandbox (" + std::to_string(web.size()) + " web process(es))");
      done();
    });
  }
  expect_js("const f = document.createElement('iframe'); document.body.append(f);"
            "const inFrame = typeof f.contentWindow.__CORVANE_HAND_OVER__; f.remove();"
            "return [typeof window.__CORVANE_HAND_OVER__, inFrame, Object.keys(window).filter((k) => k.includes('HAND'))];",
            "[\"undefined\",\"undefined\",[]]",
            "the extension's function is left to no script of the page and to no other frame");
  steps.push_back([](auto done) {
    const int before = g_reply_fetches;
    run_js("const c = window.__CORVANE__.core; await c.invoke('clear_all_conversations');"
           "const long = 'perché città 🔗 \\u2028 \"virgolette\" \\\\ '.repeat(80000);"
           "await c.invoke('add_conversation_to_memory', {title: 'lunga', messages: [{role: 'user', content: long}]});"
           "const m = await c.invoke('load_memory');"
           "const huge = await c.invoke('enorme_subito');"
           "const wrong = await c.invoke('Chat').then(() => 'resolved', (e) => e);"
           "await c.invoke('clear_all_conversations');"
           "return [m.conversations.length, m.conversations[0].messages[0].content === long, huge.length, wrong];",
           [before, done](std::string r) {
             check(r == "[1,true," + std::to_string(kHuge) + ",\"Comando sconosciuto: Chat\"]",
                   "long answers reach the page whole: " + r.substr(0, 200));
             const int fetched = g_reply_fetches - before;
             check(g_extension_expected ? fetched == 0 : fetched >= 4,
                   std::string(g_extension_expected ? "through the extension, with no fetch"
                                                    : "by fetch, without the extension") +
                       " (" + std::to_string(fetched) + " fetches of held answers)");
             int memfds = answer_memfds(getpid());
             for (pid_t pid : web_processes()) memfds += answer_memfds(pid);
             check(memfds == 0, "no memfd of an answer is left in either process (" + std::to_string(memfds) + ")");
             done();
           });
  });
}

void add_held_reply_steps() {
  // An answer that comes after the handler returned (a dialog the user closes later) is
  // handed over at the address the handler gave at once, to a fetch made before or after
  // it came, and once: a second fetch, at once or later, is refused.
  steps.push_back([](auto done) {
    run_js(kPost + "const a = await post('dialog.confirm', {message: 'Prima?'});"
                   "window.__early = [served(a.fetch), served(a.fetch)]; return Object.keys(a);",
           [done](std::string r) {
             check(r == "[\"fetch\"]", "a reply the handler cannot give yet is an address: " + r);
             when_dialog(GTK_RESPONSE_OK, [done](bool) {
               run_js("return (await Promise.all(window.__early)).map(JSON.stringify).sort();", [done](std::string r2) {
                 check(r2 == "[\"\\\"refused\\\"\",\"{\\\"ok\\\":true}\"]",
                       "fetched before the answer: served once when it comes: " + r2);
                 done();
               });
             });
           });
  });
  steps.push_back([](auto done) {
    run_js(kPost + "window.__late = (await post('dialog.confirm', {message: 'Dopo?'})).fetch; return true;",
           [done](std::string) {
             when_dialog(GTK_RESPONSE_CANCEL, [done](bool) {
               run_js(kPost + "return [await served(window.__late), await served(window.__late)];", [done](std::string r) {
                 check(r == "[{\"ok\":false},\"refused\"]", "fetched after the answer came: served once: " + r);
                 done();
               });
             });
           });
  });
  // A page loaded again leaves behind answers still to come, a fetch and the bridge's own
  // call waiting for them: WebKit stops the fetch, the answers are dropped when they come
  // (their 64 MiB do not stay), and the new page cannot fetch the old address.
  static std::string old_address;
  static long before = 0;
  steps.push_back([](auto done) {
    run_js(kPost + "const a = await post('invoke', {cmd: 'enorme_dopo', args: {}}); served(a.fetch);"
                   "window.__CORVANE__.core.invoke('enorme_dopo', {});"
                   "window.__old_page = true; return a.fetch;",
           [done](std::string r) {
             old_address = r;
             before = resident_mib();
             webkit_web_view_reload(g_win.view);
             when_js("!window.__old_page && document.readyState === 'complete'", [done](bool reloaded) {
               check(reloaded, "the page loaded again");
               g_release.set_value();
               when([] { return g_huge_made && resident_mib() < before + 32; }, [done](bool dropped) {
                 check(dropped, "an answer for a page load that is gone is not kept (" + std::to_string(before) +
                                    " MiB before, " + std::to_string(resident_mib()) + " MiB now)");
                 run_js(kPost + "return await served(" + old_address + ");", [done](std::string r2) {
                   check(r2 == "\"refused\"", "the new page cannot fetch the old page's address: " + r2);
                   done();
                 });
               });
             });
           });
  });
}

void add_steps() {
  steps.push_back([](auto done) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(g_win.window), &w, &h);
    check(w == 1000 && h == 700, "window opens at 1000 x 700 (got " + std::to_string(w) + " x " + std::to_string(h) + ")");
    check(std::string(gtk_window_get_title(GTK_WINDOW(g_win.window))) == "Corvane", "title is Corvane");
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(g_win.window));
    check(icon && gdk_pixbuf_get_width(icon) == 32, "the 32 x 32 window icon is set");
    done();
  });
  steps.push_back([](auto done) {
    gtk_window_resize(GTK_WINDOW(g_win.window), 300, 200);
    // The page sees the window's new size once the resize has been carried out.
    when_js("innerWidth !== 1000 || innerHeight !== 700", [done](bool changed) {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(g_win.window), &w, &h);
      check(changed && w >= 600 && h >= 500,
            "cannot be made smaller than 600 x 500 (got " + std::to_string(w) + " x " + std::to_string(h) + ")");
      gtk_window_resize(GTK_WINDOW(g_win.window), 1000, 700);
      when_js("innerWidth === 1000 && innerHeight === 700", [done](bool) { done(); });
    });
  });
  expect_js("return location.href;",
            "\"corvane://app/index.html\"",
            "page served from the custom scheme");
  steps.push_back([](auto done) {
    run_js("const r = await fetch('styles.css'); return [r.status, r.headers.get('content-type'), (await r.text()).length > 0];",
           [done](std::string r) {
             check(r.find("200") != std::string::npos && r.find("text/css") != std::string::npos && r.find("true") != std::string::npos,
                   "styles.css served decompressed with its content type: " + r);
             done();
           });
  });
  expect_js("return await window.__CORVANE__.core.invoke('get_app_version');",
            "\"0.0.16\"",
            "invoke resolves with the value");
  expect_js("return await window.__CORVANE__.core.invoke('check_for_updates', {});",
            "{\"status\":\"unsupported\"}",
            "an async command answers on the main thread");
  // The store commands answer from their own worker, in the order the page called them,
  // while a command of the main thread answers in between.
  expect_js("const c = window.__CORVANE__.core; await c.invoke('clear_all_conversations');"
            "const calls = ['uno', 'due', 'tre', 'quattro'].map(t => c.invoke('add_conversation_to_memory', "
            "{title: t, messages: [{role: 'user', content: 'ciao ' + t}]}));"
            "const version = await c.invoke('get_app_version');"
            "const ids = await Promise.all(calls);"
            "const m = await c.invoke('load_memory');"
            "return [version, m.conversations.map(x => x.title).join(' '), m.conversations.map(x => x.id).join() === ids.join()];",
            "[\"0.0.16\",\"uno due tre quattro\",true]",
            "store commands answer in call order");
  // An answer past a mebibyte reaches the page through an address of its own, fetched once:
  // the same value, letters past ASCII and emoji included; the address serves it only once.
  expect_js("const c = window.__CORVANE__.core; await c.invoke('clear_all_conversations');"
            "const long = 'perché città 🔗 \\u2028 '.repeat(80000);"
            "await c.invoke('add_conversation_to_memory', {title: 'lunga', messages: [{role: 'user', content: long}]});"
            "const m = await c.invoke('load_memory');"
            "const h = window.webkit.messageHandlers.corvane;"
            "const env = JSON.parse(await h.postMessage(JSON.stringify({op: 'invoke', args: {cmd: 'load_memory', args: {}}})));"
            "const first = await fetch(env.fetch); const body = await first.json();"
            "let again; try { again = (await fetch(env.fetch)).status; } catch (e) { again = 'refused'; }"
            "await c.invoke('clear_all_conversations');"
            "return [m.conversations[0].messages[0].content === long, typeof env.fetch === 'string' && !('ok' in env),"
            "        body.ok.conversations[0].messages[0].content === long, again];",
            "[true,true,true,\"refused\"]",
            "a long answer is fetched once, whole");
  // A command that throws, on the main thread or on its task's thread, answers the page
  // with an internal error; the window goes on answering.
  expect_js("const c = window.__CORVANE__.core; const out = [];"
            "for (const name of ['guasto_sync', 'guasto_async']) {"
            "  try { out.push(await c.invoke(name, {})); } catch (e) { out.push(e); }"
            "  out.push(await c.invoke('get_app_version'));"
            "} return out;",
            "[\"Errore interno: guasto di prova\",\"0.0.16\",\"Errore interno: guasto di prova\",\"0.0.16\"]",
            "a throwing command answers an internal error and the page goes on");
  steps.push_back([](auto done) {
    run_js("try { await window.__CORVANE__.core.invoke('Chat', {}); return 'resolved'; } catch (e) { return [typeof e, e instanceof Error, e]; }",
           [done](std::string r) {
             check(r.starts_with("[\"string\",false,"), "invoke rejects with a plain string: " + r);
             done();
           });
  });
  // Messages as a script of the page might post them past bridge.js, each with its reply
  // byte for byte: what is no text or not from our page, what is no message of the bridge,
  // then commands and plug-in operations read as the JSON says.
  expect_js(R"JS(
    const bad = '{"error":"Messaggio del bridge non valido"}';
    const cases = [
      [42, '{"error":"Accesso al bridge non permesso"}'],
      [{op: 'invoke', args: {cmd: 'get_app_version'}}, '{"error":"Accesso al bridge non permesso"}'],
      ['not json', bad], ['', bad], ['{}', bad], ['{"op":5}', bad], ['{"op":"invoke"}', bad],
      ['{"op":"invoke","args":{}}', bad], ['{"op":"invoke","args":{"cmd":1}}', bad],
      ['{"op":"invoke","args":[1]}', bad], ['{"op":"invoke","args":{"cmd":"get_app_version"}} x', bad],
      ['{"op":"invoke","args":{"cmd":"get_app_version"}}', '{"ok":"0.0.16"}'],
      ['{"op":"invoke","args":{"cmd":"get\u005fapp_version","args":5}}', '{"ok":"0.0.16"}'],
      ['{"op":"window.title","args":{"cmd":"get_app_version"},"op":"invoke"}', '{"ok":"0.0.16"}'],
      ['{"op":"invoke","args":{"cmd":"nessuno","args":{}}}', '{"error":"Comando sconosciuto: nessuno"}'],
      ['{"op":"invoke","args":{"cmd":"read_file","args":{"path":"a","path":5}}}',
       '{"error":"invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"}'],
      ['{"op":"window.title","args":{}}', '{"ok":"Corvane"}'], ['{"op":"window.title","args":[1]}', '{"ok":"Corvane"}'],
      ['{"op":"window.close","args":{}}', '{"error":"Operazione non permessa: window.close"}'],
      ['{"op":"nessuna"}', '{"error":"Operazione non permessa: nessuna"}'],
    ];
    const h = window.webkit.messageHandlers.corvane;
    const wrong = [];
    for (const [message, reply] of cases) {
      const got = await h.postMessage(message);
      if (got !== reply) wrong.push([message, got]);
    }
    return wrong;)JS",
            "[]", "raw messages are answered as the bridge reads them");
  steps.push_back([](auto done) {
    run_js("try { await window.__CORVANE__.window.getCurrentWindow().close(); return 'closed'; } catch (e) { return e; }",
           [done](std::string r) {
             check(r == "\"Operazione non permessa: window.close\"", "closing the window is refused: " + r);
             check(gtk_widget_get_visible(g_win.window), "the window is still open");
             done();
           });
  });
  expect_js("return await window.__CORVANE__.window.getCurrentWindow().title();",
            "\"Corvane\"",
            "window title query");
  steps.push_back([](auto done) {
    // confirm answers with a promise; the answer arrives once the native dialog is closed.
    run_js("const p = window.confirm('Procedere?'); window.__p = p; return p instanceof Promise;", [done](std::string r) {
      check(r == "true", "confirm returns a promise");
      when_dialog(GTK_RESPONSE_OK, [done](bool shown) {
        check(shown, "a native confirmation dialog is shown");
        run_js("return await window.__p;", [done](std::string r2) {
          check(r2 == "true", "confirm settles to true after OK: " + r2);
          done();
        });
      });
    });
  });
  steps.push_back([](auto done) {
    run_js("window.__p = window.confirm('Di nuovo?'); return true;", [done](std::string) {
      when_dialog(GTK_RESPONSE_CANCEL, [done](bool) {
        run_js("return await window.__p;", [done](std::string r) {
          check(r == "false", "confirm settles to false after cancel: " + r);
          done();
        });
      });
    });
  });
  steps.push_back([](auto done) {
    // The script goes on while the dialog is open: the dialog is answered only after.
    run_js("window.alert('ciao'); return 'returned';", [done](std::string r) {
      check(r == "\"returned\"", "alert returns before its dialog is answered");
      when_dialog(GTK_RESPONSE_OK, [done](bool shown) {
        check(shown, "alert shows a native message dialog");
        done();
      });
    });
  });
  expect_js("return window.open('http://127.0.0.1:9/') === null;",
            "true", "new windows are refused", false);
  steps.push_back([](auto done) {
    run_js("setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere'; }, 0); return true;", [done](std::string) {
      later(1000, [done] {
        std::string uri = webkit_web_view_get_uri(g_win.view);
        check(uri == "corvane://app/index.html", "navigation to an outside URL is refused (at " + uri + ")");
        done();
      });
    });
  });
}


// The shell command's own process: it writes its pid, then becomes `sleep 37`.
std::string g_pid_file;
pid_t g_command = 0;

bool running(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

std::string command_line(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Waits (up to 20 s) for the pid file, then calls `then` with the pid (0 when none came).
void when_pid_file(std::function<void(pid_t)> then, int tries = 200) {
  std::ifstream f(g_pid_file);
  pid_t pid = 0;
  if ((f >> pid && pid > 0 && command_line(pid) == std::string("sleep\0" "37\0", 9)) || tries == 0) {
    then(pid);
    return;
  }
  later(100, [then, tries] { when_pid_file(then, tries - 1); });
}

void add_close_step() {
  // Closing the window ends the main loop at once, even while a shell command runs; the
  // command's process group is then killed with the app.
  steps.push_back([](auto) {
    run_js("const c = window.__CORVANE__.core; await c.invoke('set_allow_dangerous', {allow: true});"
           "c.invoke('execute_tool', {toolCall: {tool_name: 'shell_execute', parameters: {command: 'echo $$ > " +
               g_pid_file + "; exec sleep 37'}, raw_text: '{}'}}); return true;",
           [](std::string) {
             when_pid_file([](pid_t pid) {
               g_command = pid;
               check(pid > 0 && running(pid), "the shell command is running");
               gtk_window_close(GTK_WINDOW(g_win.window));
             });
           });
  });
}

// A model that answers later than WebKit's idle spell for script messages (ten seconds
// here), each answer followed at once by the next chat and a burst of store commands;
// every other round a confirmation dialog stays open over the wait and is answered after
// it. The window must answer all of it, round after round. An answer of 64 MiB the page
// never fetched is gone by the end.
constexpr int kLateRounds = 6;

void add_late_answer_steps(const std::string& model_url) {
  steps.push_back([model_url](auto done) {
    run_js("const c = window.__CORVANE__.core;"
           "await c.invoke('connect_to_server', {url: " + json::dump(json::Json(model_url)) + "});"
           "window.__chat = () => c.invoke('chat', {model: 'lento', messages: [{role: 'user', content: 'ciao'}]});"
           "window.__next = window.__chat(); window.__dialog = null; return true;",
           [done](std::string r) {
             check(r == "true", "connected");
             done();
           });
  });
  static long before = 0;
  for (int round = 0; round < kLateRounds; ++round) {
    steps.push_back([round](auto done) {
      // Nothing reaches the page while the model thinks; its answer comes as one fetch.
      run_js("const a = await window.__next; return [a.role, a.content.length, a.content.slice(0, 10)];",
             [round, done](std::string r) {
               const std::string expected =
                   round == 0 ? "[\"assistant\",2097152,\"lunghissim\"]" : "[\"assistant\",10,\"risposta " + std::to_string(round) + "\"]";
               check(r == expected, "round " + std::to_string(round) + ": the slow answer: " + r);
               if (round % 2 == 1) {
                 when_dialog(round % 4 == 1 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL, [done](bool shown) {
                   check(shown, "the dialog left open over the wait is answered");
                   done();
                 });
               } else {
                 done();
               }
             });
    });
    steps.push_back([round](auto done) {
      const bool opens_dialog = round % 2 == 0 && round + 1 < kLateRounds;
      std::string body = kPost + "const c = window.__CORVANE__.core;";
      if (round == 0) {
        before = resident_mib();
        body += "await post('invoke', {cmd: 'enorme_subito', args: {}});";  // never fetched
      }
      body += "const answered = window.__dialog ? await window.__dialog : 'nessuno'; window.__next = window.__chat();";
      body += opens_dialog ? "window.__dialog = window.confirm('Continuare?');" : "window.__dialog = null;";
      body += "const names = ['load_memory', 'load_calendar_events', 'get_data_directory'];"
              "const burst = await Promise.all(Array.from({length: 20}, (_, i) => c.invoke(names[i % 3])));"
              "return [answered, burst.length, new Set(burst.map((v) => JSON.stringify(v))).size];";
      run_js(body,
             [round, done](std::string r) {
               const std::string answered = round % 2 == 0 ? "\"nessuno\"" : round % 4 == 1 ? "true" : "false";
               check(r == "[" + answered + ",20,3]", "round " + std::to_string(round) + ": the burst after it: " + r);
               done();
             });
    });
  }
  steps.push_back([](auto done) {
    run_js("return (await window.__next).content;", [done](std::string r) {
      check(r.starts_with("\"risposta"), "the last chat answers too: " + r);
      const long now = resident_mib();
      check(now < before + 32, "the long answer nobody fetched is gone (" + std::to_string(before) +
                                   " MiB before it, " + std::to_string(now) + " MiB now)");
      done();
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The test's own folder: the shell command's pid file, and the store commands' data.
  char folder[] = "/tmp/corvane-shell-test-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_pid_file = std::string(folder) + "/command.pid";
  setenv("XDG_DATA_HOME", folder, 1);
  auto ctx = shell::generate_context();
  auto table = make_command_table(make_app_state());
  add_test_commands(table);
  g_win = shell::create_main_window(ctx, std::move(table));
  count_reply_fetches(g_win.view);
  if (argc == 3 && std::string(argv[1]) == "--late-answers") {
    add_late_answer_steps(argv[2]);
  } else if (argc >= 3 && std::string(argv[1]) == "--hand-over") {
    g_extension_expected = std::string(argv[2]) == "extension";
    add_hand_over_steps(argc == 4 && std::string(argv[3]) == "--sandboxed");
    add_held_reply_steps();
  } else {
    add_steps();
    add_hand_over_steps(false);
    add_held_reply_steps();
    add_close_step();
  }
  g_signal_connect(g_win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static bool started = false;
                     if (e == WEBKIT_LOAD_FINISHED && !started) {
                       started = true;
                       next();
                     }
                   }),
                   nullptr);
  g_timeout_add_seconds(300, [](gpointer) -> gboolean {
    std::printf("FAIL timed out\n");
    g_failures++;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  if (g_command > 0) {
    // The loop did not wait for the command: it is still running.
    check(running(g_command), "closing the window ends the loop while the shell command runs");
    corvane::children::kill_all();
    for (int k = 0; k < 1000 && running(g_command); ++k) usleep(20000);
    check(!running(g_command), "the running shell command ended with the app");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("%d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 && g_checks > 0 ? 0 : 1;
}
