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

}  // namespace papyra
