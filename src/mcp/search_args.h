#pragma once
// The named arguments search_archive and list_recent share with the
// command line's options (from, to, after, before, has_attachment,
// attachment, kind, sort, limit, offset), read from a tool call and
// described for tools/list. A bad value is the caller's mistake: the error
// says which argument to change and how.
#include "archive/search.h"

#include <QJsonObject>

namespace papyra {

// Throws InvalidParams (mcp/tools.h) for a value of the wrong type or form.
SearchOptions search_options_arg(const QJsonObject& args, int default_limit, int max_limit);

// The properties of those arguments, limit's default and maximum given.
QJsonObject search_option_properties(int default_limit, int max_limit, bool with_sort);

}  // namespace papyra
