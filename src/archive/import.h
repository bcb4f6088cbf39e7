#pragma once
// `papyra import`: every message of an mbox file, a Maildir (new/ and cur/,
// never tmp/) or a folder of .eml/.msg files converted on the conversion
// engine and filed, with its document, into the archive's month folder of
// its own Date. The source is only read. A message the index already holds
// (the same bytes, or the same Message-ID with the same text) is not filed
// again, so a run stopped part-way and started again goes on where it
// stopped, and a second run files nothing twice.
#include <QString>
#include <QStringList>

#include <functional>

namespace papyra {

struct ImportSummary {
    int converted = 0;
    int already_present = 0;  // filed by an earlier run, or converted before
    int failed = 0;
    QStringList failures;  // "<message>: <reason>"
};

// Called now and then with the messages dealt with and the number in all.
using ImportProgress = std::function<void(int done, int total)>;

// Throws Error when the source is neither a file nor a folder, or cannot be read.
ImportSummary import_mail(const QString& source, const ImportProgress& progress = {});

}  // namespace papyra
