// Any bytes as an .eml file: conversion may refuse them with an Error, never crash.
#include "convert/message.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        papyra::parse_eml_bytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                QStringLiteral("fuzz.eml"));
    } catch (const std::exception&) {
    }
    return 0;
}
