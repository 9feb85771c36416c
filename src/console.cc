#include "console.h"

#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "posix_file.h"
#include "text.h"

// terminfo's header defines a macro for every capability name, so it comes
// last and only this file sees it.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace QuillopTool {

namespace {

// White, red, green, magenta, yellow as a terminal with 16 colours numbers
// them; a terminal with 8 takes the same numbers modulo 8.
constexpr std::array<int, kConsoleColorCount> kColorNumbers{15, 9, 10, 13, 11};

// A reader that went away takes the rest of the text with it; the run goes on
// (SIGPIPE is ignored) and the log keeps every line.
void WriteToStandardOutput(std::string_view bytes) {
    try {
        posix::WriteAll(STDOUT_FILENO, bytes, "Cannot write to standard output");
    } catch (const std::system_error& failure) {
        if (failure.code() != std::errc::broken_pipe) throw;
    }
}

const ConsoleEncoder& StandardOutputEncoder() {
    static const ConsoleEncoder encoder(
        LocaleCharset(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
    return encoder;
}

const std::optional<ColorSequences>& StandardOutputColors() {
    static const std::optional<ColorSequences> colors = []() -> std::optional<ColorSequences> {
        if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
        if (std::getenv("NO_COLOR") != nullptr) return std::nullopt;
        const char* terminalType = std::getenv("TERM");
        if (terminalType == nullptr) return std::nullopt;
        return LoadColorSequences(terminalType);
    }();
    return colors;
}

// The description that setupterm loaded, freed again once its strings are
// copied, so that nothing of terminfo outlives the decision.
class TerminalDescription {
public:
    explicit TerminalDescription(const std::string& terminalType) {
        int error = 0;
        // With an error out-parameter setupterm neither prints nor exits.
        loaded_ = ::setupterm(terminalType.c_str(), STDOUT_FILENO, &error) == OK && error == 1;
    }
    ~TerminalDescription() {
        if (loaded_) ::del_curterm(cur_term);
    }
    TerminalDescription(const TerminalDescription&) = delete;
    TerminalDescription& operator=(const TerminalDescription&) = delete;

    bool Loaded() const { return loaded_; }
    bool Flag(const char* name) const { return ::tigetflag(name) == 1; }
    int Number(const char* name) const { return ::tigetnum(name); }
    // Absent and cancelled capabilities alike give nullopt.
    std::optional<std::string> String(const char* name) const {
        const char* value = ::tigetstr(name);
        if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
        return std::string(value);
    }
    std::optional<std::string> Apply(const std::string& capability, int parameter) const {
        const char* value = ::tiparm(capability.c_str(), parameter);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

private:
    bool loaded_ = false;
};

}  // namespace

void Console::Write(std::string_view text) {
    const ConsoleEncoder& encoder = StandardOutputEncoder();
    if (encoder.PassesThrough()) {
        WriteToStandardOutput(text);
    } else {
        WriteToStandardOutput(encoder.Encode(text));
    }
}

void Console::SetForegroundColor(ConsoleColor color) {
    const auto& colors = StandardOutputColors();
    if (colors) WriteToStandardOutput(colors->set[static_cast<std::size_t>(color)]);
}

void Console::ResetColor() {
    const auto& colors = StandardOutputColors();
    if (colors) WriteToStandardOutput(colors->reset);
}

std::string LocaleCharset(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value == nullptr || IsBlank(value)) continue;
        // language[_territory][.charset][@modifier]
        std::string_view locale = value;
        locale = locale.substr(0, locale.find('@'));
        std::size_t dot = locale.find('.');
        if (dot == std::string_view::npos) return {};
        return std::string(locale.substr(dot + 1));
    }
    return {};
}

ConsoleEncoder::ConsoleEncoder(std::string_view charset) {
    if (charset.empty()) return;
    std::string name(charset);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) return;
    if (ucnv_getType(converter) == UCNV_UTF8 || ucnv_getMinCharSize(converter) != 1) {
        ucnv_close(converter);
        return;
    }
    // ICU's own substitute is often the control character SUB, which most
    // terminals do not show at all: a character would vanish silently.
    status = U_ZERO_ERROR;
    static const UChar kQuestionMark[] = {u'?'};
    ucnv_setSubstString(converter, kQuestionMark, 1, &status);
    if (U_FAILURE(status)) {
        ucnv_close(converter);
        throw std::runtime_error(std::string("Cannot set the console's substitute character: ") +
                                 u_errorName(status));
    }
    status = U_ZERO_ERROR;
    utf8_ = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) {
        ucnv_close(converter);
        throw std::runtime_error(std::string("Cannot open ICU's UTF-8 converter: ") +
                                 u_errorName(status));
    }
    converter_ = converter;
}

ConsoleEncoder::~ConsoleEncoder() {
    if (converter_ != nullptr) ucnv_close(converter_);
    if (utf8_ != nullptr) ucnv_close(utf8_);
}

std::string ConsoleEncoder::Encode(std::string_view utf8) const {
    if (converter_ == nullptr) return std::string(utf8);
    std::string encoded;
    if (utf8.empty()) return encoded;
    char buffer[4096];
    UChar pivot[1024];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* source = utf8.data();
    const char* sourceLimit = utf8.data() + utf8.size();
    bool reset = true;
    for (;;) {
        char* target = buffer;
        UErrorCode status = U_ZERO_ERROR;
        // Both converters start afresh for every text and end it completely,
        // so a stateful character set returns to its initial state each line.
        ucnv_convertEx(converter_, utf8_, &target, buffer + sizeof buffer, &source, sourceLimit,
                       pivot, &pivotSource, &pivotTarget, pivot + std::size(pivot), reset, true,
                       &status);
        reset = false;
        encoded.append(buffer, static_cast<std::size_t>(target - buffer));
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("Cannot encode console text: ") +
                                     u_errorName(status));
        }
        return encoded;
    }
}

std::optional<ColorSequences> LoadColorSequences(const std::string& terminalType) {
    if (terminalType.empty()) return std::nullopt;
    TerminalDescription description(terminalType);
    if (!description.Loaded()) return std::nullopt;

    ColorSequences sequences;
    std::optional<std::string> restore = description.String("op");
    if (!restore) restore = description.String("oc");
    sequences.reset = restore.value_or("");

    int colorCount = description.Number("colors");
    std::optional<std::string> setForeground = description.String("setaf");
    if (colorCount < 8 || !setForeground) return sequences;
    // A direct-colour description (RGB) reads set_a_foreground's parameter as
    // an RGB value above 7, where 15 would be a near-black blue; only 0 to 7
    // still name palette colours there.
    bool sixteen = colorCount >= 16 && !description.Flag("RGB");
    for (std::size_t i = 0; i < kConsoleColorCount; ++i) {
        int number = sixteen ? kColorNumbers[i] : kColorNumbers[i] % 8;
        std::optional<std::string> set = description.Apply(*setForeground, number);
        if (set) sequences.set[i] = sequences.reset + *set;
    }
    return sequences;
}

}  // namespace QuillopTool
