// MD5 against the RFC 1321 suite and md5sum.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "patcher/support/md5.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;

// MD5 is built straight from an open FILE*, and hex_digest works without a finalize call
// (MisuseMessages shows it is empty before finalize), so this constructor must read and finalize
// on its own. The digest text is copied into a std::string within the return expression.
std::string DigestOfFile(const std::filesystem::path& p) {
    MD5 md5(std::fopen(p.c_str(), "rb"));
    return md5.hex_digest().get();
}

// Each suite line is "message<TAB>digest", and lines starting with '#' are skipped. Every message
// is hashed twice, through a file and through update/finalize, so both paths must agree with the
// same expected digest.
TEST(MD5, Rfc1321Suite) {
    ScratchDir dir;
    std::ifstream suite(std::string(VELMAR_TEST_DATA) + "/patcher/md5_rfc1321.tsv");
    std::string line;
    int cases = 0;
    while (std::getline(suite, line)) {
        if (line.starts_with('#'))
            continue;
        size_t tab = line.find('\t');
        // Without this check, tab + 1 would wrap npos to 0, and the whole line would become the
        // digest.
        ASSERT_NE(tab, std::string::npos);
        std::string message = line.substr(0, tab), digest = line.substr(tab + 1);
        // Every case writes to the same file "m", replacing the previous message.
        testutil::WriteFile(dir.path() / "m", message);
        EXPECT_EQ(DigestOfFile(dir.path() / "m"), digest) << message;
        MD5 direct;
        direct.update(reinterpret_cast<const uint8_t*>(message.data()), message.size());
        direct.finalize();
        EXPECT_EQ(std::string(direct.hex_digest().get()), digest) << message;
        ++cases;
    }
    // If the suite file cannot be opened, getline fails at once and cases stays 0, so the test
    // fails here instead of passing with nothing checked.
    EXPECT_EQ(cases, 7);  // the whole suite was read
}

TEST(MD5, RandomFilesMatchMd5sum) {
    ScratchDir dir;
    // The fixed seed keeps each size's data the same on every run.
    std::mt19937 rng(7);
    // Sizes around the 64-byte block, the 56-byte padding cut and the 1024-byte reads.
    for (size_t size : {55u, 56u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 200001u}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        auto path = dir.path() / ("r" + std::to_string(size));
        testutil::WriteFile(path, data);
        // md5sum prints 32 hex digits, then a space and the file name, so the first 32 characters
        // are the digest. The path is quoted for the shell.
        std::string reference = testutil::RunCapture("md5sum '" + path.string() + "'").substr(0, 32);
        std::string ours = DigestOfFile(path);
        EXPECT_EQ(ours, reference) << size;
        // md5sum prints lowercase, and the digest must match that case.
        EXPECT_EQ(ours.find_first_of("ABCDEF"), std::string::npos);

        // Byte-wise feeding gives the same digest as one update.
        MD5 pieces;
        // One update per byte sends 200001 single-byte calls for the largest size, which crosses
        // every block boundary inside the hasher's buffering.
        for (char c : data)
            pieces.update(reinterpret_cast<const uint8_t*>(&c), 1);
        pieces.finalize();
        EXPECT_EQ(std::string(pieces.hex_digest().get()), reference) << size;
    }
}

// Each misuse prints one line to stderr, and the order of the expected text follows the three
// calls below.
TEST(MD5, MisuseMessages) {
    MD5 md5;
    testing::internal::CaptureStderr();
    EXPECT_STREQ(md5.hex_digest().get(), "");
    md5.finalize();
    // This is the digest of empty input, which later calls must not change.
    std::string before = md5.hex_digest().get();
    // An update after finalize is refused, and a second finalize changes nothing, so the digest
    // stays equal to before.
    md5.update(reinterpret_cast<const uint8_t*>("x"), 1);
    md5.finalize();
    EXPECT_EQ(std::string(md5.hex_digest().get()), before);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
}

}  // namespace
