#pragma once
// What the window and our web-process extension say to each other to hand an answer held at
// an address over to the page in one piece. The page asks the extension for the address; the
// extension asks the window, whose held replies answer it as they answer a fetch of it: with
// the envelope's bytes in a sealed memfd, or refused. The window reads nothing else from the
// extension, and the extension makes the page's value in the page's own engine. Any failure
// on the way leaves the page to fetch the address as it would without the extension.

namespace corvane::shell::hand_over {

// The extension's file, in a folder of its own (WebKit loads every module of that folder):
// "web-extensions" beside the executable, one folder up from it (the build tree's tests and
// benchmarks), or where it is installed.
inline constexpr const char* kFolder = "web-extensions";
inline constexpr const char* kFile = "corvane-web-extension.so";

// Extension to window: "(s)", the address the page was given.
inline constexpr const char* kTake = "corvane.take";
// Window to extension, the reply: "(th)", the envelope's size in bytes and the index of its
// memfd (sealed against writing, growing and shrinking) in the message's descriptors.
inline constexpr const char* kBytes = "corvane.bytes";
// Window to extension, the reply when it has nothing to hand over.
inline constexpr const char* kRefused = "corvane.refused";

// The function the extension gives our own page's top document (before any of its scripts):
// address -> promise of the parsed envelope. The bridge script takes it and removes it.
inline constexpr const char* kPageGlobal = "__CORVANE_HAND_OVER__";

}  // namespace corvane::shell::hand_over
