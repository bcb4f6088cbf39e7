#pragma once
// Bytes in a named character set to text. Mail mislabels its text often; the
// rules here never replace valid UTF-8 by U+FFFD:
// - no label, or US-ASCII: UTF-8 when the bytes are valid UTF-8 (identical for
//   ASCII), otherwise ASCII with U+FFFD for every byte above 0x7F;
// - a known label: UTF-8 when the bytes are valid UTF-8 holding multi-byte
//   sequences (mislabelled), otherwise that character set, U+FFFD for what
//   does not decode;
// - an unknown label: UTF-8 when valid, otherwise Windows-1252.
#include <QByteArray>
#include <QString>

namespace papyra {

QString decode_charset(const QByteArray& bytes, const QByteArray& label);

bool is_valid_utf8(const QByteArray& bytes);

// UTF-8 with U+FFFD in place of every invalid sequence.
QString decode_utf8_lossy(const QByteArray& bytes);

}  // namespace papyra
