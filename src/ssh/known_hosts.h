#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// OpenSSH's known_hosts file, read as ssh reads it (sshd(8), "SSH_KNOWN_HOSTS
// FILE FORMAT"): pure logic on the file's text, no file and no SSH session.
//
// A line is an optional marker (@revoked or @cert-authority; a line with any
// other marker, or with two, is passed over), a host field, a key type, the
// key in base64 and an optional comment, separated by spaces or tabs. The
// host field is either a comma-separated list of patterns ('*' matches any
// run of characters, '?' any one, a leading '!' negates; a negated pattern
// that matches makes the whole line not apply, whatever the others say) or
// one hashed name, "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)).
// Names compare without regard to ASCII letter case. Blank lines, comments
// (#), leading white space and CR LF line ends are allowed; a line that
// cannot be read (a junk line, a key that is no base64, a key whose blob
// names another type than the line does) is passed over alone.
namespace QuillopTool::ssh {

// A public key as the SSH protocol carries it: the blob begins with the
// type's name.
struct PublicKey {
    std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string blob;  // raw bytes, as libssh2_session_hostkey returns them

    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// The type a key blob names in its first field; empty when it names none.
std::string KeyTypeOfBlob(std::string_view blob);

enum class HostKeyVerdict {
    Revoked,         // a @revoked line that applies to the host names the key
    Matches,         // a line for the host holds the key
    Differs,         // lines for the host hold keys of the key's type, none of them this one
    OtherTypesOnly,  // lines for the host hold keys, but only of other types
    NothingHeld,     // no line for the host holds a key
};

// What the file says of one host: the keys of the lines that apply to it.
struct HostKeys {
    std::vector<PublicKey> keys;     // lines without a marker, in the file's order
    std::vector<PublicKey> revoked;  // @revoked lines

    HostKeyVerdict Check(const PublicKey& serverKey) const;
    // The types of `keys`, each once, in the order of their first key.
    std::vector<std::string> KeyTypes() const;
    // The types that ssh asks the server for first: those of KeyTypes whose
    // first key no @revoked line names.
    std::vector<std::string> TypesToAskFor() const;
};

// What the file says of a server. ssh looks it up under "[host]:port", or
// under the bare host on port 22; for another port, when no line for
// "[host]:port" holds a key at all (revoked ones aside), it also accepts a
// key that a line for the bare host holds.
struct ServerKeys {
    HostKeys keys;          // under KnownHostName
    HostKeys bareHostKeys;  // under the bare host, for a port other than 22

    HostKeyVerdict Check(const PublicKey& serverKey) const;
    // The keys whose types go first: `keys`, or `bareHostKeys` when `keys`
    // holds none.
    const HostKeys& KeysToAskFor() const;
};

// The name that OpenSSH files a server's keys under: "[host]:port", or the
// bare host on port 22.
std::string KnownHostName(std::string_view host, std::uint16_t port);

class KnownHosts {
public:
    // The text of a whole known_hosts file.
    explicit KnownHosts(std::string_view text);

    // host: the name as OpenSSH files it (KnownHostName).
    HostKeys Lookup(std::string_view host) const;
    ServerKeys LookupServer(std::string_view host, std::uint16_t port) const;

private:
    struct Entry {
        bool revoked;       // a @revoked line
        std::string hosts;  // the host field as written
        PublicKey key;
    };
    std::vector<Entry> entries_;
};

// Whether a line's host field applies to host, which must be lower case
// already (ssh lowercases the name it looks up).
bool HostFieldApplies(std::string_view field, std::string_view lowerCaseHost);

// "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, host)), as ssh-keygen -H
// writes it; the salt must be 20 bytes.
std::string HashHostName(std::string_view host, std::string_view salt);

}  // namespace QuillopTool::ssh
