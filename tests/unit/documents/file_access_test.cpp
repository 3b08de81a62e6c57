// The one check of a document path, in each entry's words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../temp_dir.hpp"
#include "documents/file_access.hpp"

using namespace corvane::documents;
using corvane::Error;
using corvane::testing::TempDir;

namespace {
// The refusal's chain, or nothing when the path goes on to its reader.
std::vector<std::string> refusal(const std::string& path, const PathWords& words) {
  auto r = check_document_path(path, words);
  return r ? std::vector<std::string>{} : r.error().chain();
}
std::string not_regular(const std::string& path) { return "Impossibile leggere file: " + path + " (non è un file regolare)"; }
}  // namespace

TEST(FileAccess, OneCheckOfADocumentPathInTheEntrysWords) {
  TempDir d;
  const std::string file = d.write("a.txt", "x"), dir = d.path("cartella"), fifo = d.path("tubo.docx"),
                    link = d.path("link.xlsx"), missing = d.path("nulla.docx");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  const std::string nul = file + std::string("\0.txt", 5);
  const PathWords none, named{.missing = "File non trovato"}, system{.system_words = true},
      both{.missing = "File non trovato", .system_words = true},
      as_dir{.directory = Error("Is a directory (os error 21)").context("File XLSX non valido"), .outer = "Errore: "};
  struct Case {
    std::string path;
    PathWords words;
    std::vector<std::string> chain;
  } cases[] = {
      {file, none, {}},
      {file, system, {}},
      {missing, none, {}},  // left to the reader
      {missing, named, {"File non trovato"}},
      {missing, system, {"No such file or directory (os error 2)"}},
      {missing, both, {"File non trovato"}},
      {file + "/x", system, {"Not a directory (os error 20)"}},
      // Its first part is a file, but the path names none: no reader may open that part.
      {nul, named, {"File non trovato"}},
      {nul, system, {"No such file or directory (os error 2)"}},
      {dir, none, {}},
      {dir, system, {"Is a directory (os error 21)"}},
      {dir, as_dir, {"Errore: File XLSX non valido"}},
      // A FIFO without a writer is refused, never waited on, in every entry's words.
      {fifo, none, {not_regular(fifo)}},
      {fifo, system, {not_regular(fifo)}},
      {fifo, both, {not_regular(fifo)}},
      {link, as_dir, {"Errore: " + not_regular(link)}},
      {"/dev/null", system, {not_regular("/dev/null")}},
      {"/dev/zero", named, {not_regular("/dev/zero")}},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path, c.words), c.chain) << c.path;
}
