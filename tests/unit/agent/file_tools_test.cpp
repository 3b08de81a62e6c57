/*
 * Tests of the file tools' bodies, called directly and so without the permission gate: reading,
 * writing, listing, and file_write_target, which works out where a write will land. Every test
 * runs inside its own fresh directory under /tmp made by SetUp and removed with its contents by
 * TearDown. Helpers create files with their parents, build parameter objects, and split a listing
 * into lines so it can be compared without regard to order. The cases cover empty files, bytes
 * that are not UTF-8, FIFOs and devices, symbolic links, the 1 MiB head of large files, and how
 * deep a recursive listing goes and in what order.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "agent/own_tools.hpp"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;

class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of the array in place, so the template must be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const {
    // Parent directories are made first so names like "sub/b.txt" work; binary mode writes the
    // bytes unchanged.
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Values are Json, so tests can pass numbers, booleans or null where a tool expects a string.
  static json::Json params(std::initializer_list<std::pair<const char*, json::Json>> kv) {
    json::Json j = json::Json::object();
    for (const auto& [k, v] : kv) j[k] = v;
    return j;
  }
  // Empty text gives no lines rather than one empty line, because an empty listing prints nothing.
  // "a\nb" gives {"a", "b"}; for the last piece, find returns npos, and substr with that huge
  // count stops at the end of the text.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t at = 0;
    for (;;) {
      auto nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string dir;
};

TEST_F(FileToolsTest, ReadWholeFilesAndRefuseTheRest) {
  // "riga è" holds a two-byte character, so only valid UTF-8 reads back unchanged while
  // binario.bin, which is not valid UTF-8, is refused.
  put("testo.txt", "riga 1\nriga è\n");
  put("vuoto.txt", "");
  put("binario.bin", "\xff\xfe\x00x");
  ::mkfifo(path("fifo").c_str(), 0600);
  struct Case {
    std::string path;
    bool success;
    std::string text;
  };
  // FIFO and /dev/zero are refused with the extra note before any read, since reading the first
  // would block with no writer and reading the second would never end.
  const Case cases[] = {
      {path("testo.txt"), true, "riga 1\nriga è\n"},
      {path("vuoto.txt"), true, ""},
      {path("binario.bin"), false, "Impossibile leggere file: " + path("binario.bin")},
      {path("manca.txt"), false, "Impossibile leggere file: " + path("manca.txt")},
      {dir, false, "Impossibile leggere file: " + dir},                                             // EISDIR
      {path("testo.txt/x"), false, "Impossibile leggere file: " + path("testo.txt/x")},               // ENOTDIR
      {path("fifo"), false, "Impossibile leggere file: " + path("fifo") + " (non è un file regolare)"},  // would hang
      {"/dev/zero", false, "Impossibile leggere file: /dev/zero (non è un file regolare)"},           // would never end
  };
  for (const auto& c : cases) {
    auto r = execute_file_read(params({{"path", c.path}}));
    if (c.success) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
  // A path that is not a string counts as missing.
  auto r = execute_file_read(params({{"path", 3}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Parametro 'path' mancante");
}

// A file past the tool's 1 MiB is shown up to it, on a character boundary, with the note;
// the answer never passes the bound, so the executor does not cut it again.
TEST_F(FileToolsTest, ReadShowsTheHeadOfALargeFile) {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string note = "\n[file troncato: superato il limite di 1 MiB]\n";
  std::string accents;
  while (accents.size() < mib + 10) accents += "\xC3\xA8";  // è, two bytes each
  put("esatto.txt", std::string(mib, 'a'));
  put("oltre.txt", std::string(mib, 'a') + "b");
  put("accenti.txt", accents);
  // Valid as far as it is shown; what lies past the bound is never read.
  put("coda.bin", std::string(mib, 'c') + "\xff\xfe");
  put("guasto.txt", "\xff" + std::string(mib, 'a'));
  {
    // A sparse file that claims 3 GB and holds nothing.
    int fd = ::open(path("rado.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // off_t{3} << 30 is 3 GiB of holes, which read back as zeros; only the head is ever read.
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  struct Case {
    std::string name;
    // The accents head is mib minus the note's length, rounded down to even by & ~1, so no
    // two-byte character is split.
    std::string head;  // the text before the note; empty: the whole file, no note
  } cases[] = {
      {"esatto.txt", ""},
      {"oltre.txt", std::string(mib - note.size(), 'a')},
      {"accenti.txt", accents.substr(0, (mib - note.size()) & ~std::size_t{1})},
      {"coda.bin", std::string(mib - note.size(), 'c')},
      {"rado.txt", std::string(mib - note.size(), '\0')},
  };
  for (const auto& c : cases) {
    auto r = execute_file_read(params({{"path", path(c.name)}}));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    if (c.head.empty()) {
      // With no cut the answer is the whole file, byte for byte, with no note.
      EXPECT_EQ(r->size(), fs::file_size(path(c.name))) << c.name;
      EXPECT_EQ(r->find("troncato"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(*r, c.head + note) << c.name;
    }
    // Every answer, note included, is within 1 MiB.
    EXPECT_LE(r->size(), mib) << c.name;
  }
  auto r = execute_file_read(params({{"path", path("guasto.txt")}}));
  ASSERT_FALSE(r);
  // A bad byte within the shown head fails the read even though the rest is valid, unlike
  // coda.bin, whose bad bytes lie past the bound.
  EXPECT_EQ(r.error().message(), "Impossibile leggere file: " + path("guasto.txt"));
  // Claims 0 bytes, yields hundreds of gigabytes and takes only reads of whole 8-byte
  // entries; its head describes the unmapped low pages of a position-independent program:
  // zeros.
  r = execute_file_read(params({{"path", "/proc/self/pagemap"}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r == std::string(mib - note.size(), '\0') + note);
}

TEST_F(FileToolsTest, WriteCreatesOrTruncatesAndCountsBytes) {
  // "é" is two bytes, so the count is in bytes, not characters.
  auto r = execute_file_write(params({{"path", path("a.txt")}, {"content", "é"}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "File scritto: " + path("a.txt") + " (2 bytes)");
  r = execute_file_write(params({{"path", path("a.txt")}, {"content", ""}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "File scritto: " + path("a.txt") + " (0 bytes)");
  // Writing empty content truncates an existing file to zero.
  EXPECT_EQ(fs::file_size(path("a.txt")), 0u);
  // New files get 0666 less the umask.
  mode_t old = ::umask(022);
  ASSERT_TRUE(execute_file_write(params({{"path", path("m.txt")}, {"content", "x"}})));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path("m.txt").c_str(), &st), 0);
  // With umask 022, 0666 less the mask gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  struct Bad {
    json::Json params;
    std::string error;
  };
  // A missing parent directory is not created; content must be a string, and a number counts as
  // missing. b.txt is never created because the parameter checks come before the file is opened.
  const Bad bad[] = {
      {params({{"path", path("nuova/a.txt")}, {"content", "x"}}), "Impossibile scrivere file: " + path("nuova/a.txt")},
      {params({{"path", dir}, {"content", "x"}}), "Impossibile scrivere file: " + dir},  // EISDIR
      {params({{"path", path("a.txt/b")}, {"content", "x"}}), "Impossibile scrivere file: " + path("a.txt/b")},
      {params({{"content", "x"}}), "Parametro 'path' mancante"},
      {params({{"path", path("b.txt")}}), "Parametro 'content' mancante"},
      {params({{"path", path("b.txt")}, {"content", 1}}), "Parametro 'content' mancante"},
  };
  for (const auto& b : bad) {
    auto w = execute_file_write(b.params);
    ASSERT_FALSE(w) << b.error;
    EXPECT_EQ(w.error().message(), b.error);
  }
  EXPECT_FALSE(fs::exists(path("b.txt")));
}

TEST_F(FileToolsTest, WriteRefusesWhatIsNoRegularFileWithoutWaiting) {
  // A FIFO that has a reader would take the text; one without a reader would wait for one
  // for ever; a device is no file either. Links are followed to what they name.
  ::mkfifo(path("letta").c_str(), 0600);
  // O_NONBLOCK lets this open return at once, with no writer present, and keeps the FIFO's reading
  // end open for the whole test.
  int reader = ::open(path("letta").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::mkfifo(path("fifo").c_str(), 0600);
  fs::create_symlink(path("fifo"), path("link-fifo"));
  put("vecchio.txt", "testo lungo di prima");
  fs::create_symlink(path("vecchio.txt"), path("link-file"));
  fs::create_symlink(path("nuovo.txt"), path("link-nuovo"));
  struct Case {
    std::string path;
    std::string answer;  // the output, or the error when it starts with "Impossibile"
  };
  auto refused = [](const std::string& p) { return "Impossibile scrivere file: " + p + " (non è un file regolare)"; };
  const Case cases[] = {
      {path("letta"), refused(path("letta"))},
      {"/dev/null", refused("/dev/null")},
      {path("fifo"), refused(path("fifo"))},
      {path("link-fifo"), refused(path("link-fifo"))},
      {dir, "Impossibile scrivere file: " + dir},  // the system's own EISDIR, as before
      {path("link-file"), "File scritto: " + path("link-file") + " (2 bytes)"},
      {path("link-nuovo"), "File scritto: " + path("link-nuovo") + " (2 bytes)"},  // the target is created
  };
  for (const auto& c : cases) {
    auto r = execute_file_write(params({{"path", c.path}, {"content", "ok"}}));
    if (c.answer.starts_with("Impossibile")) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.answer);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, c.answer);
    }
  }
  char buf[8];
  // On a FIFO opened non-blocking, read gives 0 or -1 when nothing was written, so any positive
  // count would mean the text got through.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing reached the reader
  ::close(reader);
  // The refused write left the FIFO in place rather than replacing it with a file.
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  auto text = [&](const char* name) {
    std::ifstream f(path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(text("vecchio.txt"), "ok");  // truncated through the link
  EXPECT_EQ(text("nuovo.txt"), "ok");
}

TEST_F(FileToolsTest, FlatListing) {
  put("a.txt", "");
  put("sub/b.txt", "");
  // The link is listed as a name of its own, and the flat listing does not enter sub.
  fs::create_symlink("sub", path("link"));
  auto r = execute_file_list(params({{"path", dir}}));
  ASSERT_TRUE(r);
  // Entries are full paths, built from the given parent and each name.
  EXPECT_EQ(sorted(lines(*r)), sorted({path("a.txt"), path("link"), path("sub")}));
  // A parent ending in "/" gets no second one; "recursive" only counts as JSON true.
  for (json::Json rec : {json::Json("true"), json::Json(1), json::Json(false), json::Json(nullptr)}) {
    r = execute_file_list(params({{"path", dir + "/"}, {"recursive", rec}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(sorted(lines(*r)), sorted({path("a.txt"), path("link"), path("sub")})) << json::dump(rec);
  }
  fs::create_directory(path("vuota"));
  r = execute_file_list(params({{"path", path("vuota")}}));
  ASSERT_TRUE(r);
  // An empty directory gives an empty string, not an error.
  EXPECT_EQ(*r, "");

  // Errors carry the system's message and error number.
  const std::pair<std::string, std::string> errors[] = {
      {path("manca"), "No such file or directory (os error 2)"},
      {path("a.txt"), "Not a directory (os error 20)"},
  };
  for (const auto& [p, e] : errors) {
    r = execute_file_list(params({{"path", p}}));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(), e);
  }
}

TEST_F(FileToolsTest, RecursiveListingIsPreOrderToDepthFive) {
  // Starting from dir, l1 through l5 are the five levels listed; l6, l7 and deep.txt lie deeper
  // and are left out.
  put("l1/l2/l3/l4/l5/l6/l7/deep.txt", "");
  put("l1/f.txt", "");
  fs::create_symlink(dir + "/l1", path("link"));  // listed, not followed
  auto r = execute_file_list(params({{"path", dir}, {"recursive", true}}));
  ASSERT_TRUE(r);
  auto got = lines(*r);
  EXPECT_EQ(got.front(), dir);
  EXPECT_EQ(sorted(got), sorted({dir, path("l1"), path("l1/f.txt"), path("l1/l2"), path("l1/l2/l3"),
                                 path("l1/l2/l3/l4"), path("l1/l2/l3/l4/l5"), path("link")}));
  // Each directory comes right before its contents.
  auto at = [&](const std::string& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  // l1 holds both f.txt and l2, so only their relative order is fixed; l2 and l3 each hold a
  // single directory, so their child comes right after them.
  EXPECT_LT(at(path("l1")), at(path("l1/f.txt")));
  EXPECT_EQ(at(path("l1/l2")) + 1, at(path("l1/l2/l3")));
  EXPECT_EQ(at(path("l1/l2/l3")) + 1, at(path("l1/l2/l3/l4")));

  // The starting path is followed when it is a link to a directory.
  r = execute_file_list(params({{"path", path("link")}, {"recursive", true}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(lines(*r).front(), path("link"));
  EXPECT_NE(std::find(lines(*r).begin(), lines(*r).end(), path("link/f.txt")), lines(*r).end());

  struct Case {
    std::string path;
    std::string out;
  };
  fs::create_directory(path("vuota"));
  // Recursive mode does not report a missing path as an error: it gives empty output. A file or an
  // empty directory as the start gives just that path.
  const Case cases[] = {
      {path("manca"), ""},
      {path("vuota"), path("vuota")},
      {path("l1/f.txt"), path("l1/f.txt")},
  };
  for (const auto& c : cases) {
    r = execute_file_list(params({{"path", c.path}, {"recursive", true}}));
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(*r, c.out) << c.path;
  }
}

TEST_F(FileToolsTest, RelativePathsAndNamesThatAreNotUtf8) {
  put("x/\xff.txt", "");
  auto old = fs::current_path();
  fs::current_path(path("x"));
  auto r = execute_file_list(params({{"path", "."}, {"recursive", true}}));
  // The working directory is restored before the ASSERT, so a failure cannot leave later tests in
  // x.
  fs::current_path(old);
  ASSERT_TRUE(r);
  // The byte 0xFF is shown as EF BF BD, the UTF-8 form of the replacement character; the relative
  // start "." is kept as written and prefixes each entry.
  EXPECT_EQ(*r, ".\n./\xEF\xBF\xBD.txt");
}

TEST_F(FileToolsTest, WriteTargetIsTheFileTheWriteReaches) {
  // Targets come out fully resolved, so the expected paths start from dir with its own links
  // resolved too.
  const std::string base = fs::canonical(dir).string();
  fs::create_directories(path(".config/autostart"));
  fs::create_directories(path("sub/fondo"));
  put("sub/esistente.txt", "vecchio");
  fs::create_symlink("sub/fondo", path("profonda"));
  // link2 leads to link, which leads to sub/nuovo.txt, a file that does not exist yet: the target
  // is that file, and replaces is false.
  fs::create_symlink("sub/nuovo.txt", path("link"));  // dangling: the write creates its file
  fs::create_symlink("link", path("link2"));
  fs::create_symlink(path("sub"), path("cartella"));
  // giro1 and giro2 name each other, so resolving either never ends in a file.
  fs::create_symlink("giro2", path("giro1"));
  fs::create_symlink("giro1", path("giro2"));
  struct Case {
    std::string path;  // as the model writes it, from the working directory `dir`
    std::string target;
    // replaces is true only where the resolved file already exists.
    bool replaces;
  };
  const std::string leaf = fs::path(base).filename().string();
  const Case cases[] = {
      {".config/autostart/x.desktop", base + "/.config/autostart/x.desktop", false},
      {"sub/esistente.txt", base + "/sub/esistente.txt", true},
      {"link2", base + "/sub/nuovo.txt", false},
      {"profonda/../altro.txt", base + "/sub/altro.txt", false},  // ".." of the folder the link names
      {"../" + leaf + "/sub/esistente.txt", base + "/sub/esistente.txt", true},
      {path("cartella/esistente.txt"), base + "/sub/esistente.txt", true},
      {"manca/x.txt", base + "/manca/x.txt", false},
  };
  // The destructor puts the working directory back even when an ASSERT returns early.
  struct Back {
    fs::path to = fs::current_path();
    ~Back() { fs::current_path(to); }
  } back;
  fs::current_path(dir);
  for (const auto& c : cases) {
    auto t = file_write_target(c.path);
    ASSERT_TRUE(t) << c.path << ": " << t.error().message();
    EXPECT_EQ(t->path, c.target) << c.path;
    EXPECT_EQ(t->replaces, c.replaces) << c.path;
    // What the write then does lands in that very file.
    auto w = execute_file_write(params({{"path", c.path}, {"content", "nuovo " + c.path}}));
    // manca/x.txt resolves to a target even though its folder is missing, but the write itself
    // then fails, as with nuova/a.txt above.
    if (c.path.starts_with("manca/")) {
      EXPECT_FALSE(w);
      continue;
    }
    ASSERT_TRUE(w) << c.path;
    // Reading the resolved target, not the path as written, shows that the write landed where
    // file_write_target said it would.
    std::ifstream in(c.target);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "nuovo " + c.path);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"giro1", "Troppi collegamenti simbolici"},
      {"", "Percorso vuoto"},
      {std::string("a\0b", 3), "Il percorso contiene un byte NUL"},
  };
  for (const auto& [p, message] : refused) {
    auto t = file_write_target(p);
    ASSERT_FALSE(t) << message;
    EXPECT_EQ(t.error().message(), message);
  }
}

}  // namespace
}  // namespace corvane::agent
