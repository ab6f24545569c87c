// The files a piece of work looked at (whether they exist, what they hold),
// noted while a recording runs on the thread, so that its result can be made
// again when one of them no longer answers the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileInput {
    std::string path;   // a path of this machine
    bool read = false;  // its bytes were read; else only whether it is there was asked
    bool exists = false;
    bool isDirectory = false;
    std::optional<std::size_t> contents;  // a hash of the bytes read; none when the read failed

    // What is there now still answers what was noted.
    [[nodiscard]] bool unchanged() const;
};

// Notes every file looked at on this thread while it lives; recordings nest,
// an outer one sees what an inner one saw.
class FileInputRecording {
public:
    FileInputRecording();
    ~FileInputRecording();
    FileInputRecording(const FileInputRecording&) = delete;
    FileInputRecording& operator=(const FileInputRecording&) = delete;

    // One entry a path, in the order first seen; a read outweighs a look.
    [[nodiscard]] const std::vector<FileInput>& inputs() const { return inputs_; }

private:
    friend void noteFileLookedAt(const std::string&, bool, bool);
    friend void noteFileRead(const std::string&, const std::optional<std::vector<std::uint8_t>>&);
    void note(FileInput input);

    FileInputRecording* outer_;
    std::vector<FileInput> inputs_;
};

// Called by the file functions; cheap when nothing records.
void noteFileLookedAt(const std::string& hostFile, bool exists, bool isDirectory);
void noteFileRead(const std::string& hostFile, const std::optional<std::vector<std::uint8_t>>& bytes);

}  // namespace platform
