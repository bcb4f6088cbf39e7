// Any bytes as an .eml file: conversion may refuse them with our Error, and
// must never crash, hang or run away with memory.
#include "base/error.h"
#include "convert/message.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        papyra::parse_eml_bytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                QStringLiteral("fuzz.eml"));
    } catch (const papyra::Error&) {}
    return 0;
}
