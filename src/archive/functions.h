#pragma once
// The functions the search statements call, registered on each connection
// that searches:
// - papyra_snippet(emails): like snippet(emails, 5, '>>>', '<<<', '...', 40),
//   but taken from the document's body only, never from its header block
//   (the sender, the date and the subject are shown beside it already). A
//   row that matched in its header lines alone gives the body's start.
// - papyra_person(list, who): names_person (archive/facts.h), 1 or 0.
// - papyra_attachment(names, name): 1 when one of the names (one per line)
//   holds `name`, without regard to case.
#include <QByteArray>

namespace papyra {
namespace sql {
class Connection;
}

void _add_search_functions(sql::Connection& db);

// Where the body of a document's UTF-8 text starts: after a converted
// message's header block, 0 for any other text.
int _body_start_byte(const char* text, int size);

}  // namespace papyra
