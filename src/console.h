#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

// Standard output as the user's terminal wants it: text in the character set
// that the locale names, colours from the terminal's terminfo description.
namespace QuillopTool {

enum class ConsoleColor { White, Red, Green, Magenta, Yellow };
inline constexpr std::size_t kConsoleColorCount = 5;

// Process-wide standard output. The character set is chosen at the first
// write and the colour decision at the first colour change; both hold for
// the rest of the process.
class Console {
public:
    Console() = delete;

    // Writes UTF-8 text to standard output in the console's character set,
    // all of it in one write when the system takes it. A reader that has gone
    // away (EPIPE) drops the text silently; any other failure throws
    // std::system_error.
    static void Write(std::string_view text);

    // Both write nothing at all unless stdout is a terminal, NO_COLOR is
    // absent (even empty counts as present) and TERM names a terminfo
    // description.
    static void SetForegroundColor(ConsoleColor color);
    static void ResetColor();
};

// The character set named by the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not blank: the part after its '.', up to an '@'. Empty when that
// variable names none (or no variable is set).
std::string LocaleCharset(const char* lcAll, const char* lcMessages, const char* lang);

// Turns UTF-8 text into one character set through ICU. Unknown character
// sets, and those that are not byte-oriented supersets of ASCII (UTF-16 and
// the like, which no terminal speaks), fall back to UTF-8, which passes the
// bytes through unchanged.
class ConsoleEncoder {
public:
    explicit ConsoleEncoder(std::string_view charset);
    ~ConsoleEncoder();
    ConsoleEncoder(const ConsoleEncoder&) = delete;
    ConsoleEncoder& operator=(const ConsoleEncoder&) = delete;

    bool PassesThrough() const { return converter_ == nullptr; }

    // Characters that the character set cannot hold become '?'; ill-formed
    // UTF-8 counts as U+FFFD first.
    std::string Encode(std::string_view utf8) const;

private:
    UConverter* utf8_ = nullptr;       // reads the text
    UConverter* converter_ = nullptr;  // writes the character set; null: pass through
};

// The colour sequences of one terminal type. A colour whose sequence is empty
// is not set at all; the reset may still restore the default colours.
struct ColorSequences {
    std::array<std::string, kConsoleColorCount> set;
    std::string reset;
};

// Reads the terminfo description of a terminal type; nullopt when the type is
// empty or the database has no description of it. Never prints or exits.
std::optional<ColorSequences> LoadColorSequences(const std::string& terminalType);

}  // namespace QuillopTool
