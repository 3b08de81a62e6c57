#pragma once
namespace corvane::shell {
// The page script that defines the bridge object: bridge.js, embedded at build time, with the
// stubs of the plug-in operations' table.
const char* bridge_script();
}  // namespace corvane::shell
