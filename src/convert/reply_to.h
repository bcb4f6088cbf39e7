#pragma once
// Who wrote a message that a mailing list sent in its own name. Lists that
// guard their senders' domains rewrite From as "Tom Lee via Users
// <users@lists.example.org>" and keep the writer in Reply-To; the header block
// then names the writer too, so that a reader knows who said it.
#include "mime/message.h"

#include <QString>

namespace papyra {

// The Reply-To value to show: From is such a rewrite, and Reply-To names one
// address other than the list's. Empty otherwise.
QString person_behind_list(const MessageFields& fields);

}  // namespace papyra
