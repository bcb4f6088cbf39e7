#pragma once
// The one failure type of the system. Its message is what a user reads after
// "Error: " on the counter line or on standard error, so it names the file and
// the reason in plain words.
#include <QString>
#include <stdexcept>

namespace papyra {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
};

// A failure of the file layer that says what kind it is, so that a caller
// which treats one kind differently (a taken name draws a new one, a missing
// file is nothing to file) catches that kind instead of looking at the disk
// again to guess.
class FileError : public Error {
public:
    enum class Kind {
        Taken,         // the name is in use; nothing was replaced
        Missing,       // nothing exists at the path
        NotRegular,    // a folder, a pipe, a device
        SymbolicLink,  // a link, which is never followed
        TooLarge,      // more bytes than the reader takes
        Io,            // the system refused: permissions, a full disk, ...
    };
    FileError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace papyra
