// known_hosts text of any bytes: the reading must not fail, and what it says
// of a host must hold together. The input's first line is the host; its
// second is also a host field that is checked against OpenSSH's own
// matcher (match_pattern_list, redone here as ssh writes it, recursion and
// all); the whole input is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssh/known_hosts.h"

namespace {

using namespace QuillopTool::ssh;

// OpenSSH's match_pattern, as written in match.c.
bool SshMatchPattern(const char* s, const char* pattern) {
    for (;;) {
        if (!*pattern) return !*s;
        if (*pattern == '*') {
            while (*pattern == '*') pattern++;
            if (!*pattern) return true;
            if (*pattern != '?' && *pattern != '*') {
                for (; *s; s++)
                    if (*s == *pattern && SshMatchPattern(s + 1, pattern + 1)) return true;
                return false;
            }
            for (; *s; s++)
                if (SshMatchPattern(s, pattern)) return true;
            return false;
        }
        if (!*s) return false;
        if (*pattern != '?' && *pattern != *s) return false;
        s++;
        pattern++;
    }
}

// OpenSSH's match_pattern_list with lower-casing, as written in match.c.
int SshMatchPatternList(const std::string& string, const std::string& pattern) {
    char sub[1024];
    bool gotPositive = false;
    const std::size_t len = pattern.size();
    for (std::size_t i = 0; i < len;) {
        bool negated = false;
        if (pattern[i] == '!') {
            negated = true;
            i++;
        }
        std::size_t subi = 0;
        for (; i < len && subi < sizeof(sub) - 1 && pattern[i] != ','; subi++, i++) {
            const char c = pattern[i];
            sub[subi] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (subi >= sizeof(sub) - 1) return 0;
        if (i < len && pattern[i] == ',') i++;
        sub[subi] = '\0';
        if (SshMatchPattern(string.c_str(), sub)) {
            if (negated) return -1;
            gotPositive = true;
        }
    }
    return gotPositive ? 1 : 0;
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& entry : list)
        if (entry == item) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view host = input.substr(0, input.find('\n'));
    const HostKeys keys = KnownHosts(input).Lookup(host);

    const std::vector<std::string> types = keys.KeyTypes();
    for (const std::string& type : keys.TypesToAskFor())
        if (!Holds(types, type)) std::abort();
    for (const PublicKey& key : keys.keys) {
        if (!Holds(types, key.type) || key.type != KeyTypeOfBlob(key.blob)) std::abort();
        const HostKeyVerdict verdict = keys.Check(key);
        if (verdict != HostKeyVerdict::Matches && verdict != HostKeyVerdict::Revoked) std::abort();
    }
    for (const PublicKey& key : keys.revoked)
        if (keys.Check(key) != HostKeyVerdict::Revoked) std::abort();
    if (keys.keys.empty() && keys.Check({"x", "y"}) != HostKeyVerdict::NothingHeld) std::abort();

    // Patterns against ssh's matcher; NULs end ssh's strings, and its
    // recursion takes too long on long runs of wildcards.
    const std::size_t fieldStart = host.size() + 1;
    if (fieldStart >= input.size()) return 0;
    std::string_view field = input.substr(fieldStart);
    field = field.substr(0, field.find('\n'));
    if (field.empty() || field[0] == '|' || field.size() > 64 || host.size() > 64 ||
        field.find('\0') != field.npos || host.find('\0') != host.npos) {
        return 0;
    }
    std::string lowerHost(host);
    for (char& c : lowerHost)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (HostFieldApplies(field, lowerHost) !=
        (SshMatchPatternList(lowerHost, std::string(field)) == 1)) {
        std::abort();
    }
    return 0;
}
