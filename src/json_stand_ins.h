#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QuillopTool {

// The JSON parser refuses two things that are valid JSON: a string whose \u
// escapes leave a surrogate without its partner, and a number beyond the
// range of a double. A member that the record does not take may hold either,
// so each such token is rewritten in place to a stand-in of the same length
// that the parser takes (positions in messages stay right). Should the
// record take the value, the token is put back and the parser refuses it as
// written.
struct StandIn {
    std::size_t ordinal;   // among the strings (names and values) or the numbers
    std::size_t begin;     // where the token starts in the text
    std::string original;  // the token as written
};

struct StandIns {
    std::vector<StandIn> strings;
    std::vector<StandIn> numbers;
};

// Reads the text by the JSON grammar and puts stand-ins in place of the
// tokens that need one, up to the first token that the grammar does not take
// where it stands, that one included. Ordinals count the strings and the
// numbers in the order of the text, as the parser's events come.
StandIns PutStandIns(std::string& text);

// The token as written, back in place of its stand-in.
void PutBack(std::string& text, const StandIn& standIn);

// Counts the parser's events of one kind (strings or numbers) and says which
// of them stand in for another token.
class StandInTracker {
public:
    explicit StandInTracker(const std::vector<StandIn>& standIns) : standIns_(standIns) {}

    // The stand-in that the next token of this kind is, if it is one.
    const StandIn* Next();

private:
    const std::vector<StandIn>& standIns_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace QuillopTool
