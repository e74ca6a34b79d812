#pragma once
// Reading WPT-format URL test files (urltestdata.json): an array of comment strings and case objects with
// "input", an optional "base" and the expected result. Used by url_conformance and the parse benchmarks.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace orvane::url::wpt {

struct Case {
    std::string input;
    std::optional<std::string> base;
    nlohmann::json expected;  // the whole case object
};

// Reads every case object of the file (objects without a string "input" are skipped; those of
// percent-encoding.json keep their "output" in `expected`). Lone UTF-16 surrogates in escapes become U+FFFD, as a page's string
// would reach a parser. Failure: ErrorKind::Io when unreadable, ErrorKind::Parse when not a JSON array.
Result<std::vector<Case>> load_cases(const std::string& path);

}  // namespace orvane::url::wpt
