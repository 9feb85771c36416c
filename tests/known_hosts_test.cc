// known_hosts read as OpenSSH reads it. The expectations are ssh's own
// (OpenSSH 9.2, checked by hand against the test server where a case could
// be made there); the hashed names come from `ssh-keygen -H`.
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace QuillopTool::ssh {

// gtest uses this to print verdicts by name in failure messages. kNames is indexed by the
// enumerator's value, so its entries must stay in HostKeyVerdict's order.
void PrintTo(HostKeyVerdict verdict, std::ostream* out) {
    static const char* const kNames[] = {"Revoked", "Matches", "Differs", "OtherTypesOnly",
                                         "NothingHeld"};
    *out << kNames[static_cast<int>(verdict)];
}

namespace {

using Verdict = HostKeyVerdict;

// A decoder of its own, so that the module's is not checked by itself.
std::string FromBase64(const std::string& text) {
    // Each character adds 6 bits, and a byte is emitted whenever at least 8 are pending. Only the
    // low bits of bits are read, so bits shifted out of the top do no harm. For example, "QQ=="
    // gives 16, then 1040 with 12 pending, which emits 1040>>4 = 65, the letter 'A'. Decoding
    // stops at the first '='.
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(kAlphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xff);
        }
    }
    return bytes;
}

// Each byte adds 8 bits, and 6-bit groups are emitted while at least 6 are pending. Leftover bits
// are padded with zeros, then '=' pads to a multiple of 4. For example, "A" (65) gives 'Q', then
// 65<<4&63 = 16, another 'Q', which makes "QQ==".
std::string ToBase64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = bits << 8 | c;
        for (count += 8; count >= 6; count -= 6) text += kAlphabet[bits >> (count - 6) & 63];
    }
    if (count > 0) text += kAlphabet[bits << (6 - count) & 63];
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// A public key as a known_hosts line writes it.
struct Key {
    std::string type;
    std::string base64;

    // The type and key fields as they stand side by side in a known_hosts line.
    std::string Text() const { return type + " " + base64; }
    // The key as offered by a server: its type and the decoded blob.
    PublicKey Public() const { return {type, FromBase64(base64)}; }
};

// Made with ssh-keygen for this test.
const Key kEd25519{"ssh-ed25519",
                   "AAAAC3NzaC1lZDI1NTE5AAAAIDwNJ4siefzKVG8RmAkWtUflIrg/MHF1qpigBit8r3YF"};
// Same type as kEd25519 but a different key, which lets the tests reach Differs.
const Key kOtherEd25519{"ssh-ed25519",
                        "AAAAC3NzaC1lZDI1NTE5AAAAIOi2Bw3e2CeGPdSTIGvPxIUtpRDxPOwwbMBrhM1yVUd5"};
// This text ends in a single '='. The "base64 without its padding" case cuts it off.
const Key kEcdsa{"ecdsa-sha2-nistp256",
                 "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBILJR2xMa8qX13pTug846pvQGEY"
                 "oyrHYLXwtSXY4oT5AQ6mQB2gj6pEqyyJyl+tVqzuaIJ8qtwtJy9rCiCkpq5s="};
const Key kRsa{"ssh-rsa",
               "AAAAB3NzaC1yc2EAAAADAQABAAAAgQCYa/GhVjJ7PmSwawJRh3Qq9C0ycDMFN64S10VmAECezkewIsEy5"
               "q/fZr+lHxhmiGLgVsBxJjqfqglAbga2FENDCrDTio/03+QF2NkdLdEcVQEh/4+yFUzTgh7RNvdInYAgWxg"
               "ZfGXQCvnilQTRVt0HZdj9+VVyJp1W90tC6xXE9w=="};

// A key of a type that this libssh2 does not know, built by hand: its blob
// begins with its type's name, like every SSH key's.
Key SecurityKey() {
    // Each field is written as a 4-byte big-endian length followed by the bytes. The blob is the
    // type name, 32 bytes of 0x07, and "ssh:".
    const std::string type = "sk-ssh-ed25519@openssh.com";
    auto field = [](const std::string& bytes) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xff),
                           static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)} +
               bytes;
    };
    return {type, ToBase64(field(type) + field(std::string(32, '\x07')) + field("ssh:"))};
}

// `ssh-keygen -H` of lines for these names (it lowercases them first).
const std::string kHashed10005 = "|1|ta1H/qYW71pI2xzUCdhwEDUzgMo=|aZFCzJ62/h6hvBVUtYPtTLK009k=";
const std::string kHashedLocalhost =  // [localhost]:2222
    "|1|Y28KGTQCvL8MZHwmCLRX5rcSSsM=|arN63EbWPBHTwEPW5etFb6vriJo=";
const std::string kHashedExampleOrg =  // example.org, port 22
    "|1|b1bEFeGaAk+XKAY+/dSE8hEye1o=|phCZDGeXefpFzYR+wrC0kp7Zubc=";
const std::string kHashedExampleOrgUpper =  // written [Example.ORG]:2200
    "|1|oSYNsVgpWcPQgqhoWkO/TWimFek=|3mXJORtnH9yukHDCcr1/JRKiI2M=";

// Port 2222 is not 22, so the host is written in brackets with its port.
const std::string kHost = "[10.0.0.5]:2222";

// One known_hosts line with a line feed, holding the ed25519 key unless told otherwise.
std::string Line(const std::string& hosts, const Key& key = kEd25519) {
    return hosts + " " + key.Text() + "\n";
}

// Defaults: the host looked up is kHost, the server offers kEd25519, and no key types are held.
struct Case {
    std::string name;
    std::string file;
    Verdict verdict;
    std::vector<std::string> types = {};  // KeyTypes(); empty: none held
    std::string host = kHost;
    Key server = kEd25519;
};

// Each case parses its whole file and looks up the host. It then checks both the verdict for the
// offered key and the types held, in the order the file first names them.
void CheckCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const HostKeys keys = KnownHosts(c.file).Lookup(c.host);
        EXPECT_EQ(keys.Check(c.server.Public()), c.verdict) << c.name << "\n" << c.file;
        EXPECT_EQ(keys.KeyTypes(), c.types) << c.name << "\n" << c.file;
    }
}

const std::vector<std::string> kEdOnly = {"ssh-ed25519"};

// * and ? are matched against the whole "[host]:port" text, brackets included. Empty list entries
// are ignored. For port 22 only the bare host counts. The pattern length limit falls between 1022
// and 1023 characters.
TEST(KnownHostsTest, HostPatterns) {
    CheckCases({
        {"exact [host]:port", Line(kHost), Verdict::Matches, kEdOnly},
        {"star alone", Line("*"), Verdict::Matches, kEdOnly},
        {"star inside the brackets", Line("[10.0.0.*]:2222"), Verdict::Matches, kEdOnly},
        {"question mark", Line("[10.0.0.?]:2222"), Verdict::Matches, kEdOnly},
        {"any port", Line("[10.0.0.5]:*"), Verdict::Matches, kEdOnly},
        {"any host on the port", Line("*:2222"), Verdict::Matches, kEdOnly},
        {"question mark in the port", Line("[10.0.0.5]:222?"), Verdict::Matches, kEdOnly},
        {"stars in a row", Line("**[10.0.**.5]**"), Verdict::Matches, kEdOnly},
        {"star that must backtrack", Line("[1*.5]:2222"), Verdict::Matches, kEdOnly},
        {"second of a list", Line("other.example,[10.0.0.5]:2222"), Verdict::Matches, kEdOnly},
        {"first of a list", Line("[10.0.0.5]:2222,other.example"), Verdict::Matches, kEdOnly},
        {"question mark is one character", Line("[10.0.0.??]:2222"), Verdict::NothingHeld},
        {"another port", Line("[10.0.0.5]:22222"), Verdict::NothingHeld},
        {"a port's prefix", Line("[10.0.0.5]:222"), Verdict::NothingHeld},
        {"wildcard host, another port", Line("[10.0.0.?]:2200"), Verdict::NothingHeld},
        {"bare host for another port", Line("10.0.0.5"), Verdict::NothingHeld},
        {"bare host pattern for another port", Line("10.0.0.*"), Verdict::NothingHeld},
        {"another host", Line("[10.0.0.6]:2222"), Verdict::NothingHeld},
        {"empty list entries", Line(",,[10.0.0.5]:2222,"), Verdict::Matches, kEdOnly},
        {"port 22: the bare host", Line("10.0.0.5"), Verdict::Matches, kEdOnly, "10.0.0.5"},
        {"port 22: a pattern", Line("10.0.0.*"), Verdict::Matches, kEdOnly, "10.0.0.5"},
        {"port 22: not [host]:22", Line("[10.0.0.5]:22"), Verdict::NothingHeld, {}, "10.0.0.5"},
        {"longest pattern ssh reads", Line(std::string(1022, '*')), Verdict::Matches, kEdOnly},
        {"a pattern too long for ssh", Line(std::string(1023, '*')), Verdict::NothingHeld},
    });
}

// A negation that matches anywhere in a line cancels that line whatever its position. A negation
// on its own never matches. A cancelled line does not hide a later line for the same host.
TEST(KnownHostsTest, NegatedPatterns) {
    CheckCases({
        {"the host, then not the host", Line(kHost + ",!" + kHost), Verdict::NothingHeld},
        {"not the host, then the host", Line("!" + kHost + "," + kHost), Verdict::NothingHeld},
        {"all but the host", Line("*,![10.0.0.*]:2222"), Verdict::NothingHeld},
        {"all but another host", Line("*,![10.0.0.6]:2222"), Verdict::Matches, kEdOnly},
        {"a negation alone", Line("![10.0.0.6]:2222"), Verdict::NothingHeld},
        {"negated line beside a plain one", Line(kHost + ",!" + kHost, kOtherEd25519) + Line(kHost),
         Verdict::Matches, kEdOnly},
    });
}

TEST(KnownHostsTest, HashedNames) {
    // A hashed name is "|1|salt|hash". It is honoured only when it stands alone in its field; with
    // other names beside it the line holds nothing. A wrong version, salt length, or hash spoils
    // only that line, and later lines are still read.
    CheckCases({
        {"hashed [host]:port", Line(kHashed10005), Verdict::Matches, kEdOnly},
        {"hashed, another host", Line(kHashed10005), Verdict::NothingHeld, {}, "[10.0.0.6]:2222"},
        {"hashed, another port", Line(kHashed10005), Verdict::NothingHeld, {}, "[10.0.0.5]:22"},
        {"hashed, the host in capitals", Line(kHashedLocalhost), Verdict::Matches, kEdOnly,
         "[LocalHost]:2222"},
        {"hashed from capitals", Line(kHashedExampleOrgUpper), Verdict::Matches, kEdOnly,
         "[example.org]:2200"},
        {"hashed bare host", Line(kHashedExampleOrg), Verdict::Matches, kEdOnly, "Example.Org"},
        {"hashed name beside others", Line(kHashed10005 + "," + kHost), Verdict::NothingHeld},
        {"hash of another version", Line("|2|" + kHashed10005.substr(3)), Verdict::NothingHeld},
        {"salt of the wrong length", Line("|1|AAAA|aZFCzJ62/h6hvBVUtYPtTLK009k="),
         Verdict::NothingHeld},
        {"no hash", Line("|1|ta1H/qYW71pI2xzUCdhwEDUzgMo="), Verdict::NothingHeld},
        {"hash cut short", Line(kHashed10005.substr(0, kHashed10005.size() - 1)),
         Verdict::NothingHeld},
        {"a broken hash and a good line", Line("|1|junk") + Line(kHashed10005), Verdict::Matches,
         kEdOnly},
    });
}

TEST(KnownHostsTest, HashHostNameIsSshKeygens) {
    struct Case {
        std::string name;
        std::string hashed;
    };
    for (const Case& c : {Case{kHost, kHashed10005}, Case{"[localhost]:2222", kHashedLocalhost},
                          Case{"example.org", kHashedExampleOrg},
                          Case{"[example.org]:2200", kHashedExampleOrgUpper}}) {
        // The salt is the base64 text between "|1|" and the next '|'. Hashing the name again with
        // it must reproduce ssh-keygen's line byte for byte.
        const std::string salt = FromBase64(c.hashed.substr(3, c.hashed.find('|', 3) - 3));
        ASSERT_EQ(salt.size(), 20u) << c.name;
        EXPECT_EQ(HashHostName(c.name, salt), c.hashed) << c.name;
    }
}

// Host names and patterns, negations included, are compared without regard to letter case. The
// key's type must match exactly.
TEST(KnownHostsTest, LetterCase) {
    CheckCases({
        {"pattern in capitals", Line("[LocalHost]:2222"), Verdict::Matches, kEdOnly,
         "[localhost]:2222"},
        {"host in capitals", Line("[localhost]:2222"), Verdict::Matches, kEdOnly,
         "[LocalHost]:2222"},
        {"wildcard in capitals", Line("[LOCAL*]:2222"), Verdict::Matches, kEdOnly,
         "[localHOST]:2222"},
        {"negation in capitals",
         Line("*,![LOCALHOST]:2222"),
         Verdict::NothingHeld,
         {},
         "[localhost]:2222"},
        {"the key's type is exact", Line(kHost, {"SSH-ED25519", kEd25519.base64}),
         Verdict::NothingHeld},
    });
}

// plain holds an ed25519 and an ECDSA key for the host. A matching @revoked line with the offered
// key gives Revoked wherever it stands, even when it is alone. Revoked lines add no types. The
// marker must be in lower case and followed by a blank or tab. A doubled marker, or a marker with
// nothing after it, makes the line be skipped.
TEST(KnownHostsTest, RevokedLines) {
    const std::string plain = Line(kHost) + Line(kHost, kEcdsa);
    const std::vector<std::string> both = {"ssh-ed25519", "ecdsa-sha2-nistp256"};
    CheckCases({
        {"@revoked *", "@revoked " + Line("*") + plain, Verdict::Revoked, both},
        {"@revoked [host]:*", "@revoked " + Line("[10.0.0.5]:*") + plain, Verdict::Revoked, both},
        {"@revoked [wildcard]:port", "@revoked " + Line("[10.0.0.?]:2222") + plain,
         Verdict::Revoked, both},
        {"@revoked [host]:port", "@revoked " + Line(kHost) + plain, Verdict::Revoked, both},
        {"@revoked in a list", "@revoked " + Line("a.example,[10.0.0.5]:2222") + plain,
         Verdict::Revoked, both},
        {"@revoked hashed", "@revoked " + Line(kHashed10005) + plain, Verdict::Revoked, both},
        {"@revoked, letter case aside",
         "@revoked " + Line("[LOCALhost]:*") + Line("[localhost]:2222"), Verdict::Revoked, kEdOnly,
         "[LocalHost]:2222"},
        {"@revoked after the plain lines", plain + "@revoked " + Line("*"), Verdict::Revoked, both},
        {"@revoked alone", "@revoked " + Line("*"), Verdict::Revoked},
        {"@revoked, tab after the marker", "@revoked\t" + Line("*") + plain, Verdict::Revoked,
         both},
        {"@revoked, blanks around", "  \t@revoked \t " + Line("*") + plain, Verdict::Revoked, both},
        {"@revoked for another host", "@revoked " + Line("[10.0.0.6]:2222") + plain,
         Verdict::Matches, both},
        {"@revoked for all but this host", "@revoked " + Line("*,!" + kHost) + plain,
         Verdict::Matches, both},
        {"@revoked another key", "@revoked " + Line("*", kOtherEd25519) + plain, Verdict::Matches,
         both},
        {"@revoked key of another type", "@revoked " + Line("*", kEcdsa) + plain, Verdict::Matches,
         both},
        {"two markers: the line is passed over", "@revoked @revoked " + Line("*") + plain,
         Verdict::Matches, both},
        {"marker in capitals is unknown", "@REVOKED " + Line("*") + plain, Verdict::Matches, both},
        {"marker without a line", "@revoked\n@revoked *\n" + plain, Verdict::Matches, both},
    });
}

TEST(KnownHostsTest, OtherMarkers) {
    // @cert-authority lines hold no plain key and do not disturb the lines around them. An unknown
    // marker voids its line. A marker glued to the hosts neither revokes anything nor adds a type.
    CheckCases({
        {"@cert-authority only", "@cert-authority " + Line("*"), Verdict::NothingHeld},
        {"@cert-authority beside the key", "@cert-authority " + Line("*") + Line(kHost),
         Verdict::Matches, kEdOnly},
        {"@cert-authority of another key beside the key",
         "@cert-authority " + Line("*", kOtherEd25519) + Line(kHost), Verdict::Matches, kEdOnly},
        {"@cert-authority, broken", "@cert-authority * nonsense\n" + Line(kHost), Verdict::Matches,
         kEdOnly},
        {"an unknown marker", "@trusted " + Line(kHost), Verdict::NothingHeld},
        {"a marker glued to the hosts", "@revoked*" + Line("") + Line(kHost), Verdict::Matches,
         kEdOnly},
    });
}

// Lines may carry a trailing comment, CRLF endings, leading white space, or tabs. Junk, bad
// base64, base64 missing its padding, a type field that differs from the blob's type, and SSH-1
// lines are all skipped without stopping the read.
TEST(KnownHostsTest, CommentsBlankLinesAndJunk) {
    const std::string key = kHost + " " + kEd25519.Text();
    CheckCases({
        {"comments and blank lines",
         "# a comment\n\n   \n\t\n" + key + " a comment of the key\n# " + key + "\n",
         Verdict::Matches, kEdOnly},
        {"commented out", "#" + key + "\n  # " + key + "\n", Verdict::NothingHeld},
        {"CRLF line ends", "# comment\r\n\r\n" + key + "\r\nx " + kRsa.Text() + "\r\n",
         Verdict::Matches, kEdOnly},
        {"CRLF after a comment of the key", key + " comment\r\n", Verdict::Matches, kEdOnly},
        {"leading white space", " \t  " + key + "\n", Verdict::Matches, kEdOnly},
        {"tabs between the fields",
         kHost + "\t" + kEd25519.type + " \t" + kEd25519.base64 + "\tcomment\n", Verdict::Matches,
         kEdOnly},
        {"no line end at the end", key, Verdict::Matches, kEdOnly},
        {"junk lines around",
         "junk\nmore junk here\n" + key + "\n!!!\n" + kHost + "\n" + kHost + " ssh-ed25519\n",
         Verdict::Matches, kEdOnly},
        {"a key that is no base64",
         kHost + " ssh-ed25519 !!!!\n" + kHost + " ssh-ed25519 AAAA*AAA\n" + key + "\n",
         Verdict::Matches, kEdOnly},
        {"base64 without its padding",
         kHost + " " + kEcdsa.type + " " + kEcdsa.base64.substr(0, kEcdsa.base64.size() - 1),
         Verdict::NothingHeld,
         {},
         kHost,
         kEcdsa},
        {"a type the blob does not name", kHost + " ssh-rsa " + kEd25519.base64 + "\n",
         Verdict::NothingHeld},
        {"an SSH-1 line", kHost + " 1024 35 1234567890\n" + key, Verdict::Matches, kEdOnly},
        {"a NUL in a line", std::string("x\0y\n", 4) + key, Verdict::Matches, kEdOnly},
        {"an empty file", "", Verdict::NothingHeld},
    });
}

// The verdict is Matches when any held key equals the offered one. It is Differs when keys of that
// type are held but none is equal, and OtherTypesOnly when only other types are held. Types are
// listed once each in first-seen order, and an unknown type still counts. Bare-host lines do not
// count for "[host]:port" here.
TEST(KnownHostsTest, KeysOfOtherTypes) {
    const Key securityKey = SecurityKey();
    CheckCases({
        {"only another type", Line(kHost, kRsa), Verdict::OtherTypesOnly, {"ssh-rsa"}},
        {"only other types",
         Line(kHost, kRsa) + Line(kHost, kEcdsa) + Line(kHost, kRsa),
         Verdict::OtherTypesOnly,
         {"ssh-rsa", "ecdsa-sha2-nistp256"}},
        {"a type libssh2 does not know",
         Line(kHost, securityKey),
         Verdict::OtherTypesOnly,
         {securityKey.type}},
        {"another type beside the key",
         Line(kHost, kRsa) + Line(kHost),
         Verdict::Matches,
         {"ssh-rsa", "ssh-ed25519"}},
        {"another key of the type", Line(kHost, kOtherEd25519), Verdict::Differs, kEdOnly},
        {"another key of the type and another type",
         Line(kHost, kRsa) + Line(kHost, kOtherEd25519),
         Verdict::Differs,
         {"ssh-rsa", "ssh-ed25519"}},
        {"another key of the type, then the key", Line(kHost, kOtherEd25519) + Line(kHost),
         Verdict::Matches, kEdOnly},
        {"another key for the bare host only", Line("10.0.0.5", kOtherEd25519) + Line(kHost),
         Verdict::Matches, kEdOnly},
        {"the ECDSA key",
         Line(kHost) + Line(kHost, kEcdsa),
         Verdict::Matches,
         {"ssh-ed25519", "ecdsa-sha2-nistp256"},
         kHost,
         kEcdsa},
        {"hashed entries count", Line(kHashed10005, kRsa), Verdict::OtherTypesOnly, {"ssh-rsa"}},
    });
}

// The types asked for first: as ssh's, those whose first key is not revoked.
TEST(KnownHostsTest, TypesToAskFor) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> types;
    };
    // A type is dropped when the first key held for the host in that type is revoked. Revoking
    // kOtherEd25519 keeps ed25519 when kEd25519 comes first, but empties the list when the revoked
    // key comes first.
    const std::vector<Case> cases = {
        {"ed25519 only", Line(kHost), {"ssh-ed25519"}},
        {"hashed ECDSA, plain ed25519",
         Line(kHashed10005, kEcdsa) + Line(kHost),
         {"ecdsa-sha2-nistp256", "ssh-ed25519"}},
        {"ed25519 revoked",
         "@revoked " + Line("*") + Line(kHost) + Line(kHost, kEcdsa),
         {"ecdsa-sha2-nistp256"}},
        {"another ed25519 key revoked",
         "@revoked " + Line("*", kOtherEd25519) + Line(kHost) + Line(kHost, kOtherEd25519),
         {"ssh-ed25519"}},
        {"first ed25519 key revoked",
         "@revoked " + Line("*", kOtherEd25519) + Line(kHost, kOtherEd25519) + Line(kHost),
         {}},
        {"other host only", Line("[10.0.0.6]:2222"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts(c.file).Lookup(kHost).TypesToAskFor(), c.types) << c.name;
}

// The first 4 bytes are read as a big-endian length, then that many bytes are taken as the type.
// The result is empty when fewer than 4 bytes exist, when the length is zero, or when the length
// runs past the end, as with 5 against 4 bytes.
TEST(KnownHostsTest, KeyTypeOfBlob) {
    EXPECT_EQ(KeyTypeOfBlob(kEd25519.Public().blob), "ssh-ed25519");
    EXPECT_EQ(KeyTypeOfBlob(kEcdsa.Public().blob), "ecdsa-sha2-nistp256");
    EXPECT_EQ(KeyTypeOfBlob(""), "");
    EXPECT_EQ(KeyTypeOfBlob(std::string("\0\0\0", 3)), "");
    EXPECT_EQ(KeyTypeOfBlob(std::string("\0\0\0\0", 4)), "");
    EXPECT_EQ(KeyTypeOfBlob(std::string("\0\0\0\x05"
                                        "abcd",
                                        8)),
              "");
    EXPECT_EQ(KeyTypeOfBlob(std::string("\0\0\0\x04"
                                        "abcd",
                                        8)),
              "abcd");
}

// ssh's fallback for a port other than 22: the bare host's lines vouch for a
// key only when no line for "[host]:port" holds a key.
TEST(KnownHostsTest, BareHostForAnotherPort) {
    struct Case {
        std::string name;
        std::string file;
        std::uint16_t port;
        Verdict verdict;
        std::vector<std::string> typesToAskFor;
    };
    const std::string bare = "10.0.0.5";
    // If the bare host's lines hold only another key, the verdict is NothingHeld but ed25519 is
    // still asked for. A revocation under the bare host gives NothingHeld and empties the list,
    // while a revocation for "*" also covers [host]:port and gives Revoked. Any line for
    // [host]:port makes the bare host's lines count for nothing.
    const std::vector<Case> cases = {
        {"the bare host alone", Line(bare), 2222, Verdict::Matches, kEdOnly},
        {"a bare host pattern", Line("10.0.0.*"), 2222, Verdict::Matches, kEdOnly},
        {"another key under the bare host", Line(bare, kOtherEd25519), 2222, Verdict::NothingHeld,
         kEdOnly},
        {"the key revoked under the bare host",
         "@revoked " + Line(bare) + Line(bare),
         2222,
         Verdict::NothingHeld,
         {}},
        {"the key revoked for every host",
         "@revoked " + Line("*") + Line(bare),
         2222,
         Verdict::Revoked,
         {}},
        {"another key under [host]:port", Line(kHost, kOtherEd25519) + Line(bare), 2222,
         Verdict::Differs, kEdOnly},
        {"another type under [host]:port",
         Line(kHost, kEcdsa) + Line(bare),
         2222,
         Verdict::OtherTypesOnly,
         {"ecdsa-sha2-nistp256"}},
        {"the key under [host]:port", Line(kHost) + Line(bare, kEcdsa), 2222, Verdict::Matches,
         kEdOnly},
        {"port 22 has no fallback", Line("[10.0.0.5]:2222"), 22, Verdict::NothingHeld, {}},
    };
    for (const Case& c : cases) {
        // KeysToAskFor returns the lookup whose types should be requested, which is the bare
        // host's when the fallback applies.
        const ServerKeys keys = KnownHosts(c.file).LookupServer(bare, c.port);
        EXPECT_EQ(keys.Check(kEd25519.Public()), c.verdict) << c.name << "\n" << c.file;
        EXPECT_EQ(keys.KeysToAskFor().TypesToAskFor(), c.typesToAskFor) << c.name;
    }
}

TEST(KnownHostsTest, KnownHostName) {
    // Only port 22 gives the bare host. Every other port, 0 included, gives "[host]:port", and an
    // IPv6 literal is bracketed the same way.
    EXPECT_EQ(KnownHostName("10.0.0.5", 22), "10.0.0.5");
    EXPECT_EQ(KnownHostName("10.0.0.5", 2222), "[10.0.0.5]:2222");
    EXPECT_EQ(KnownHostName("::1", 0), "[::1]:0");
}

}  // namespace
}  // namespace QuillopTool::ssh
