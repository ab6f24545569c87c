/*
 * Keeps a per-thread chain of recordings and notes in them which files were looked at or read. A
 * recording joins the chain when constructed and leaves it when destroyed; the two note functions
 * hand their entry to the innermost one, which passes it outwards. FileInput::unchanged later asks
 * the disk the same question again.
 */
#include "platform/foundation/files/file_inputs.h"

#include <sys/stat.h>

#include <functional>
#include <string_view>

#include "platform/foundation/files/regular_file.h"

namespace platform {

namespace {

thread_local FileInputRecording* tRecording = nullptr;

// Far beyond any settings or information file; a larger one reads as unreadable.
constexpr std::size_t kLargestComparedFile = 64u << 20;

// A failed read gives no hash, while an empty file has one, so unreadable and empty stay distinct.
std::optional<std::size_t> hashOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return std::nullopt;
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

bool FileInput::unchanged() const {
    if (read) return hashOf(readRegularFile(path, kLargestComparedFile)) == contents;
    struct stat info {};
    const bool there = ::stat(path.c_str(), &info) == 0;
    // A path that is missing both times counts as unchanged; a file replaced by a folder does not.
    return there == exists && (!there || S_ISDIR(info.st_mode) == isDirectory);
}

FileInputRecording::FileInputRecording() : outer_(tRecording) {
    tRecording = this;
}

// Recordings must end in reverse order of their start, on the same thread, or the chain would
// point at a destroyed one.
FileInputRecording::~FileInputRecording() {
    tRecording = outer_;
}

void FileInputRecording::note(FileInput input) {
    for (FileInputRecording* r = this; r; r = r->outer_) {
        bool known = false;
        for (FileInput& seen : r->inputs_) {
            if (seen.path != input.path) continue;
            known = true;
            // The first read is what the work used; a look never replaces it.
            if (input.read && !seen.read) seen = input;
            break;
        }
        if (!known) r->inputs_.push_back(input);
    }
}

void noteFileLookedAt(const std::string& hostFile, bool exists, bool isDirectory) {
    if (tRecording) tRecording->note({hostFile, false, exists, isDirectory, std::nullopt});
}

void noteFileRead(const std::string& hostFile, const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (tRecording) tRecording->note({hostFile, true, bytes.has_value(), false, hashOf(bytes)});
}

}  // namespace platform
