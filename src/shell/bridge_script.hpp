#pragma once
namespace corvane::shell {
// The page script that defines the bridge object (generated from bridge.js at build time).
const char* bridge_script();
}  // namespace corvane::shell
