/*
 * Gives a test its own directory on disk, made on construction and deleted with its whole tree on
 * destruction; files go in and out as raw bytes.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// A temporary directory for the files of one test, removed with them at the end.
class scratch_dir {
public:
    scratch_dir() {
        // mkdtemp overwrites the six X's in place, so path_ can be taken from this string only
        // after the call.
        std::string pattern
            = (std::filesystem::temp_directory_path() / "atomfile_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() {
        std::filesystem::remove_all(path_);
    }
    // A copy would hold the same path, and whichever object died first would delete the other's
    // files.
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    std::string path(const std::string &name) const {
        return (path_ / name).string();
    }

    std::string write(const std::string &name, const std::string &content) const {
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the caller gets the path.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    // A file that cannot be opened reads as an empty string.
    std::string read(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};
