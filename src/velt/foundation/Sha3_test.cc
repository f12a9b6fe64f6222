/*
 * Checks Sha3Hasher against python3's hashlib. The suite setup builds one list of messages and has
 * a single python3 run compute their digests, so message i and digest i belong together in every
 * test. The tests hash the messages whole, cut in two and byte by byte, and compare hex texts. The
 * random bytes come from a fixed seed, so a failure can be repeated.
 */
#include "velt/foundation/Sha3.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

using Bytes = std::vector<uint8_t>;

std::string ToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return hex;
}

std::string HexDigest(const Sha3Hasher::Digest& digest) {
    return ToHex(digest.data(), digest.size());
}

// The SHA3-512 digests of `messages` as computed by python3's hashlib, in
// lowercase hex; empty when python3 could not be run.
std::vector<std::string> PythonDigests(const std::vector<Bytes>& messages) {
    // mkstemp overwrites the X characters with the name it picked, so this must be a writable
    // array.
    char path[] = "/tmp/velt_sha3_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    FILE* file = fdopen(fd, "w");
    // One line of hex per message. An empty message becomes a blank line, which the script decodes
    // to zero bytes, so the output keeps one digest per message.
    for (const Bytes& message : messages) {
        std::fprintf(file, "%s\n", ToHex(message.data(), message.size()).c_str());
    }
    // Closing flushes the buffered lines; python3 would otherwise read an incomplete file.
    std::fclose(file);

    // The shell gets the script inside single quotes, so the script itself must not contain one.
    // The path follows as sys.argv[1].
    std::string command = std::string("'") + VELT_PYTHON3_EXECUTABLE +
                          "' -c 'import hashlib, sys\n"
                          "for line in open(sys.argv[1]):\n"
                          "    print(hashlib.sha3_512(bytes.fromhex(line.strip())).hexdigest())' " +
                          path;
    std::vector<std::string> digests;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A digest line has 128 hex digits and a newline, so each fgets call takes in a whole
        // line.
        char line[256];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            digests.push_back(text);
        }
        // A nonzero exit status drops partial output too, leaving the empty result that stands for
        // failure.
        if (pclose(pipe) != 0) {
            digests.clear();
        }
    }
    unlink(path);
    return digests;
}

// Hashes `message` with one Update per piece. The cuts are end offsets, ascending and at most the
// message size, because cut - begin is unsigned. For 5 bytes and the cut 3 the pieces are 3 and 2
// bytes long; without cuts the message goes in whole.
Sha3Hasher::Digest HashInPieces(const Bytes& message, std::vector<size_t> cuts) {
    Sha3Hasher hasher;
    size_t begin = 0;
    cuts.push_back(message.size());
    for (size_t cut : cuts) {
        hasher.Update(message.data() + begin, cut - begin);
        begin = cut;
    }
    return hasher.Finalize();
}

// Keeps messages and digests in static members, so that python3 runs once for the suite and not
// once per test.
class Sha3Test : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::mt19937 random(1234);
        auto randomMessage = [&](size_t size) {
            Bytes message(size);
            for (uint8_t& byte : message) {
                byte = uint8_t(random());
            }
            return message;
        };
        sMessages = new std::vector<Bytes>();
        // Tests refer to the first two messages by index: 0 is the empty one and 1 is "abc".
        sMessages->push_back({});
        sMessages->push_back({'a', 'b', 'c'});
        // These sizes include 71, 72 and 73 as well as 143, 144 and 145, on either side of one and
        // two full 72-byte blocks, where the padding position changes.
        for (size_t size = 0; size <= 200; ++size) {
            sMessages->push_back(randomMessage(size));
        }
        for (size_t size : {1000u, 4096u, 10007u}) {
            sMessages->push_back(randomMessage(size));
        }
        sDigests = new std::vector<std::string>(PythonDigests(*sMessages));
    }
    static void TearDownTestSuite() {
        delete sMessages;
        delete sDigests;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can index sDigests
        // without checking its size.
        ASSERT_EQ(sDigests->size(), sMessages->size()) << "python3 hashlib did not run";
    }

    static std::vector<Bytes>* sMessages;
    static std::vector<std::string>* sDigests;
};
std::vector<Bytes>* Sha3Test::sMessages = nullptr;
std::vector<std::string>* Sha3Test::sDigests = nullptr;

TEST_F(Sha3Test, PublishedDigests) {
    // FIPS 202 example values, to be sure the reference itself is SHA3-512.
    EXPECT_EQ((*sDigests)[0],
              "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
              "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
    EXPECT_EQ((*sDigests)[1],
              "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
              "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
    EXPECT_EQ(HexDigest(HashInPieces((*sMessages)[0], {})), (*sDigests)[0]);
    EXPECT_EQ(HexDigest(HashInPieces((*sMessages)[1], {})), (*sDigests)[1]);
}

TEST_F(Sha3Test, EveryMessageInOnePiece) {
    for (size_t i = 0; i < sMessages->size(); ++i) {
        EXPECT_EQ(HexDigest(HashInPieces((*sMessages)[i], {})), (*sDigests)[i])
            << "message of " << (*sMessages)[i].size() << " bytes";
    }
}

TEST_F(Sha3Test, EverySplitPosition) {
    for (size_t i = 0; i < sMessages->size(); ++i) {
        const Bytes& message = (*sMessages)[i];
        // Trying each cut hashes an n-byte message n + 1 times, so the three long messages are
        // skipped.
        if (message.size() > 200) {
            continue;
        }
        for (size_t cut = 0; cut <= message.size(); ++cut) {
            ASSERT_EQ(HexDigest(HashInPieces(message, {cut})), (*sDigests)[i])
                << "message of " << message.size() << " bytes cut at " << cut;
        }
        std::vector<size_t> everyByte;
        // HashInPieces adds the end itself: for 3 bytes the cuts here are 1 and 2.
        for (size_t cut = 1; cut < message.size(); ++cut) {
            everyByte.push_back(cut);
        }
        ASSERT_EQ(HexDigest(HashInPieces(message, everyByte)), (*sDigests)[i])
            << "message of " << message.size() << " bytes fed byte by byte";
    }
}

TEST_F(Sha3Test, FinishedHasherIgnoresMoreInput) {
    const Bytes& message = (*sMessages)[1];
    Sha3Hasher hasher;
    hasher.Update(message.data(), message.size());
    Sha3Hasher::Digest first = hasher.Finalize();
    // Feeding a finished hasher must neither corrupt memory nor change it.
    Bytes more(500, 0xAB);
    hasher.Update(more.data(), more.size());
    EXPECT_EQ(hasher.Finalize(), first);
    EXPECT_EQ(HexDigest(first), (*sDigests)[1]);
}

}  // namespace
}  // namespace velt
