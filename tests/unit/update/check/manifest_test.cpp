// Reading the update manifest: members, types, aliases, duplicates and the failure messages.

#include <gtest/gtest.h>

#include <string>

#include "update/check/manifest.hpp"

namespace orvane::update {
namespace {

// Exercises the manifest reader in two stages: parse_json_document turns text into a JSON value
// plus a note of a repeated member, and read_manifest turns that document into typed fields. The
// first two tests use read_manifest_text, which goes straight from text to manifest. The failure
// tests call the stages separately, so broken JSON (ErrorKind::Parse) cannot pass for well-formed
// JSON with wrong content (ErrorKind::Manifest). Most messages are compared as exact text, so
// rewording one in the reader means updating the tables here.
TEST(Manifest, ReadsAFullManifestWithPlatforms)
{
    const char* text = R"({
        "version": "v0.2.0-beta.1+7",
        "notes": "Faster start",
        "pub_date": "2024-05-01T10:00:00Z",
        "platforms": {
            "darwin-aarch64-app": {"url": "https://storage.example/a.tar.gz", "signature": "c2ln", "extra": 1},
            "linux-x86_64": {"url": "HTTPS://Storage.Example/b.tar.gz", "signature": "c2lnMg=="}
        },
        "unknown": {"nested": [1, 2, 3]}
    })";
    auto m = read_manifest_text(text);
    // ASSERT leaves the test before the dereferences below, and the streamed m.error() is
    // evaluated only on failure, when an error exists.
    ASSERT_TRUE(m.has_value()) << m.error().message;
    // The leading "v" is dropped, while the pre-release "beta.1" and the build metadata "7"
    // survive the round trip.
    EXPECT_EQ(m->version.to_string(), "0.2.0-beta.1+7");
    EXPECT_EQ(m->notes, "Faster start");
    ASSERT_TRUE(m->pub_date.has_value());
    EXPECT_EQ(m->pub_date->to_string(), "2024-05-01T10:00:00Z");
    ASSERT_TRUE(m->platforms.has_value());
    // Both entries count although the first carries an "extra" member, so unknown members inside
    // an entry are tolerated.
    ASSERT_EQ(m->platforms->size(), 2u);
    EXPECT_EQ(m->platforms->at("darwin-aarch64-app").url, "https://storage.example/a.tar.gz");
    EXPECT_EQ(m->platforms->at("darwin-aarch64-app").signature, "c2ln");
    // URLs are kept as the URL parser writes them back.
    EXPECT_EQ(m->platforms->at("linux-x86_64").url, "https://storage.example/b.tar.gz");
    // No top-level url is fine here because platforms are given; the "no url" row further down has
    // neither and is refused.
    EXPECT_FALSE(m->url.has_value());
    // raw keeps the whole document, including members that have no typed field. Index 2 is the
    // third element of [1, 2, 3].
    EXPECT_EQ(m->raw["unknown"]["nested"][2], 3);
    // raw holds the text as it was sent, "v" included, unlike the parsed version checked above.
    EXPECT_EQ(m->raw["version"], "v0.2.0-beta.1+7");
}

TEST(Manifest, ReadsAMinimalManifestAndTreatsNullOptionalsAsAbsent)
{
    // "name" serves as an alias for "version", and more than one leading "v" is stripped:
    // "vv1.0.0" is read as 1.0.0. The null members must behave as if they were left out.
    auto m = read_manifest_text(
        R"({"name": "vv1.0.0", "url": "https://x.example/a.tar.gz", "signature": "s",
            "notes": null, "pub_date": null, "platforms": null})");
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(m->version.to_string(), "1.0.0");
    EXPECT_FALSE(m->notes.has_value());
    EXPECT_FALSE(m->pub_date.has_value());
    EXPECT_FALSE(m->platforms.has_value());
    EXPECT_EQ(m->url, "https://x.example/a.tar.gz");
    EXPECT_EQ(m->signature, "s");
}

// The message is a std::string because some rows build it at run time, for example from the error
// of SemVer::parse. A message that ends in ": " is treated as a prefix by the loop below.
struct InvalidCase {
    const char* name;
    const char* json;
    std::string message;
};

TEST(Manifest, RejectsInvalidManifestsWithTheirMessages)
{
    const std::string sig = R"("signature": "s")";
    const std::string url = R"("url": "https://x.example/a.tar.gz")";
    // Rows that leave out url and signature also pin the order of checks: {"version": 1} has no
    // url either, yet the type of version is what gets reported. The alias counts as the same
    // member, so "version" beside "name" is a duplicate. Null differs by level: a null top-level
    // url is reported as not set, a null url inside a platform entry as a wrong type.
    const InvalidCase cases[] = {
        {"empty object", "{}", "missing member `version`"},
        {"version null", R"({"version": null, "url": "https://x.example/", "signature": "s"})",
         "invalid type for `version`: expected a string, found null"},
        {"version number", R"({"version": 1})", "invalid type for `version`: expected a string, found number"},
        {"name number", R"({"name": true})", "invalid type for `name`: expected a string, found boolean"},
        {"version and name", R"({"version": "1.0.0", "name": "1.0.0", "url": "https://x.example/", "signature": "s"})",
         "duplicate member `version`"},
        {"version twice", R"({"version": "1.0.0", "version": "1.0.1", "url": "https://x.example/", "signature": "s"})",
         "duplicate member `version`"},
        {"notes twice",
         R"({"version": "1.0.0", "notes": "a", "notes": "b", "url": "https://x.example/", "signature": "s"})",
         "duplicate member `notes`"},
        {"nested duplicate",
         R"({"version": "1.0.0", "platforms": {"a": {"url": "https://x.example/", "url": "https://y.example/", "signature": "s"}}})",
         "duplicate member `url`"},
        {"capital V", R"({"version": "V1.0.0"})", SemVer::parse("V1.0.0").error().message},
        {"not a version", R"({"version": "1.0"})", SemVer::parse("1.0").error().message},
        {"date without time", R"({"version": "1.0.0", "pub_date": "2024-05-01"})",
         "invalid value for `pub_date`: premature end of input: a date without a time"},
        {"date wrong type", R"({"version": "1.0.0", "pub_date": 20240501})",
         "invalid type for `pub_date`: expected a string, found number"},
        {"notes wrong type", R"({"version": "1.0.0", "notes": ["a"]})",
         "invalid type for `notes`: expected a string, found array"},
        {"no url", R"({"version": "1.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {"null url", R"({"version": "1.0.0", "url": null, "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version": "1.0.0", "url": "https://x.example/"})",
         "the `signature` field was not set on the updater response"},
        {"relative url", R"({"version": "1.0.0", "url": "/a.tar.gz", "signature": "s"})",
         "invalid value for `url`: " + std::string("")},
        {"url wrong type", R"({"version": "1.0.0", "url": 5, "signature": "s"})",
         "invalid type for `url`: expected a string, found number"},
        {"signature wrong type", R"({"version": "1.0.0", "url": "https://x.example/", "signature": {}})",
         "invalid type for `signature`: expected a string, found object"},
        {"platforms wrong type", R"({"version": "1.0.0", "platforms": []})",
         "invalid type for `platforms`: expected an object, found array"},
        {"entry wrong type", R"({"version": "1.0.0", "platforms": {"darwin-aarch64": "https://x.example/"}})",
         "invalid type for `platforms.darwin-aarch64`: expected an object, found string"},
        {"entry without url", R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"signature": "s"}}})",
         "missing member `platforms.darwin-aarch64.url`"},
        {"entry without signature",
         R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "https://x.example/"}}})",
         "missing member `platforms.darwin-aarch64.signature`"},
        {"entry null url", R"({"version": "1.0.0", "platforms": {"k": {"url": null, "signature": "s"}}})",
         "invalid type for `platforms.k.url`: expected a string, found null"},
        {"entry relative url", R"({"version": "1.0.0", "platforms": {"k": {"url": "a.tar.gz", "signature": "s"}}})",
         "invalid value for `platforms.k.url`: "},
        {"array document", "[]", "invalid type for `the update manifest`: expected an object, found array"},
        {"string document", R"("1.0.0")", "invalid type for `the update manifest`: expected an object, found string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing has to succeed for every row, those with repeated members too, so that the
        // failure below can only come from read_manifest.
        auto doc = parse_json_document(c.json);
        ASSERT_TRUE(doc.has_value()) << "the case itself must be JSON: " << doc.error().message;
        auto m = read_manifest(*doc);
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().kind, ErrorKind::Manifest);
        // The size comparison also refuses a message that stops right after the prefix and gives
        // no reason.
        if (c.message.ends_with(": "))  // the URL parser's own text follows
            EXPECT_TRUE(m.error().message.starts_with(c.message) && m.error().message.size() > c.message.size())
                << m.error().message;
        else
            EXPECT_EQ(m.error().message, c.message);
    }
}

TEST(Manifest, TextThatIsNotJsonFailsWithTheReadersPosition)
{
    const char* cases[] = {"",
                           "not json",
                           "{\"version\": \"1.0.0\"",
                           "{\"version\": \"1.0.0\"} trailing",
                           "{\"a\": \"\xff\"}",
                           "{'version': '1.0.0'}"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto doc = parse_json_document(text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().kind, ErrorKind::Parse);
        EXPECT_NE(doc.error().message.find("parse error at line 1"), std::string::npos) << doc.error().message;
        // The JSON library starts its exception texts with a bracketed tag; the reader must not
        // pass that tag on to the user.
        EXPECT_FALSE(doc.error().message.starts_with("[json.exception"));
    }
}

TEST(Manifest, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    // The brackets are balanced and the text is valid JSON, so depth is the only possible reason
    // for the refusal.
    std::string deep = "{\"version\": \"1.0.0\", \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto doc = parse_json_document(deep);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message, "JSON nested deeper than 256 levels");

    // 200 arrays inside one object make 201 levels, which stays below the limit of 256.
    std::string fine = "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_TRUE(parse_json_document(fine).has_value());
}

TEST(Manifest, DuplicatesAreRecordedButTheDocumentStillParses)
{
    // The inner object repeats "c" before the second "a" is reached, so "c" is the one reported
    // although "a" is repeated as well.
    auto doc = parse_json_document(R"({"a": 1, "b": {"c": 1, "c": 2}, "a": 3})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->duplicate, "duplicate member `c`");
    // Names are compared within one object only. "x" occurs in four separate objects here, two of
    // them neighbours in an array, and none of that is a duplicate.
    auto clean = parse_json_document(R"({"a": {"x": 1}, "b": {"x": 2}, "c": [{"x": 1}, {"x": 2}]})");
    ASSERT_TRUE(clean.has_value());
    EXPECT_FALSE(clean->duplicate.has_value());
    EXPECT_EQ(clean->value["c"][1]["x"], 2);
}

}  // namespace
}  // namespace orvane::update
