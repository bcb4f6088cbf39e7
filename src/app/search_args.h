#pragma once
// The arguments of `papyra search`: options, then the words of the query.
// "--" ends the options, so a query may begin with "--"; an option's value
// follows it or is joined to it with "=".
#include "archive/search.h"

#include <QString>
#include <QStringList>

namespace papyra {

struct SearchArgs {
    SearchOptions options;
    QString query;  // the words joined by blanks
    bool json = false;
    QString problem;  // what is wrong with the arguments; empty when nothing
};

// args are those after "search".
SearchArgs parse_search_args(const QStringList& args);

extern const char* const SEARCH_USAGE;

}  // namespace papyra
