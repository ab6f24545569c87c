// A fresh folder under the system's temporary folder, removed with the object.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-test-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so pattern then holds the real name; on
        // failure path_ stays empty.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code form reports a failed removal without throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Only joins the names and creates nothing, so a test can also name a missing file.
    [[nodiscard]] std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file, making its folders first; returns its path.
    std::string write(const std::string& relative, const std::string& contents) const {
        const std::filesystem::path file = path_ + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the contents are written out
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }
    std::string makeFolder(const std::string& relative) const {
        const std::string folder = path_ + "/" + relative;
        std::filesystem::create_directories(folder);
        return folder;
    }

private:
    std::string path_;
};

}  // namespace platform::testing
