// The initiate panel: name and topic, the dice, the four pattern buttons and
// the state file that remembers the last accepted name and topic.
#include "ui/papyra_window.h"

#include "archive/intake_index.h"

#include "patterns/patterns.h"
#include "base/clock.h"
#include "settings/settings.h"
#include "ui/min_size.h"
#include "ui/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace papyra;

namespace {

// 64 entries, 63 words: "ember" stands 12th and 50th.
const char* const TOPIC_WORDS[64] = {
    "alpha",  "anvil",   "atlas",  "beacon",  "bridge",  "castle",  "cipher", "coral",  "crane",   "delta",
    "drift",  "ember",   "falcon", "flint",   "glacier", "grove",   "harbor", "helix",  "ivory",   "jade",
    "kindle", "lantern", "marble", "nexus",   "orbit",   "pearl",   "prism",  "quartz", "raven",   "ridge",
    "sable",  "signal",  "summit", "timber",  "torch",   "vault",   "vortex", "zenith", "anchor",  "arrow",
    "bloom",  "boulder", "canvas", "clover",  "cobalt",  "compass", "dagger", "dawn",   "eclipse", "ember",
    "fable",  "forge",   "garden", "granite", "hammer",  "horizon", "iron",   "jasper", "keel",    "latch",
    "magnet", "needle",  "opal",   "pilot",
};

struct PatternButton {
    const char* caption;
    const char* pattern;
};
const PatternButton PATTERN_ROWS[2][2] = {
    {{"Tunnel", "tunnel"}, {"Pulse", "pulse"}},
    {{"Forge", "forge"}, {"Senate", "senate"}},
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
    const SavedState saved = _load_state();

    // A settings name wins over the saved one at every start.
    QString name = CFG.default_name;
    if (name.isEmpty()) name = saved.name.value_or(QString());
    if (name.isEmpty()) name = DEFAULT_NAME;
    _name_input = input_field(QStringLiteral("Name"), name);
    layout->addLayout(labelled_row(QStringLiteral("Name:"), _name_input));

    _topic_input = input_field(QStringLiteral("Topic"), saved.topic.value_or(QString()));
    _topic_input->setPlaceholderText(QStringLiteral("e.g. migration plan"));
    QHBoxLayout* topic_row = labelled_row(QStringLiteral("Topic:"), _topic_input);
    _dice_btn = new QPushButton(QStringLiteral("\u2684"));  // ⚄
    at_least_wide(_dice_btn, 28);
    at_least_high(_dice_btn, 28);
    _dice_btn->setToolTip(QStringLiteral("Random topic"));
    // The caption is a die face; a screen reader gets words.
    _dice_btn->setAccessibleName(QStringLiteral("Random topic"));
    topic_row->addWidget(_dice_btn);
    layout->addLayout(topic_row);
    connect(_dice_btn, &QPushButton::clicked, this, [this] { _topic_input->setText(_random_topic()); });

    for (const auto& row : PATTERN_ROWS) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        for (const PatternButton& b : row) {
            auto* btn = new QPushButton(QString::fromLatin1(b.caption));
            at_least_high(btn, 28);
            const QString pattern = QString::fromLatin1(b.pattern);
            connect(btn, &QPushButton::clicked, this, [this, pattern] { _initiate_pattern(pattern); });
            buttons->addWidget(btn);
        }
        layout->addLayout(buttons);
    }
}

QString PapyraWindow::_random_topic() {
    // Every ordered pair of different positions is equally likely.
    const std::uint32_t first = random_below(64);
    std::uint32_t second = random_below(63);
    if (second >= first) ++second;
    return QString::fromLatin1(TOPIC_WORDS[first]) + u'-' + QString::fromLatin1(TOPIC_WORDS[second]);
}

SavedState PapyraWindow::_load_state() { return read_state_file(STATE_FILE); }

void PapyraWindow::_save_state(const QString& name, const QString& topic) {
    write_state_file(STATE_FILE, name, topic);
}

QString PapyraWindow::_clean_input(const QString& text) {
    QString s = text;
    s.replace(u'_', u'-');
    s.replace(u' ', u'-');  // U+0020 only; other white space stays
    qsizetype a = 0, b = s.size();
    while (a < b && s.at(a) == u'-') ++a;
    while (b > a && s.at(b - 1) == u'-') --b;
    return s.mid(a, b - a);
}

std::optional<std::pair<QString, QString>> PapyraWindow::_validate_inputs() {
    const QString name = _clean_input(_name_input->text());
    const QString topic = _clean_input(_topic_input->text());
    _name_input->setText(name);
    _topic_input->setText(topic);
    if (name.isEmpty() || name == DEFAULT_NAME) {
        _report(QStringLiteral("Change your name from Anonymous"), false);
        _name_input->setFocus();
        _name_input->selectAll();
        return std::nullopt;
    }
    if (topic.isEmpty()) {
        _report(QStringLiteral("Enter a topic first"), false);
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
    struct ShowAtOnce {
        PapyraWindow* w;
        ~ShowAtOnce() { w->_flush_display(); }
    } show_at_once{this};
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
        _show_result(title + QStringLiteral(" initiated"), r.path, r.text);
        if (unindexed.isEmpty()) _report(title + QStringLiteral(" ready in outbox"), true);
        else
            _report(QStringLiteral(
                        "Error: %1 is in the outbox but not searchable yet (\"papyra reindex\" makes it "
                        "so): %2")
                        .arg(title, unindexed),
                    false);
    } catch (const std::exception& e) {
        _report(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), false);
    } catch (...) {
        _report(QStringLiteral("Error: unexpected failure"), false);
    }
}
