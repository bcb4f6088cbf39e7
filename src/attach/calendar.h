#pragma once
// An iCalendar file read for a person: what the sender asks (invitation,
// update, cancellation, reply), then each event's summary, start and end with
// their time zone, location, organizer, attendees with role and answer,
// simple recurrence in words, and description. Never the raw lines.
#include "attach/budget.h"

#include <QString>
#include <QStringList>

namespace papyra::attach {

constexpr int kCalendarMaxLines = 100000;  // unfolded content lines read
constexpr int kCalendarMaxEvents = 200;
constexpr int kCalendarMaxAttendees = 500;  // per event
constexpr int kCalendarMaxValue = 20000;    // characters of one value

struct Calendar {
    QString markdown;  // empty when the text holds no event
    int events = 0;
    QStringList uids;
};

// Each line read is a token taken from `budget` when one is given; the
// reading stops where it is spent.
Calendar read_calendar(const QString& text, ReadBudget* budget = nullptr);

}  // namespace papyra::attach
