#pragma once
// References for bench-storage_memory. A typed C++ reader of the memory store: the whole
// file read into memory in large pages (as the store reads it), checked by simdjson (UTF-8
// and JSON as far as the records reach) and read straight into the store's own records by
// its On-Demand API. What it leaves out against the store, because the benchmark's file has
// none of it: the array forms of the records, and checking the values of unknown keys it
// passes over (simdjson skips them by their brackets). And the least work a save can do:
// one pretty writer from the records into a reused buffer, written to a new file beside the
// old one, flushed with fsync and renamed over it. Any fault ends the process with a line
// on standard error.
//
// Built on its own (store_reference.cpp) for AVX2: simdjson's On-Demand API is compiled
// for the machine the including file is compiled for, and the rest of the benchmark is not.
#include <string>

#include "local_storage/records.hpp"

namespace bench::reference {

corvane::local_storage::LocalMemory load_memory(const std::string& path);

// Replaces the file at `path` (in the folder `dir`): a new file beside it, flushed with
// fsync, renamed over it, and the folder flushed too. The records' texts must be valid
// UTF-8 (as a checked reader gives them): they are written without a look at it.
void save_memory(const corvane::local_storage::LocalMemory& m, const std::string& dir, const std::string& path);

}  // namespace bench::reference
