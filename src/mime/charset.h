#pragma once
// Bytes in a named character set to text. Mail mislabels its text often; the
// rules of decode_charset (header values, Outlook's code pages) never replace
// valid UTF-8 by U+FFFD:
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

// Whether a label names a charset the decoders know (US-ASCII, UTF-8 included).
bool is_known_charset(const QByteArray& label);

// "us-ascii" and its aliases, in lower case.
bool is_ascii_label(const QByteArray& lower_label);

// The text of a text part (a body, a text attachment). Valid UTF-8 first;
// then the declared charset when it decodes the bytes without a fault.
// Bytes that no label names, that US-ASCII names, that an unknown label
// names, or that the declared charset cannot decode go to the detector:
// UTF-8 with a few faults (U+FFFD for each), an East Asian charset whose
// common characters explain the bytes (Shift_JIS, EUC-JP, GBK, Big5,
// EUC-KR), and Windows-1252 last. A declared charset that fails is replaced
// by Windows-1252 only when the bytes read as Western text there; otherwise
// it stays, with U+FFFD for what it cannot read. Header values keep
// decode_charset's rules.
QString decode_text_part(const QByteArray& bytes, const QByteArray& label);

// The detector alone, for bytes without a usable label.
QString decode_detected(const QByteArray& bytes);

// UTF-8 with U+FFFD in place of every invalid sequence.
QString decode_utf8_lossy(const QByteArray& bytes);

}  // namespace papyra
