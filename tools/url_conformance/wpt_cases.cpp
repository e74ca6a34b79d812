/*
 * Turns a test file into a vector of cases by editing the raw text before parsing it. The file is
 * read whole, unpaired surrogate escapes are rewritten, and only then does the JSON parser run.
 * That order matters because nlohmann::json rejects a lone surrogate escape, so one such case
 * would fail the whole document.
 */
#include "wpt_cases.hpp"

#include <fstream>
#include <sstream>

namespace orvane::url::wpt {
namespace {

// JSON's \uD800-style escapes may hold lone surrogates, which are not text; a page's string would reach
// the parser with them replaced by U+FFFD, so the file is read the same way.
std::string replace_lone_surrogates(const std::string& text)
{
    // Bounds are checked first, so probing at or past the end just returns false.
    auto hex4 = [&](std::size_t i, unsigned& v) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        v = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char c = text[k];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        unsigned v = 0, w = 0;
        if (hex4(i, v) && v >= 0xd800 && v <= 0xdfff) {
            if (v <= 0xdbff && hex4(i + 6, w) && w >= 0xdc00 && w <= 0xdfff) {
                out.append(text, i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
            continue;
        }
        out += c;
        if (i + 1 < text.size()) out += text[++i];  // the escaped character, e.g. \" or \\ .
    }
    return out;
}

}  // namespace

Result<std::vector<Case>> load_cases(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(ErrorKind::Io, "cannot read " + path);
    std::stringstream content;
    content << file.rdbuf();
    // With exceptions off, malformed JSON yields a discarded value, tested below.
    nlohmann::json doc = nlohmann::json::parse(replace_lone_surrogates(content.str()), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return fail(ErrorKind::Parse, path + " is not a JSON array");
    std::vector<Case> cases;
    for (const nlohmann::json& c : doc) {
        if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
        Case one{c["input"].get<std::string>(), std::nullopt, c};
        // A null base stays nullopt.
        if (c.contains("base") && c["base"].is_string()) one.base = c["base"].get<std::string>();
        cases.push_back(std::move(one));
    }
    return cases;
}

}  // namespace orvane::url::wpt
