/*
 * Decides which SANE options count as scanner buttons and turns a press into a number.
 * judgeOption() looks only at an option's descriptor and gives a reason when it refuses one;
 * pressedButton() takes a value read from an option and returns 0 for no press, or else a number
 * mostly from buttonNumber(). That function tries the fixed table, then a number within the name,
 * then a hash, so a given name yields the same number each time.
 */
#include "button_options.h"

#include <array>
#include <charconv>
#include <string>

namespace sane_source {

namespace {

struct NamedButton {
    std::string_view name;
    std::uint32_t number;
};

// The documented table (README.md): these numbers never change.
constexpr std::array kNamedButtons{
    NamedButton{"scan", 1},   NamedButton{"copy", 2},   NamedButton{"email", 3},   NamedButton{"fax", 4},
    NamedButton{"pdf", 5},    NamedButton{"file", 6},   NamedButton{"ocr", 7},     NamedButton{"extra", 8},
    NamedButton{"start", 9},  NamedButton{"stop", 10},  NamedButton{"cancel", 11}, NamedButton{"newfile", 12},
    NamedButton{"power", 13}, NamedButton{"print", 14}, NamedButton{"pdf1", 21},   NamedButton{"pdf2", 22},
    NamedButton{"pdf3", 23},  NamedButton{"pdf4", 24},
};

// Sensors that share the buttons' group; any name containing one of these.
constexpr std::array<std::string_view, 12> kSensorWords{"page-loaded", "cover-open", "double-feed", "counter",
                                                        "paper",       "loaded",     "open",        "jam",
                                                        "lamp",        "hopper",     "temperature", "card"};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "button-3", "button 3", "button3" -> 3; -1 when it is not numbered.
int buttonIndex(std::string_view name) {
    if (!startsWith(name, "button")) return -1;
    // Drops "button" and at most one separator, so "button--3" leaves "-3" and is refused as
    // negative.
    name.remove_prefix(6);
    if (!name.empty() && (name.front() == '-' || name.front() == ' ' || name.front() == '_')) name.remove_prefix(1);
    int n = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
    // The whole rest must be digits: "button-3x" stops early and an empty rest does not parse. The
    // limit of 899 keeps buttonNumber()'s 100 + index within three digits, 999 at most.
    if (error != std::errc() || end != name.data() + name.size() || n < 0 || n > 899) return -1;
    return n;
}

std::uint32_t namedNumber(std::string_view name) {
    for (const NamedButton& b : kNamedButtons)
        if (b.name == name) return b.number;
    // Zero can mean "not found" because no entry in the table has that number.
    return 0;
}

// Matches anywhere in the name, so "paper" also covers "paper-empty".
bool isSensorName(std::string_view name) {
    for (std::string_view word : kSensorWords)
        if (name.find(word) != std::string_view::npos) return true;
    return false;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ignores ASCII case in the text only, so `word` must be given in lower case. It matches inside
// longer words too: "Buttons" contains "button".
bool containsWord(const char* text, std::string_view word) {
    if (!text) return false;
    const std::string_view haystack = text;
    // The bound keeps at + i inside the text; a text shorter than the word is never searched.
    for (std::size_t at = 0; at + word.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && lower(haystack[at + i]) == word[i]) ++i;
        if (i == word.size()) return true;
    }
    return false;
}

// A "function" int is a press where the backend says it is one; the same
// name also stands for a selector the scanner shows on its display.
bool describedAsButton(const SANE_Option_Descriptor& d) {
    for (const char* text : {d.title, d.desc})
        if (containsWord(text, "button") || containsWord(text, "function key")) return true;
    return false;
}

}  // namespace

std::uint32_t buttonNumber(std::string_view name) {
    // The order sets the number: "scan" gives 1, "button-3" gives 103, and "button-scan", which
    // has no index, is looked up as "scan" and gives 1 as well.
    if (const std::uint32_t n = namedNumber(name)) return n;
    if (const int index = buttonIndex(name); index >= 0) return 100 + static_cast<std::uint32_t>(index);
    if (startsWith(name, "button-"))
        if (const std::uint32_t n = namedNumber(name.substr(7))) return n;
    // FNV-1a: the same name gives the same number in every run and release.
    std::uint32_t hash = 2166136261u;
    // The cast keeps bytes from 0x80 up the same whether char is signed or not; the multiplication
    // wraps at 32 bits, as FNV-1a expects.
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // The remainder is 0 to 8999, so hashed numbers run from 1000 to 9999, above the named and
    // indexed ones.
    return 1000 + hash % 9000;
}

bool isFunctionOption(const SANE_Option_Descriptor& d) {
    return d.name && std::string_view(d.name) == "function";
}

// The checks on type, access and size come first, so naming an option in `extra` does not get it
// past them; it only overrides the judgement by name further down.
OptionVerdict judgeOption(const SANE_Option_Descriptor& d, std::span<const std::string> extra) {
    if (!d.name || !d.name[0]) return {false, "has no name"};
    const std::string_view name = d.name;
    if (d.type == SANE_TYPE_GROUP || d.type == SANE_TYPE_BUTTON) return {false, "holds no value"};
    if (d.type != SANE_TYPE_BOOL && d.type != SANE_TYPE_INT && d.type != SANE_TYPE_STRING)
        return {false, "not a button type (bool, int or string)"};
    if (!(d.cap & SANE_CAP_SOFT_DETECT)) return {false, "cannot be read"};
    if (d.cap & SANE_CAP_SOFT_SELECT) return {false, "a setting, not a button"};
    if (d.cap & SANE_CAP_INACTIVE) return {false, "inactive"};
    // A string needs room for a character and its terminator. A bool or int must be exactly one
    // SANE_Word, which rules out arrays.
    if (d.type == SANE_TYPE_STRING ? (d.size < 2 || d.size > kMaxStringSize)
                                   : d.size != static_cast<SANE_Int>(sizeof(SANE_Word)))
        return {false, "absurd size"};
    if (name == "button-pressed")
        return d.type == SANE_TYPE_STRING ? OptionVerdict{true, ""} : OptionVerdict{false, "not a string"};
    if (d.type == SANE_TYPE_STRING) return {false, "a string that does not name the pressed button"};
    // Comes before the "function" and sensor rules, so a name listed here is accepted where they
    // would refuse it.
    for (const std::string& named : extra)
        if (named == name) return {true, ""};
    if (name == "function") {
        if (d.type != SANE_TYPE_INT) return {false, "not an int"};
        if (!describedAsButton(d))
            return {false,
                    "not described as a button or function key (a selector on the display); "
                    "extra-buttons in the settings counts it"};
        return {true, ""};
    }
    // Comes before the "button" prefix test, so a name such as "button-cover-open" is refused as a
    // sensor.
    if (isSensorName(name)) return {false, "a sensor, not a button"};
    if (namedNumber(name) || startsWith(name, "button")) return {true, ""};
    // Sensors share the group and the shape (power-save, need-calibration,
    // top-edge, doc-in-adf): a name not known as a button is never read as one.
    return {false, "not known as a button (a sensor?); extra-buttons in the settings counts it"};
}

std::uint32_t pressedButton(const SANE_Option_Descriptor& d, SANE_Word word, std::string_view text) {
    const std::string_view name = d.name ? d.name : "";
    if (d.type == SANE_TYPE_STRING) {
        if (text.empty() || text == "none") return 0;
        // The text names the button, so the number comes from the value and not from the option's
        // own name.
        return buttonNumber(text);
    }
    if (word == 0) return 0;
    // The value tells which function it is: 5 gives 205. Values outside 1 to 99 still count as a
    // press and give plain 200.
    if (name == "function") return 200 + static_cast<std::uint32_t>(word > 0 && word < 100 ? word : 0);
    return buttonNumber(name);
}

}  // namespace sane_source
