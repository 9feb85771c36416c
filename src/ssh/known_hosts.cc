#include "known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "text.h"

namespace QuillopTool::ssh {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHashMagic = "|1|";
// SHA-1's digest length: the salt and the hash of a hashed name.
constexpr std::size_t kHashLength = 20;
// ssh copies each pattern into a buffer of 1024 bytes; a longer one makes
// the whole list match nothing.
constexpr std::size_t kLongestPattern = 1022;

std::string_view SkipBlanks(std::string_view text) {
    const std::size_t at = text.find_first_not_of(kBlanks);
    return at == text.npos ? std::string_view() : text.substr(at);
}

// The text up to the next blank; text keeps what follows it.
std::string_view TakeField(std::string_view& text) {
    const std::size_t end = std::min(text.find_first_of(kBlanks), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end);
    return field;
}

// Padded base64 and nothing else, as ssh requires it.
std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    if (text.substr(0, text.size() - padding).find_first_not_of(kBase64Alphabet) != text.npos) {
        return std::nullopt;
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0 || static_cast<std::size_t>(length) != bytes.size()) return std::nullopt;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// OpenSSH's match_pattern: '*' any run of characters, '?' any one.
bool MatchesPattern(std::string_view text, std::string_view pattern) {
    std::size_t t = 0, p = 0;
    std::size_t starAt = std::string_view::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// OpenSSH's match_pattern_list with lower-casing: 1 when a pattern matches,
// -1 when a negated one does (whatever the others say), 0 otherwise.
int MatchPatternList(std::string_view host, std::string_view list) {
    bool positive = false;
    std::size_t at = 0;
    while (at < list.size()) {
        const bool negated = list[at] == '!';
        if (negated) ++at;
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string_view pattern = list.substr(at, end - at);
        if (pattern.size() > kLongestPattern) return 0;
        at = end < list.size() ? end + 1 : end;
        if (MatchesPattern(host, AsciiLower(pattern))) {
            if (negated) return -1;
            positive = true;
        }
    }
    return positive ? 1 : 0;
}

bool HashedNameMatches(std::string_view field, std::string_view host) {
    if (!field.starts_with(kHashMagic)) return false;
    const std::string_view rest = field.substr(kHashMagic.size());
    const std::size_t bar = rest.find('|');
    if (bar == rest.npos) return false;
    const std::optional<std::string> salt = DecodeBase64(rest.substr(0, bar));
    if (!salt || salt->size() != kHashLength) return false;
    // As ssh does: the whole field, written anew from the salt, must be the
    // same text.
    return HashHostName(host, *salt) == field;
}

// The marker of a line, if any, and the line after it and its blanks; none
// when the line has a marker that ssh does not know, or more than one. A
// marker ends at a space or a tab. (ssh 9.2 looks for a space first: a tab
// after the marker with a space later in the line makes the marker unknown
// to it and the line passed over. Here such a @revoked line still revokes:
// this reading refuses more than ssh there, never less.)
struct MarkedLine {
    enum class Marker { None, Revoked, CertAuthority } marker = Marker::None;
    std::string_view rest;
};

std::optional<MarkedLine> TakeMarker(std::string_view line) {
    MarkedLine marked{MarkedLine::Marker::None, line};
    while (marked.rest.starts_with('@')) {
        if (marked.marker != MarkedLine::Marker::None) return std::nullopt;
        const std::size_t end = marked.rest.find_first_of(kBlanks);
        if (end == marked.rest.npos) return std::nullopt;
        const std::string_view name = marked.rest.substr(0, end);
        if (name == "@revoked") {
            marked.marker = MarkedLine::Marker::Revoked;
        } else if (name == "@cert-authority") {
            marked.marker = MarkedLine::Marker::CertAuthority;
        } else {
            return std::nullopt;
        }
        marked.rest = SkipBlanks(marked.rest.substr(end));
    }
    return marked;
}

}  // namespace

std::string KeyTypeOfBlob(std::string_view blob) {
    if (blob.size() < 4) return {};
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(blob[i]);
    if (length == 0 || length > blob.size() - 4) return {};
    return std::string(blob.substr(4, length));
}

std::string HashHostName(std::string_view host, std::string_view salt) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char*>(host.data()), host.size(), digest,
             &length) == nullptr) {
        return {};
    }
    return std::string(kHashMagic) + EncodeBase64(salt) + "|" +
           EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool HostFieldApplies(std::string_view field, std::string_view lowerCaseHost) {
    if (field.starts_with('|')) return HashedNameMatches(field, lowerCaseHost);
    return MatchPatternList(lowerCaseHost, field) == 1;
}

KnownHosts::KnownHosts(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end < text.size() ? end + 1 : end);
        if (line.ends_with('\r')) line.remove_suffix(1);

        line = SkipBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        const std::optional<MarkedLine> marked = TakeMarker(line);
        // A certificate authority's key vouches for no host key of its own.
        if (!marked || marked->marker == MarkedLine::Marker::CertAuthority) continue;

        std::string_view rest = marked->rest;
        const std::string_view hosts = TakeField(rest);
        rest = SkipBlanks(rest);
        const std::string_view type = TakeField(rest);
        rest = SkipBlanks(rest);
        const std::string_view encoded = TakeField(rest);
        if (hosts.empty() || type.empty() || encoded.empty()) continue;
        std::optional<std::string> blob = DecodeBase64(encoded);
        if (!blob || KeyTypeOfBlob(*blob) != type) continue;

        entries_.push_back({marked->marker == MarkedLine::Marker::Revoked, std::string(hosts),
                            PublicKey{std::string(type), std::move(*blob)}});
    }
}

HostKeys KnownHosts::Lookup(std::string_view host) const {
    const std::string name = AsciiLower(host);
    HostKeys found;
    for (const Entry& entry : entries_) {
        if (!HostFieldApplies(entry.hosts, name)) continue;
        (entry.revoked ? found.revoked : found.keys).push_back(entry.key);
    }
    return found;
}

std::string KnownHostName(std::string_view host, std::uint16_t port) {
    std::string name(host);
    if (port == 22) return name;
    // Appended in place: "[" + a temporary string draws a false -Wrestrict
    // from GCC 12 at -O3.
    name.insert(0, 1, '[');
    name += "]:";
    name += std::to_string(port);
    return name;
}

ServerKeys KnownHosts::LookupServer(std::string_view host, std::uint16_t port) const {
    ServerKeys found{Lookup(KnownHostName(host, port)), {}};
    if (port != 22) found.bareHostKeys = Lookup(host);
    return found;
}

HostKeyVerdict ServerKeys::Check(const PublicKey& serverKey) const {
    const HostKeyVerdict verdict = keys.Check(serverKey);
    // A bare host's line does not vouch against a key (ssh then says that no
    // key is known), so only its match counts.
    if (verdict == HostKeyVerdict::NothingHeld &&
        bareHostKeys.Check(serverKey) == HostKeyVerdict::Matches) {
        return HostKeyVerdict::Matches;
    }
    return verdict;
}

const HostKeys& ServerKeys::KeysToAskFor() const { return keys.keys.empty() ? bareHostKeys : keys; }

HostKeyVerdict HostKeys::Check(const PublicKey& serverKey) const {
    // A revoked key stays refused whatever else the file says of it.
    if (std::find(revoked.begin(), revoked.end(), serverKey) != revoked.end())
        return HostKeyVerdict::Revoked;
    if (std::find(keys.begin(), keys.end(), serverKey) != keys.end())
        return HostKeyVerdict::Matches;
    if (std::any_of(keys.begin(), keys.end(),
                    [&](const PublicKey& key) { return key.type == serverKey.type; })) {
        return HostKeyVerdict::Differs;
    }
    return keys.empty() ? HostKeyVerdict::NothingHeld : HostKeyVerdict::OtherTypesOnly;
}

std::vector<std::string> HostKeys::KeyTypes() const {
    std::vector<std::string> types;
    for (const PublicKey& key : keys)
        if (std::find(types.begin(), types.end(), key.type) == types.end())
            types.push_back(key.type);
    return types;
}

std::vector<std::string> HostKeys::TypesToAskFor() const {
    std::vector<std::string> types;
    for (const std::string& type : KeyTypes()) {
        const auto first = std::find_if(keys.begin(), keys.end(),
                                        [&](const PublicKey& key) { return key.type == type; });
        if (std::find(revoked.begin(), revoked.end(), *first) == revoked.end())
            types.push_back(type);
    }
    return types;
}

}  // namespace QuillopTool::ssh
