/*
 * Turns a Config record into the ConnectionSettings shared by both connections. Password, account
 * and server are checked in that order, the port passes through unchecked, the two waits are fixed
 * constants, and host keys are checked against the user's known_hosts.
 */
#include "connection_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "config.h"
#include "text.h"

namespace QuillopTool {

namespace {

// The text is UTF-8 already, so its bytes are the password's bytes.
std::string Utf8BytesOf(const std::optional<std::string>& text, std::string_view what) {
    if (!text) throw std::invalid_argument(std::string(what) + " is missing");
    return *text;
}

}  // namespace

ConnectionSettings BuildConnectionSettings(const Config& config) {
    ConnectionSettings settings;
    settings.PasswordBytes = Utf8BytesOf(config.Password, "Password");
    if (IsBlank(config.Account)) {
        throw std::invalid_argument("Account must not be missing, empty or white space only");
    }
    settings.UserName = *config.Account;
    // An empty or blank host is left for the connect to refuse.
    if (!config.Server) throw std::invalid_argument("Server is missing");
    settings.Host = *config.Server;
    settings.Port = config.Port;
    settings.Timeout = Program::ConnectTimeout;
    settings.LoginTimeout = Program::LoginAnswerTimeout;
    settings.KnownHostsPath = UserKnownHostsPath();
    return settings;
}

std::string UserKnownHostsPath() {
    std::string home;
    // An empty HOME counts as unset, so the account database decides.
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
        home = value;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
        home = entry->pw_dir;
    }
    // With HOME unset or empty and no account entry, home stays empty and the path becomes
    // "/.ssh/known_hosts".
    return home + "/.ssh/known_hosts";
}

}  // namespace QuillopTool
