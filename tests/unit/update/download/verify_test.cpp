// Signature verification against keys and signatures made by the real minisign tool.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "minisign_tool.hpp"
#include "update/download/minisign.hpp"
#include "update/download/verify.hpp"

namespace orvane::update {
namespace {

using test::KeyPair;
using test::SignMode;

// Checks update signatures from end to end: the fixture has the minisign tool create keys and sign
// an archive, and the verifier must then accept the result or fail with the expected message.
// Signatures and keys are passed as Base64 of whole minisign files, so a test that damages one
// splits the file into lines, changes a record and encodes everything again. Prehashed signatures
// can also be checked piece by piece, while legacy ones need the whole archive. Separate tests
// cover the hash, the Base64 decoder and the UTF-8 validator without running the tool.
constexpr std::string_view k_verification_failed = "The signature verification failed";
// Expected when the key id in the signature differs from the one in the public key. With a
// matching id but a wrong signature, the failure is k_verification_failed instead.
constexpr std::string_view k_other_key = "The signature was created with a different key than the one provided";
// Covers damage inside the decoded file: missing lines, records of the wrong length, a wrong
// comment prefix, or a record that is not Base64. Damage to the outer Base64 has messages of its
// own.
constexpr std::string_view k_invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view k_unsupported = "This signature algorithm is not supported by this implementation";
// Expected only with SignedVersion::Required and a trusted comment that has no "version:" field.
constexpr std::string_view k_required =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// The signed version comes first and the announced one second; both are string views, so swapped
// arguments would still compile. The signed text is shown as written: "vnightly" keeps its "v".
std::string mismatch(std::string_view signed_version, std::string_view announced)
{
    return "The update was signed for version " + std::string(signed_version) +
           " but the update endpoint announced version " + std::string(announced) +
           ". The endpoint response may have been tampered with to force installing a different release.";
}

// The span only views the string's buffer, so the string must stay alive and unchanged for as long
// as the span is used.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Turns each pair of hex digits into one byte, so "ba80" gives 0xba and 0x80. The bound i + 1
// leaves out an unpaired last digit.
std::string decode_hex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The two letters are the algorithm bytes that open the signature record; the text is used only to
// label failures.
const char* mode_name(SignMode m) { return m == SignMode::Prehashed ? "prehashed ED" : "legacy Ed"; }

// One key pair per test suite (key generation is the slow part), a second one for "another key" cases,
// and an archive with every byte value in it.
class VerifyTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite. The directory must come
    // first, since the key files and the archive are created inside it.
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir();
        s_key = new KeyPair(test::make_key_pair(s_dir->path(), "maker"));
        s_other = new KeyPair(test::make_key_pair(s_dir->path(), "other"));
        s_archive = new std::string();
        // 7919 is odd, so its multiples modulo 256 go through all 256 byte values before they
        // repeat: 0, 239, 222 and so on. The largest product is about 554 million, which fits a
        // 32-bit int.
        for (int i = 0; i < 70000; ++i) s_archive->push_back(static_cast<char>((i * 7919) & 0xff));
        // The tool signs this file while the verifier reads s_archive from memory, so both must
        // hold the same bytes.
        test::write_file(archive_path(), *s_archive);
    }
    // The directory is deleted last because the key pairs hold paths into it.
    static void TearDownTestSuite()
    {
        delete s_archive;
        delete s_other;
        delete s_key;
        delete s_dir;
    }
    // Dereferences s_dir, so it may be called only between set-up and tear-down of the suite.
    static std::filesystem::path archive_path() { return s_dir->path() / "update.tar.gz"; }

    // Runs the tool anew on each call and writes to the same .minisig path each time. The text is
    // returned by value, so earlier results stay usable. A null key means s_key.
    static std::string sign(const std::string& comment, SignMode mode = SignMode::Prehashed,
                            const KeyPair* key = nullptr)
    {
        return test::sign_file(key ? *key : *s_key, archive_path(), comment, mode);
    }

    // Takes the plain text of a signature file and adds the outer Base64 itself. The public key is
    // s_key's even when s_other signed, which is what the wrong-key cases rely on. A null archive
    // means the bytes that were signed.
    static Status verify(const std::string& minisig_text, std::string_view announced = "0.1.6",
                         SignedVersion required = SignedVersion::Optional, const std::string* archive = nullptr)
    {
        return verify_update_signature(bytes_of(archive ? *archive : *s_archive), encode_base64(minisig_text),
                                       s_key->public_text_b64, announced, required);
    }

    // GoogleTest builds a new fixture object for each test, so what the tests share has to be
    // static.
    static inline test::TempDir* s_dir = nullptr;
    static inline KeyPair* s_key = nullptr;
    static inline KeyPair* s_other = nullptr;
    static inline std::string* s_archive = nullptr;
};

// ASSERT returns from this helper only, not from the calling test, so a table loop carries on with
// its next row. It also keeps s.error() from being read on a success.
void expect_failure(const Status& s, std::string_view message, const std::string& label)
{
    ASSERT_FALSE(s.has_value()) << label << ": accepted";
    EXPECT_EQ(s.error().message, message) << label;
}

TEST_F(VerifyTest, SignedVersionRuleForBothAlgorithms)
{
    struct Case {
        std::string comment;
        std::string announced;
        SignedVersion required;
        std::optional<std::string> failure;  // nullopt: accepted
    };
    // A "v" in front makes no difference when both sides are versions: "v0.1.6" and "0.1.6" agree.
    // "0.1" is not a version, so that row falls back to comparing the texts and fails.
    const Case cases[] = {
        {"version:0.1.6", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"version:0.1.6", "v0.1.6", SignedVersion::Optional, std::nullopt},
        {"version:v0.1.6", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"version:0.1.6", "0.1.7", SignedVersion::Optional, mismatch("0.1.6", "0.1.7")},
        {"version:0.1.6", "0.1.6", SignedVersion::Required, std::nullopt},
        {"version:0.1.6", "0.1.7", SignedVersion::Required, mismatch("0.1.6", "0.1.7")},
        // Build metadata and pre-release take part in the comparison.
        {"version:0.1.6+build.2", "0.1.6+build.1", SignedVersion::Optional, mismatch("0.1.6+build.2", "0.1.6+build.1")},
        {"version:0.1.6-beta.1", "0.1.6", SignedVersion::Optional, mismatch("0.1.6-beta.1", "0.1.6")},
        // Texts that are no versions must match exactly, "v" included.
        {"version:nightly", "nightly", SignedVersion::Optional, std::nullopt},
        {"version:vnightly", "nightly", SignedVersion::Optional, mismatch("vnightly", "nightly")},
        {"version:0.1.6", "0.1", SignedVersion::Optional, mismatch("0.1.6", "0.1")},
        // Fields are TAB-separated and the first "version:" field counts.
        {"timestamp:1700000000\tversion:0.1.6\tfile:orvane.tar.gz", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"file:a\tversion:0.1.6\tversion:0.1.7", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"file:a\tversion:0.1.7\tversion:0.1.6", "0.1.6", SignedVersion::Optional, mismatch("0.1.7", "0.1.6")},
        // Without a "version:" field at the start of a field there is no signed version.
        {"timestamp:1700000000\tfile:orvane.tar.gz", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"timestamp:1700000000\tfile:orvane.tar.gz", "0.1.6", SignedVersion::Required, std::string(k_required)},
        {"release version:0.1.7", "0.1.6", SignedVersion::Optional, std::nullopt},
        {"release version:0.1.7", "0.1.6", SignedVersion::Required, std::string(k_required)},
        {"", "0.1.6", SignedVersion::Required, std::string(k_required)},
    };
    // The trusted comment is part of what gets signed, so each row needs its own signature in each
    // mode: 19 rows make 38 runs of the tool.
    for (SignMode mode : {SignMode::Prehashed, SignMode::Legacy}) {
        for (const auto& c : cases) {
            std::string label = std::string(mode_name(mode)) + " [" + c.comment + "] vs " + c.announced;
            auto status = verify(sign(c.comment, mode), c.announced, c.required);
            if (c.failure)
                expect_failure(status, *c.failure, label);
            else
                EXPECT_TRUE(status.has_value()) << label << ": " << status.error().message;
        }
    }
}

TEST_F(VerifyTest, TamperingIsDetected)
{
    for (SignMode mode : {SignMode::Prehashed, SignMode::Legacy}) {
        std::string label = mode_name(mode);
        // The file has four lines: untrusted comment, signature record, trusted comment, global
        // signature. The indexes 0 to 3 below follow that order.
        const std::string good = sign("version:0.1.6\tfile:update.tar.gz", mode);
        auto lines = test::file_lines(good);
        ASSERT_EQ(lines.size(), 4u);
        // The untouched signature must pass first; otherwise the failures below would not show
        // that the change caused them.
        ASSERT_TRUE(verify(good).has_value()) << label;

        // Another maker's key.
        expect_failure(verify(sign("version:0.1.6", mode, s_other)), k_other_key, label + " other key");

        // Another key's signature with our key id written into it.
        {
            auto other_lines = test::file_lines(sign("version:0.1.6", mode, s_other));
            auto record = decode_base64_strict(other_lines[1]).value();
            auto our_record = decode_base64_strict(lines[1]).value();
            // The record is 2 algorithm bytes, 8 bytes of key id and 64 bytes of signature.
            // Copying bytes 2 to 9 gets past the key id comparison, so the signature itself has to
            // be what fails.
            record.replace(2, 8, our_record.substr(2, 8));
            other_lines[1] = encode_base64(record);
            expect_failure(verify(test::join_lines(other_lines)), k_verification_failed, label + " forged key id");
        }

        // One archive byte flipped, at the start, in the middle and at the end.
        for (std::size_t at : {std::size_t{0}, s_archive->size() / 2, s_archive->size() - 1}) {
            // Each round starts from a fresh copy, so exactly one byte differs. With 70000 bytes
            // the offsets are 0, 35000 and 69999.
            std::string altered = *s_archive;
            // XOR with 0x01 changes the byte whatever its value, so the altered copy can never
            // equal the original.
            altered[at] = static_cast<char>(altered[at] ^ 0x01);
            expect_failure(verify(good, "0.1.6", SignedVersion::Optional, &altered), k_verification_failed,
                           label + " flipped byte " + std::to_string(at));
        }
        // A byte more or less.
        std::string longer = *s_archive + "x";
        expect_failure(verify(good, "0.1.6", SignedVersion::Optional, &longer), k_verification_failed,
                       label + " longer");
        std::string shorter = s_archive->substr(0, s_archive->size() - 1);
        expect_failure(verify(good, "0.1.6", SignedVersion::Optional, &shorter), k_verification_failed,
                       label + " shorter");

        // The trusted comment is covered by the global signature; a downgrade of the signed version is caught.
        {
            auto edited = lines;
            edited[2] = "trusted comment: version:0.1.7\tfile:update.tar.gz";
            // The announced version is set to 0.1.7 as well, so the version comparison would
            // succeed and only the global signature can expose the edit.
            expect_failure(verify(test::join_lines(edited), "0.1.7"), k_verification_failed,
                           label + " edited trusted comment");
        }
        // The untrusted comment is not.
        {
            auto edited = lines;
            // The prefix "untrusted comment: " stays; only the free text behind it changes.
            edited[0] = "untrusted comment: anything at all";
            auto status = verify(test::join_lines(edited));
            EXPECT_TRUE(status.has_value()) << label << " edited untrusted comment: " << status.error().message;
        }
        // A flipped bit in the signature and in the global signature.
        for (std::size_t line : {std::size_t{1}, std::size_t{3}}) {
            auto record = decode_base64_strict(lines[line]).value();
            // Counting from the end keeps clear of the algorithm and key id. In the 74-byte record
            // this is index 69, in the 64-byte global signature index 59.
            record[record.size() - 5] = static_cast<char>(record[record.size() - 5] ^ 0x40);
            auto edited = lines;
            edited[line] = encode_base64(record);
            expect_failure(verify(test::join_lines(edited)), k_verification_failed,
                           label + " flipped signature bit on line " + std::to_string(line));
        }
        // The legacy and prehashed algorithms are not interchangeable.
        {
            auto record = decode_base64_strict(lines[1]).value();
            // Turns "ED" into "Ed" or the reverse. Both are known algorithms, so the record is
            // still accepted as well-formed and the failure has to come from the signature check,
            // not from k_unsupported.
            record[1] = record[1] == 'D' ? 'd' : 'D';
            auto edited = lines;
            edited[1] = encode_base64(record);
            expect_failure(verify(test::join_lines(edited)), k_verification_failed, label + " algorithm swapped");
        }
    }
}

TEST_F(VerifyTest, AgreesWithMinisignOnEdgeSizes)
{
    // An empty file can be signed too. The two larger sizes are 64 KiB exactly and one byte more.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}}) {
        for (SignMode mode : {SignMode::Prehashed, SignMode::Legacy}) {
            std::string data(size, 'a');
            // Both modes use the same path, so the second signature replaces the first. The tool's
            // own check therefore has to run inside the inner loop, before the next signing.
            auto path = s_dir->path() / ("sized-" + std::to_string(size));
            test::write_file(path, data);
            std::string sig = test::sign_file(*s_key, path, "version:0.1.6", mode);
            auto ours = verify_update_signature(bytes_of(data), encode_base64(sig), s_key->public_text_b64, "0.1.6",
                                                SignedVersion::Required);
            EXPECT_TRUE(ours.has_value()) << size << " " << mode_name(mode) << ": " << ours.error().message;
            // And minisign accepts exactly what we accept.
            auto theirs = test::run_command({"minisign", "-V", "-q", "-p", s_key->public_file.string(), "-m",
                                             path.string(), "-x", path.string() + ".minisig"});
            // run_command leaves the status at -1 when the tool cannot start or does not exit
            // normally, so that counts as a failure here too.
            EXPECT_EQ(theirs.exit_status, 0) << theirs.output;
        }
    }
}

TEST_F(VerifyTest, PiecewiseCheckMatchesTheWholeArchive)
{
    // One signature serves all rounds, because only the archive bytes and the size of the pieces
    // vary.
    const std::string prehashed = encode_base64(sign("version:0.1.6"));
    // For 70000 bytes these sizes mean 70000, 10000, 18 and 1 calls of update.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, s_archive->size()}) {
        for (bool alter : {false, true}) {
            // A check gathers the bytes it is fed, so every round needs a new one.
            auto check = UpdateSignatureCheck::create(prehashed, s_key->public_text_b64);
            ASSERT_TRUE(check.has_value()) << check.error().message;
            ASSERT_TRUE(check->accepts_pieces());
            std::string data = *s_archive;
            // Alters one bit at offset 23333, inside the archive, so a piece handled wrongly there
            // would show up as a wrong verdict.
            if (alter) data[data.size() / 3] = static_cast<char>(data[data.size() / 3] ^ 0x10);
            for (std::size_t off = 0; off < data.size(); off += piece)
                check->update(bytes_of(data).subspan(off, std::min(piece, data.size() - off)));
            // The verdict comes only after the last piece and takes in both the signature and the
            // version rule.
            auto status = check->finish_pieces("0.1.6", SignedVersion::Required);
            if (alter)
                expect_failure(status, k_verification_failed, "altered, pieces of " + std::to_string(piece));
            else
                EXPECT_TRUE(status.has_value()) << piece << ": " << status.error().message;
        }
    }
    // The version rule applies after the pieces as well.
    auto check = UpdateSignatureCheck::create(prehashed, s_key->public_text_b64);
    ASSERT_TRUE(check.has_value());
    // The signed version can be read straight after create, before any archive byte has been fed.
    EXPECT_EQ(check->signed_version(), "0.1.6");
    check->update(bytes_of(*s_archive));
    // The archive is intact here, so the announced version is the only thing that can cause the
    // failure.
    expect_failure(check->finish_pieces("0.1.7", SignedVersion::Optional), mismatch("0.1.6", "0.1.7"), "pieces");

    // A legacy signature covers the bytes themselves and says so.
    auto legacy = UpdateSignatureCheck::create(encode_base64(sign("", SignMode::Legacy)), s_key->public_text_b64);
    ASSERT_TRUE(legacy.has_value());
    // A caller has to ask accepts_pieces first: when it is false, the whole archive must go to
    // verify_whole, as it does below.
    EXPECT_FALSE(legacy->accepts_pieces());
    // The trusted comment was signed empty, so there is no version to report, and the check below
    // passes only because the version is Optional.
    EXPECT_EQ(legacy->signed_version(), std::nullopt);
    EXPECT_TRUE(legacy->verify_whole(bytes_of(*s_archive), "0.1.6", SignedVersion::Optional).has_value());
}

// The archive's digest for "ED" signatures is fed in pieces as the download arrives; whole or a byte at a
// time, it is the published BLAKE2b-512 digest of "abc".
TEST(Blake2bPrehashTest, MatchesThePublishedDigestHoweverFed)
{
    // Each call uses its own hash object. finish returns raw bytes, which are copied into a string
    // so that they compare directly with decode_hex's result.
    auto digest = [](const std::string& data, std::size_t piece) {
        Blake2bPrehash hash;
        for (std::size_t off = 0; off < data.size(); off += piece)
            hash.update(bytes_of(data).subspan(off, std::min(piece, data.size() - off)));
        auto out = hash.finish();
        return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    };
    // The two literals join into 128 hex digits, which are the 64 bytes of a 512-bit digest.
    const std::string abc_digest = decode_hex(
        "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
        "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // A piece size of 3 feeds "abc" in one update, a size of 1 in three.
    EXPECT_EQ(digest("abc", 3), abc_digest);
    EXPECT_EQ(digest("abc", 1), abc_digest);
}

TEST_F(VerifyTest, CarriageReturnLineEndsAreTolerated)
{
    auto lines = test::file_lines(sign("version:0.1.6"));
    std::string crlf;
    // The tool signed the trusted comment without "\r", so this passes only if the reader removes
    // it before checking the global signature and the version.
    for (const auto& l : lines) crlf += l + "\r\n";
    auto status = verify(crlf);
    EXPECT_TRUE(status.has_value()) << status.error().message;
}

// Damaged texts: each fails with its own message before any cryptography runs.
TEST_F(VerifyTest, MalformedSignatureTextsAreRejected)
{
    const std::string good = sign("version:0.1.6");
    const auto lines = test::file_lines(good);
    const std::string good_b64 = encode_base64(good);
    const std::string sig_record = decode_base64_strict(lines[1]).value();
    const std::string global = decode_base64_strict(lines[3]).value();

    // Replaces one line and encodes the file again, so the outer Base64 stays valid and only the
    // damage inside can be reported.
    auto with_line = [&](std::size_t i, std::string value) {
        auto l = lines;
        l[i] = std::move(value);
        return encode_base64(test::join_lines(l));
    };
    // Overwrites the two algorithm bytes and leaves the key id and signature bytes alone.
    auto with_algorithm = [&](const char* alg) {
        auto r = sig_record;
        r.replace(0, 2, alg);
        return with_line(1, encode_base64(r));
    };

    struct Case {
        const char* label;
        std::string signature_text;  // outer Base64
        std::string expected;        // exact message, or a prefix when it ends with "..."
    };
    const std::string utf8_message =
        "The update signature is not valid UTF-8 once decoded from Base64: it must be valid Base64 of the contents "
        "of the signature file produced when the archive was signed";
    // The byte goes in at offset 76, and the expected message names that same offset, so the two
    // numbers must change together.
    std::string with_break = good_b64;
    with_break.insert(76, "\n");
    std::string with_blank = good_b64;
    with_blank.insert(40, " ");
    std::string urlsafe = good_b64;
    urlsafe[8] = '-';
    // Base64 has no "=" when the length is a multiple of 3, so an "x" is added in that case to
    // force padding. Without it, find would return npos and erase would throw.
    std::string unpadded = encode_base64(good.size() % 3 == 0 ? good + "x" : good);
    unpadded.erase(unpadded.find('='));
    // The rows follow the order of checks: outer Base64, then UTF-8, then the lines and records,
    // then the algorithm. The length rows miss by one byte: 73 and 75 where a signature record has
    // 74, and 63 where the global signature has 64.
    const Case cases[] = {
        {"line break inside the outer Base64", with_break, "Invalid Base64: unexpected byte 0x0a at offset 76"},
        {"blank inside the outer Base64", with_blank, "Invalid Base64: unexpected byte 0x20 at offset 40"},
        {"trailing line break", good_b64 + "\n",
         "Invalid Base64: unexpected byte 0x0a at offset " + std::to_string(good_b64.size())},
        {"URL-safe alphabet", urlsafe, "Invalid Base64: unexpected byte 0x2d at offset 8"},
        {"padding missing", unpadded,
         "Invalid Base64: the text does not end with a complete, canonically padded group"},
        {"non-canonical final symbol",
         "QR==", "Invalid Base64: the text does not end with a complete, canonically padded group"},
        {"signature file as plain text", good, "Invalid Base64: unexpected byte..."},
        {"not UTF-8",
         encode_base64(std::string("untrusted comment: \xff\xfe\n") + lines[1] + "\n" + lines[2] + "\n" + lines[3] +
                       "\n"),
         utf8_message},
        {"overlong UTF-8", encode_base64(std::string("untrusted comment: \xc0\xaf\n") + good), utf8_message},
        {"empty", "", std::string(k_invalid_encoding)},
        {"three lines", encode_base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"),
         std::string(k_invalid_encoding)},
        {"signature record truncated", with_line(1, encode_base64(sig_record.substr(0, 73))),
         std::string(k_invalid_encoding)},
        {"signature record too long", with_line(1, encode_base64(sig_record + "x")), std::string(k_invalid_encoding)},
        {"signature record not Base64", with_line(1, lines[1] + " "), std::string(k_invalid_encoding)},
        {"global signature truncated", with_line(3, encode_base64(global.substr(0, 63))),
         std::string(k_invalid_encoding)},
        {"trusted comment prefix missing", with_line(2, "version:0.1.6"), std::string(k_invalid_encoding)},
        {"trusted comment prefix misspelt", with_line(2, "Trusted comment: version:0.1.6"),
         std::string(k_invalid_encoding)},
        {"unknown algorithm", with_algorithm("Xd"), std::string(k_unsupported)},
        {"lower-case algorithm", with_algorithm("ed"), std::string(k_unsupported)},
    };
    for (const auto& c : cases) {
        // Archive, key and version are all correct, so the signature text is the only possible
        // cause of a failure.
        auto status = verify_update_signature(bytes_of(*s_archive), c.signature_text, s_key->public_text_b64, "0.1.6",
                                              SignedVersion::Optional);
        ASSERT_FALSE(status.has_value()) << c.label;
        std::string_view expected = c.expected;
        // The three dots are a marker and not part of the message, so they are cut off before the
        // prefix comparison.
        if (expected.ends_with("..."))
            EXPECT_TRUE(status.error().message.starts_with(expected.substr(0, expected.size() - 3)))
                << c.label << ": " << status.error().message;
        else
            EXPECT_EQ(status.error().message, expected) << c.label;
    }
}

TEST_F(VerifyTest, MalformedPublicKeysAreRejected)
{
    const std::string good_sig = encode_base64(sign("version:0.1.6"));
    const auto pub_lines = test::file_lines(test::read_file(s_key->public_file));
    // A public key file has two lines, a comment and the key record; the rows below index both.
    ASSERT_EQ(pub_lines.size(), 2u);
    const std::string record = decode_base64_strict(pub_lines[1]).value();
    // Encodes twice: the record on its own, as inside the key file, and then the whole file, as
    // the build setting holds it.
    auto key_with_record = [&](const std::string& r) {
        return encode_base64(pub_lines[0] + "\n" + encode_base64(r) + "\n");
    };

    struct Case {
        const char* label;
        std::string key_text;
        std::optional<std::string> failure;
    };
    std::string with_break = s_key->public_text_b64;
    // Two bytes are inserted, but decoding stops at the first, so the message names 0x0d at offset
    // 20 and not the 0x0a behind it.
    with_break.insert(20, "\r\n");
    const std::string utf8_message =
        "The update public key is not valid UTF-8 once decoded from Base64: it must be valid Base64 of the contents "
        "of the signature file produced when the archive was signed";
    // Both "Ed" and "ED" are accepted as the key's algorithm. A key record has 42 bytes, so
    // cutting it to 41 or adding one makes it invalid.
    const Case cases[] = {
        {"the key as built", s_key->public_text_b64, std::nullopt},
        {"the key without its final line break", encode_base64(pub_lines[0] + "\n" + pub_lines[1]), std::nullopt},
        {"algorithm ED accepted", key_with_record("ED" + record.substr(2)), std::nullopt},
        {"line break in the outer Base64", with_break, "Invalid Base64: unexpected byte 0x0d at offset 20"},
        // The record alone decodes to binary, which is no key file.
        {"bare key record (minisign -P form)", pub_lines[1], utf8_message},
        {"comment line only", encode_base64(pub_lines[0] + "\n"), std::string(k_invalid_encoding)},
        {"key record truncated", key_with_record(record.substr(0, 41)), std::string(k_invalid_encoding)},
        {"key record too long", key_with_record(record + "x"), std::string(k_invalid_encoding)},
        {"unknown algorithm", key_with_record("Ex" + record.substr(2)), std::string(k_unsupported)},
        {"not UTF-8", encode_base64("untrusted comment: \xed\xa0\x80\n" + pub_lines[1] + "\n"), utf8_message},
    };
    for (const auto& c : cases) {
        auto status =
            verify_update_signature(bytes_of(*s_archive), good_sig, c.key_text, "0.1.6", SignedVersion::Optional);
        if (c.failure)
            expect_failure(status, *c.failure, c.label);
        else
            EXPECT_TRUE(status.has_value()) << c.label << ": " << status.error().message;
    }
}

TEST(Base64, StrictDecoderAcceptsOnlyCanonicalStandardBase64)
{
    struct Case {
        std::string_view input;
        std::optional<std::string_view> decoded;  // nullopt: rejected
    };
    // "QQ==" holds the bits 010000 010000: the first eight give "A" and the other four are zero.
    // "QR==" ends in 010001, so the same "A" is followed by leftover bits 0001. Accepting it would
    // let two texts stand for the same data.
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xfb\xff\xbf"},
        {"QQ", std::nullopt},        // padding required
        {"QQ=", std::nullopt},       // incomplete padding
        {"QR==", std::nullopt},      // stray bits in the last symbol
        {"QUJD\n", std::nullopt},    // line break
        {"QU JD", std::nullopt},     // blank
        {"QQ==QQ==", std::nullopt},  // data after padding
        {"-_-_", std::nullopt},      // URL-safe alphabet
        {"QUJD=", std::nullopt},     // padding after a complete group
        {"Q\xeeJD", std::nullopt},   // bytes above 0x7f (libsodium 1.0.18 alone would decode them)
        {"QUJ\x80", std::nullopt},
        {"QUJ\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = decode_base64_strict(c.input);
        if (c.decoded) {
            ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message;
            EXPECT_EQ(*r, *c.decoded) << c.input;
        } else {
            // PrintToString escapes unprintable bytes, so the rows with bytes above 0x7f stay
            // readable in the log.
            ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.input);
            EXPECT_EQ(r.error().kind, ErrorKind::Parse);
        }
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Steps of 37 give the lengths 0, 37, 74 and so on up to 222. Their remainders modulo 3 run
    // through 0, 1 and 2, so each form of padding is used, and the data includes zero bytes.
    for (std::size_t n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(decode_base64_strict(encode_base64(all.substr(0, n))), all.substr(0, n));
}

TEST(Utf8, ValidatorFollowsTheStandard)
{
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    // The overlong rows spell "/" (0x2f) with more bytes than needed: 0xc0 0xaf carries the bits
    // 00000 101111, which is 0x2f again. 0xed 0xa0 0x80 would be U+D800, the first surrogate, and
    // 0xf4 0x90 0x80 0x80 would be U+110000, one past the last code point.
    const Case cases[] = {
        {"", true},
        {"plain ASCII\ttab", true},
        {"\xc3\xa9", true},           // é
        {"\xe2\x82\xac", true},       // €
        {"\xf0\x9f\x98\x80", true},   // U+1F600
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc3", false},              // truncated
        {"\xe2\x82", false},          // truncated
        {"\x80", false},              // lone continuation
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong '/'
        {"\xf0\x80\x80\xaf", false},  // overlong '/'
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xc3\x28", false},  // bad continuation
        {"\xe2\x28\xa1", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every row that is wrong.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace orvane::update
