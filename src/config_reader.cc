#include "config_reader.h"

#include <fcntl.h>

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json_stand_ins.h"
#include "posix_file.h"
#include "text.h"

namespace QuillopTool {

namespace {

using Json = nlohmann::json;

constexpr std::array<Metadata::Property, 10> kProperties{{
    {"Server", Metadata::ValueKind::Text, &Config::Server},
    {"Port", Metadata::ValueKind::UInt16, nullptr, &Config::Port},
    {"Account", Metadata::ValueKind::Text, &Config::Account},
    {"Password", Metadata::ValueKind::Text, &Config::Password},
    {"SolutionFolder", Metadata::ValueKind::Text, &Config::SolutionFolder},
    {"RemoteFolder", Metadata::ValueKind::Text, &Config::RemoteFolder},
    {"ProjectFile", Metadata::ValueKind::Text, &Config::ProjectFile},
    {"DownloadFolder", Metadata::ValueKind::Text, &Config::DownloadFolder},
    {"FileName", Metadata::ValueKind::Text, &Config::FileName},
    {"Publish", Metadata::ValueKind::Text, &Config::Publish},
}};

constexpr Metadata::ReadOptions kReadOptions{.maxDepth = 64, .allowComments = false};

// Line and column (both from 1, the column in characters) of a byte offset,
// so that a fault can be found in the file without quoting it.
std::string PositionOf(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // The column is that of the character holding the offset.
    std::size_t column = 1;
    for (std::size_t pos = lineStart; pos < text.size(); ++column) {
        std::size_t next = pos;
        NextCodePoint(text, next);
        if (next > offset) break;
        pos = next;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own message ends with the raw text it last read, which may be
// the password. Only its fixed leading words are looked at, and they are put
// into our own words; nothing of the library's text is passed on.
std::string SyntaxFaultOf(const std::string& parserMessage) {
    std::string_view message = parserMessage;
    if (auto dash = message.find(" - "); dash != std::string_view::npos) {
        message.remove_prefix(dash + 3);
    }
    if (auto lastRead = message.find("; last read:"); lastRead != std::string_view::npos) {
        message = message.substr(0, lastRead);
    }
    auto startsWith = [&](std::string_view prefix) { return message.starts_with(prefix); };

    struct Fault {
        std::string_view prefix;
        std::string_view wording;
    };
    static constexpr Fault kLexerFaults[] = {
        {"invalid string: control character", "control character in a string"},
        {"invalid string: missing closing quote", "string without its closing quote"},
        {"invalid string: '\\u' must be followed", "\\u escape without four hex digits"},
        {"invalid string: surrogate", "\\u escape leaves a surrogate without its partner"},
        {"invalid string: forbidden character after backslash", "unknown escape sequence"},
        {"invalid string", "invalid string"},
        {"invalid comment", "comments are not allowed"},
        {"invalid number", "malformed number"},
        {"invalid literal", "unexpected character or misspelled literal"},
        {"invalid BOM", "unexpected character"},
    };
    for (const auto& fault : kLexerFaults) {
        if (startsWith(fault.prefix)) return std::string(fault.wording);
    }

    static constexpr Fault kTokens[] = {
        {"unexpected end of input", "unexpected end of input"},
        {"unexpected '{'", "unexpected '{'"},
        {"unexpected '}'", "unexpected '}'"},
        {"unexpected '['", "unexpected '['"},
        {"unexpected ']'", "unexpected ']'"},
        {"unexpected ':'", "unexpected ':'"},
        {"unexpected ','", "unexpected ','"},
        {"unexpected string literal", "unexpected string"},
        {"unexpected number literal", "unexpected number"},
        {"unexpected true literal", "unexpected true"},
        {"unexpected false literal", "unexpected false"},
        {"unexpected null literal", "unexpected null"},
    };
    std::string wording = "syntax error";
    for (const auto& token : kTokens) {
        if (startsWith(token.prefix)) {
            wording = token.wording;
            break;
        }
    }
    if (message.find("; expected end of input") != std::string_view::npos) {
        wording += " after the value";
    }
    return wording;
}

// Decides the file rules on the parser's events. Only the top-level object's
// own members are bound; everything deeper is checked for nesting and
// otherwise passed over.
class ConfigSaxHandler final : public nlohmann::json_sax<Json> {
public:
    ConfigSaxHandler(const Metadata& metadata, std::string_view text, const StandIns& standIns)
        : metadata_(metadata),
          text_(text),
          strings_(standIns.strings),
          numbers_(standIns.numbers) {}

    // The stand-in that ended the parse, if one did.
    const StandIn* Taken() const { return taken_; }

    std::optional<Config> TakeRecord() {
        if (isNullDocument_) return std::nullopt;
        if (!record_) throw ConfigFileError("The configuration must be a JSON object");
        return std::move(record_);
    }

    bool null() override {
        if (depth_ == 0) {
            isNullDocument_ = true;
        } else if (const auto* member = TakeMember()) {
            if (member->kind != Metadata::ValueKind::Text) FailValue(*member);
            (*record_).*(member->text) = std::nullopt;
        }
        return true;
    }

    bool boolean(bool) override { return Unbindable(); }
    bool number_integer(number_integer_t) override {
        numbers_.Next();
        return Unbindable();
    }
    bool number_float(number_float_t, const string_t&) override {
        return Admits(numbers_.Next()) && Unbindable();
    }
    bool binary(binary_t&) override { return Unbindable(); }

    bool number_unsigned(number_unsigned_t value) override {
        numbers_.Next();
        if (const auto* member = Member()) {
            if (member->kind != Metadata::ValueKind::UInt16 || value > UINT16_MAX) {
                FailValue(*member);
            }
            (*record_).*(member->number) = static_cast<uint16_t>(value);
        }
        return true;
    }

    bool string(string_t& value) override {
        if (!Admits(strings_.Next())) return false;
        if (const auto* member = Member()) {
            if (member->kind != Metadata::ValueKind::Text) FailValue(*member);
            (*record_).*(member->text) = std::move(value);
        }
        return true;
    }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            record_ = metadata_.CreateRecord();
        } else {
            Unbindable();
        }
        return Enter();
    }

    bool start_array(std::size_t) override {
        Unbindable();
        return Enter();
    }

    bool end_object() override { return Leave(); }
    bool end_array() override { return Leave(); }

    bool key(string_t& name) override {
        // A name with a stand-in in it matches no member.
        strings_.Next();
        if (depth_ == 1) member_ = metadata_.Find(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& failure) override {
        // 406: a number beyond the range of a double; the position lies after it.
        if (failure.id == 406) {
            std::size_t start = position > lastToken.size() ? position - lastToken.size() : 0;
            throw ConfigFileError("Invalid JSON at " + PositionOf(text_, start) +
                                  ": number too large");
        }
        // The position counts the character where the parser stopped: the
        // offending one, or the last one of an unexpected token.
        std::size_t offset = position > 0 ? position - 1 : 0;
        throw ConfigFileError("Invalid JSON at " + PositionOf(text_, offset) + ": " +
                              SyntaxFaultOf(failure.what()));
    }

private:
    // The member whose value this event is, when it is one of the record's;
    // at the top a value other than an object or null is no configuration.
    const Metadata::Property* Member() {
        if (depth_ == 0) throw ConfigFileError("The configuration must be a JSON object");
        return TakeMember();
    }

    const Metadata::Property* TakeMember() {
        if (depth_ != 1) return nullptr;
        const auto* member = member_;
        member_ = nullptr;
        return member;
    }

    // A stand-in passes only in a value that is skipped: a member of
    // another name, or anything below a member's value. Any other ends the
    // parse, which must then see the token as written.
    bool Admits(const StandIn* standIn) {
        const bool skipped = depth_ > 1 || (depth_ == 1 && member_ == nullptr);
        if (standIn && !skipped) taken_ = standIn;
        return taken_ == nullptr;
    }

    // A value that no member of the record can take.
    bool Unbindable() {
        if (const auto* member = Member()) FailValue(*member);
        return true;
    }

    bool Enter() {
        if (++depth_ > metadata_.Options().maxDepth) {
            throw ConfigFileError("Nesting deeper than " +
                                  std::to_string(metadata_.Options().maxDepth) + " levels");
        }
        return true;
    }

    bool Leave() {
        --depth_;
        return true;
    }

    [[noreturn]] static void FailValue(const Metadata::Property& member) {
        if (member.kind == Metadata::ValueKind::UInt16) {
            throw ConfigFileError(std::string(member.name) +
                                  " must be a whole number from 0 to 65535");
        }
        throw ConfigFileError(std::string(member.name) + " must be a string or null");
    }

    const Metadata& metadata_;
    std::string_view text_;
    StandInTracker strings_;
    StandInTracker numbers_;
    std::optional<Config> record_;
    bool isNullDocument_ = false;
    std::size_t depth_ = 0;
    const Metadata::Property* member_ = nullptr;
    const StandIn* taken_ = nullptr;
};

}  // namespace

const Metadata& Metadata::Instance() {
    static const Metadata instance;
    return instance;
}

std::span<const Metadata::Property> Metadata::Properties() const { return kProperties; }

const Metadata::Property* Metadata::Find(std::string_view name) const {
    for (const auto& property : kProperties) {
        if (property.name == name) return &property;
    }
    return nullptr;
}

Config Metadata::CreateRecord() const { return Config{}; }

const Metadata::ReadOptions& Metadata::Options() const { return kReadOptions; }

namespace {

// A parse stops where the record would take a stand-in; with the token put
// back, a parse that tracks no stand-in refuses it where it stands, as
// written. The stand-ins before it stay: the record skipped them already.
std::optional<Config> Parse(std::string& text, const StandIns& standIns) {
    const Metadata& metadata = Metadata::Instance();
    ConfigSaxHandler handler(metadata, text, standIns);
    bool parsed = Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json,
                                  /*strict=*/true, metadata.Options().allowComments);
    if (const StandIn* taken = handler.Taken()) {
        PutBack(text, *taken);
        return Parse(text, {});
    }
    if (!parsed) throw ConfigFileError("Invalid JSON");
    return handler.TakeRecord();
}

}  // namespace

std::optional<Config> ReadConfig(std::string_view bytes) {
    std::string text = DecodeText(bytes);
    // The file's own mark is gone by now; the parser would silently skip a
    // second one, which is no JSON.
    if (text.starts_with("\xEF\xBB\xBF")) {
        throw ConfigFileError("Invalid JSON at line 1, column 1: unexpected byte-order mark");
    }
    const StandIns standIns = PutStandIns(text);
    return Parse(text, standIns);
}

std::string ReadConfigFileBytes(const std::string& path) {
    try {
        posix::FileDescriptor file =
            posix::Open(path, O_RDONLY, "Cannot open the configuration file");
        return posix::ReadAll(file.Get(), "Cannot read the configuration file");
    } catch (const std::system_error& failure) {
        throw ConfigFileError(failure.what());
    }
}

}  // namespace QuillopTool
