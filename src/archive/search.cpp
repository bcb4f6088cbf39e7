#include "archive/search.h"
namespace papyra {
std::vector<SearchRow> search_archive(const QString&, int) { return {}; }
int reindex_archive() { return 0; }
int backfill_outbox() { return 0; }
}
