#pragma once
// corvane-pdf-text (corvane_pdf_text.cpp), the one program that runs the PDF library: the
// reader of a PDF's pages, and the wrapper pdftotext runs in. Each read starts it anew,
// in a process of its own with a capped address space, so that a crafted file that keeps
// the library busy or growing is killed at the read's time limit or stops at the cap,
// and the app holds none of the library's memory.
//   corvane-pdf-text --pages PATH           the PDF open on standard input (PATH only
//                                           where /proc is missing): each page's text
//                                           and "\n" on standard output, page by page
//   corvane-pdf-text --exec PROGRAM ARG...  PROGRAM, looked up on PATH, under the same cap
// It is looked for beside the running executable, then in the folder the build put it in.
#include <cstdint>
#include <string_view>

namespace corvane::documents::pdf_program {

inline constexpr std::string_view kName = "corvane-pdf-text";
// Tens of times what the library needs for a long report (a 36-page manual with its
// fonts embedded peaks at about 20 MB); the text itself is not held there.
inline constexpr std::uint64_t kAddressSpace = std::uint64_t(512) << 20;

// Exit codes besides 0 (every page read, text written).
inline constexpr int kDamaged = 3;      // the library could not load the file
inline constexpr int kLocked = 4;       // it needs a password
inline constexpr int kOutOfMemory = 5;  // the cap was reached
inline constexpr int kUsage = 64;
inline constexpr int kCannotRun = 127;  // --exec: PROGRAM could not be started

}  // namespace corvane::documents::pdf_program
