#pragma once
// JSON at the edges: the strict reader with the error texts of a serde-style reader
// (json_read.hpp), the writers matching serde_json's output byte for byte
// (json_write.hpp), and the readers of records in their object or array forms
// (json_records.hpp).
#include "support/json_read.hpp"
#include "support/json_records.hpp"
#include "support/json_value.hpp"
#include "support/json_write.hpp"
