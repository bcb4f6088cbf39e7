// The initiate panel: name and topic, the dice, the four pattern buttons and
// the state file that remembers the last accepted name and topic.
#include "ui/papyra_window.h"

#include "archive/intake_index.h"

#include "patterns/patterns.h"
#include "base/clock.h"
#include "base/text_classes.h"
#include "settings/settings.h"
#include "ui/min_size.h"
#include "ui/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>
#include <iterator>

using namespace papyra;

namespace {

// Short topics a written exchange could start from, for the dice. Each is
// shown as it stands in the topic field and the starter's title.
const char* const MEETING_TOPICS[] = {
    "Q3 budget review",     "Release plan",          "Hiring plan",         "Onboarding checklist",
    "Sprint retrospective", "Roadmap for next year", "Pricing change",      "Office move",
    "Vendor selection",     "Security review",       "Incident follow-up",  "Team offsite",
    "Customer feedback",    "Quarterly goals",       "Launch checklist",    "Support backlog",
    "Conference booth",     "Travel policy",         "New intranet",        "Data retention",
    "Code review rules",    "On-call rota",          "Holiday schedule",    "Supplier contract",
    "Website redesign",     "Training budget",       "Cloud costs",         "Product naming",
    "Partner programme",    "Annual report",         "Workshop agenda",     "Hardware refresh",
    "Newsletter plan",      "Press release",         "Tender response",     "Migration plan",
    "Meeting-free Fridays", "Interview process",     "Accessibility audit", "Backup strategy",
    "Warehouse layout",     "Board presentation",    "Test strategy",       "Feature freeze",
};

struct PatternButton {
    const char* caption;
    const char* pattern;
    const char* tooltip;  // what the format is for, in one line
};
const PatternButton PATTERN_ROWS[2][2] = {
    {{"Tunnel", "tunnel", "A written thread in place of a back-and-forth of e-mails"},
     {"Pulse", "pulse", "A daily written check-in in place of the stand-up meeting"}},
    {{"Forge", "forge", "Ideas written apart, then shown together, in place of a brainstorm"},
     {"Senate", "senate", "Written rounds to a recorded vote, in place of a decision meeting"}},
};

QLabel* caption_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(CAPTION_STYLE);
    return label;
}

QLineEdit* input_field(const QString& accessible_name, const QString& text) {
    auto* field = new QLineEdit(text);
    field->setStyleSheet(_input_style);
    field->setAccessibleName(accessible_name);
    return field;
}

// "Name:" or "Topic:" in a column of at least 42 px, then the field.
QHBoxLayout* labelled_row(const QString& caption, QLineEdit* field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    QLabel* label = caption_label(caption);
    at_least_wide(label, 42);
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field);
    return row;
}

QString capitalised(const QString& pattern_name) {
    return pattern_name.left(1).toUpper() + pattern_name.mid(1);
}

}  // namespace

void PapyraWindow::_build_initiate_panel(QVBoxLayout* layout) {
    layout->addWidget(caption_label(QStringLiteral("Initiate:")));
    _saved = _load_state();
    const SavedState& saved = _saved;

    // A settings name wins over the saved one at every start.
    QString name = CFG.default_name;
    if (name.isEmpty()) name = saved.name.value_or(QString());
    if (name.isEmpty()) name = DEFAULT_NAME;
    _name_input = input_field(QStringLiteral("Name"), name);
    layout->addLayout(labelled_row(QStringLiteral("Name:"), _name_input));

    _topic_input = input_field(QStringLiteral("Topic"), saved.topic.value_or(QString()));
    _topic_input->setPlaceholderText(QStringLiteral("e.g. migration plan"));
    QHBoxLayout* topic_row = labelled_row(QStringLiteral("Topic:"), _topic_input);
    _dice_btn = new QPushButton(QStringLiteral("\u2684"));  // ⚄, drawn large enough to read
    _dice_btn->setStyleSheet(DICE_BUTTON_STYLE);
    at_least_wide(_dice_btn, 28);
    at_least_high(_dice_btn, 28);
    _dice_btn->setToolTip(QStringLiteral("Random topic"));
    // The caption is a die face; a screen reader gets words.
    _dice_btn->setAccessibleName(QStringLiteral("Random topic"));
    topic_row->addWidget(_dice_btn);
    layout->addLayout(topic_row);
    connect(_dice_btn, &QPushButton::clicked, this,
            [this] { _topic_input->setText(_random_topic(_topic_input->text())); });

    for (const auto& row : PATTERN_ROWS) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        for (const PatternButton& b : row) {
            auto* btn = new QPushButton(QString::fromLatin1(b.caption));
            btn->setToolTip(QString::fromLatin1(b.tooltip));
            at_least_high(btn, 28);
            const QString pattern = QString::fromLatin1(b.pattern);
            connect(btn, &QPushButton::clicked, this, [this, pattern] { _initiate_pattern(pattern); });
            buttons->addWidget(btn);
        }
        layout->addLayout(buttons);
    }
}

QString PapyraWindow::_random_topic(const QString& previous) {
    constexpr std::uint32_t count = std::size(MEETING_TOPICS);
    std::uint32_t skip = count;  // none
    for (std::uint32_t i = 0; i < count; ++i)
        if (previous == QLatin1String(MEETING_TOPICS[i])) skip = i;
    // Every other topic equally likely; the one on show never comes again.
    std::uint32_t pick = random_below(skip < count ? count - 1 : count);
    if (skip < count && pick >= skip) ++pick;
    return QString::fromLatin1(MEETING_TOPICS[pick]);
}

SavedState PapyraWindow::_load_state() { return read_state_file(STATE_FILE); }

void PapyraWindow::_save_state(const QString& name, const QString& topic) {
    SavedState next = _saved;
    next.name = name;
    next.topic = topic;
    write_state_file(STATE_FILE, next);
    _saved = next;
}

QString PapyraWindow::_clean_input(const QString& text) {
    // Kept as typed: only the ends are trimmed and each run of white space
    // (tabs and the other blanks included) becomes one space.
    QString out;
    out.reserve(text.size());
    bool blank = false;
    for (const QChar c : text::trim(text)) {
        if (text::is_space(c.unicode())) {
            blank = true;
            continue;
        }
        if (blank) out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

std::optional<std::pair<QString, QString>> PapyraWindow::_validate_inputs() {
    const QString name = _clean_input(_name_input->text());
    const QString topic = _clean_input(_topic_input->text());
    _name_input->setText(name);
    _topic_input->setText(topic);
    if (name.isEmpty() || name == DEFAULT_NAME) {
        _tell(QStringLiteral("Change your name from Anonymous"), false);
        _name_input->setFocus();
        _name_input->selectAll();
        return std::nullopt;
    }
    if (topic.isEmpty()) {
        _tell(QStringLiteral("Enter a topic first"), false);
        _topic_input->setFocus();
        return std::nullopt;
    }
    _save_state(name, topic);
    return std::make_pair(name, topic);
}

void PapyraWindow::_initiate_pattern(const QString& pattern_name) {
    // A starter is written here, not on the worker (the clock and random
    // seam is shared safely), and its outcome is shown at once, even while a
    // batch of conversions keeps its own results for its end.
    // A state file that cannot be written (an application folder the user
    // cannot write) ends the click like a failed generation: reported, no
    // starter, and the program goes on.
    try {
        const auto accepted = _validate_inputs();
        if (!accepted) return;
        const PatternResult r = generate_pattern(pattern_name, accepted->first, accepted->second);
        const QString title = capitalised(pattern_name);
        // Searchable from the moment it exists; a starter the index could
        // not take is still the user's to fill in.
        QString unindexed;
        try {
            index_document(r.path);
        } catch (const std::exception& e) {
            unindexed = QString::fromUtf8(e.what());
        }
        _show_result(title + QStringLiteral(" initiated"), r.path, r.text, false);
        if (unindexed.isEmpty()) _tell(title + QStringLiteral(" ready in outbox"), true);
        else
            _tell(QStringLiteral(
                      "Error: %1 is in the outbox but not searchable yet (\"papyra reindex\" makes it "
                      "so): %2")
                      .arg(title, unindexed),
                  false);
    } catch (const std::exception& e) {
        _tell(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), false);
    } catch (...) {
        _tell(QStringLiteral("Error: unexpected failure"), false);
    }
}
