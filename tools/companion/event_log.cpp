/*
 * Turns events, undecodable messages and job steps into one-line JSON objects and appends such
 * lines to a log file. The JSON is put together by hand: variable text goes through jsonString,
 * which adds the quotes and escapes, and descriptor values through describeValue, which returns a
 * complete JSON value. Nothing is kept between calls: the time comes in as an argument, and the
 * log's path is worked out and the file opened anew for each line.
 */
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace companion {

using namespace platform;

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 (overlong forms,
// surrogates and values above U+10FFFF are not valid).
std::size_t utf8SequenceLength(const std::string& s, std::size_t i) {
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only begin overlong two-byte forms, so leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 to E0 9F would spell values below U+0800, which fit in two bytes; ED A0 and up
        // would spell the surrogates from U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 begins U+10000, the first value that needs four bytes; F4 8F ends at U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid; this test also keeps the reads below
    // inside the string.
    if (i + length > s.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// Text as a JSON string. Valid UTF-8 is kept; any other byte is written as
// the code point of the same value, so every line stays valid JSON.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (const std::size_t n = utf8SequenceLength(s, i)) {
                out.append(s, i, n);
                i += n;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x80) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

// Leaves `out` untouched unless the data is exactly as long as T. The bytes are taken in host
// order, and memcpy spares them any alignment need.
template <class T>
bool read(const AEDesc& d, T* out) {
    if (d.data.size() != sizeof(T)) return false;
    std::memcpy(out, d.data.data(), sizeof(T));
    return true;
}

// UTC, with the milliseconds cut rather than rounded: 1.5 gives 1970-01-01T00:00:01.500Z.
std::string isoTime(double unixTime) {
    const auto seconds = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[64];
    const int millis = static_cast<int>((unixTime - static_cast<double>(seconds)) * 1000.0);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

}  // namespace

// An empty or relative XDG_STATE_HOME is passed over in favour of HOME; /tmp serves only when HOME
// is unset too.
std::string eventLogPath() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"))
        base = std::filesystem::path(home) / ".local/state";
    else
        base = "/tmp";
    return (base / "vantle" / "companion-events.jsonl").string();
}

// The result goes into the line as it is: a bare number or an already quoted string, so callers
// must not quote it again. A number type whose data has the wrong length falls through to hex: a
// typeSInt16 holding 01 02 ff gives "0102ff".
std::string describeValue(const AEDesc& d) {
    std::int16_t s16 = 0;
    std::int32_t s32 = 0;
    std::uint32_t u32 = 0;
    if (d.descriptorType == typeSInt16 && read(d, &s16)) return std::to_string(s16);
    if (d.descriptorType == typeSInt32 && read(d, &s32)) return std::to_string(s32);
    if (d.descriptorType == typeUInt32 && read(d, &u32)) return std::to_string(u32);
    if (d.descriptorType == typeUTF8Text || d.descriptorType == typeAppParameters)
        return jsonString(std::string(d.data.begin(), d.data.end()));
    std::string hex = "\"";
    for (auto b : d.data) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex + "\"";
}

std::string eventToJson(const AppleEvent& event, const std::string& direction, double unixTime,
                        std::optional<std::int32_t> status) {
    std::string out = "{\"time\":" + jsonString(isoTime(unixTime)) + ",\"direction\":" + jsonString(direction);
    if (status) out += ",\"status\":" + std::to_string(*status);
    // Without an event header the class and id are left out, but "params" is still written.
    if (event.event) {
        out += ",\"class\":" + jsonString(fourCCString(event.event->eventClass));
        out += ",\"id\":" + jsonString(fourCCString(event.event->eventID));
    }
    out += ",\"params\":[";
    bool first = true;
    for (const auto& [keyword, desc] : event.items) {
        if (!first) out += ",";
        first = false;
        out += "{\"key\":" + jsonString(fourCCString(keyword)) +
               ",\"type\":" + jsonString(fourCCString(desc.descriptorType)) + ",\"value\":" + describeValue(desc) + "}";
    }
    return out + "]}";
}

std::string undecodableToJson(const std::vector<std::uint8_t>& bytes, double unixTime) {
    // The start of the message is enough to tell what came.
    constexpr std::size_t kShownBytes = 256;
    // The type stays at its default, which must be none that describeValue shows as a number or
    // text, for the bytes to come out as hex. A 1000-byte message gives length 1000 and 512 hex
    // digits.
    AEDesc shown;
    shown.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kShownBytes)));
    return "{\"time\":" + jsonString(isoTime(unixTime)) + ",\"direction\":\"received\",\"undecodable\":true" +
           ",\"length\":" + std::to_string(bytes.size()) + ",\"bytes\":" + describeValue(shown) + "}";
}

// The empty "params" gives job lines the same array that event lines have, so a reader can go
// through it without a special case.
std::string jobToJson(std::int32_t job, const std::string& stage, const std::string& path, const std::string& message,
                      double unixTime) {
    return "{\"time\":" + jsonString(isoTime(unixTime)) + ",\"direction\":\"job\",\"job\":" + std::to_string(job) +
           ",\"stage\":" + jsonString(stage) + ",\"path\":" + jsonString(path) + ",\"message\":" + jsonString(message) +
           ",\"params\":[]}";
}

void appendToEventLog(const std::string& line) {
    const std::string path = eventLogPath();
    std::error_code ec;
    // With an error code this does not throw on failure; if the folder is missing, the open below
    // fails and the line is dropped without a report.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // One write per line in append mode, so lines from two processes never interleave.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Joined first, so that the line and its newline go out in the same write.
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

}  // namespace companion
