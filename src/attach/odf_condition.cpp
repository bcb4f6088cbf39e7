// The conditions OpenDocument attaches to hidden paragraphs, hidden text and
// sections ("ooow:Version == 2", "ooow:TRUE"), evaluated as the office
// program does: numbers, TRUE and FALSE, the document's user fields, and
// every other name as 0; comparisons, AND/OR/NOT (and &&, ||, !),
// arithmetic and parentheses. What cannot be parsed gives nothing.
#include "attach/odf.h"

#include <cmath>

namespace papyra::attach {
namespace {

// Recursive descent with one method per precedence level, from disjunction() down to atom(), each
// leaving pos_ after what it consumed. An empty optional means the text could not be read and is
// passed straight up. Truth values are 1 and 0, and any nonzero number counts as true. An instance
// serves one parse() call, since pos_ is not set back.
class Parser {
public:
    Parser(QStringView s, const QHash<QString, double>& fields) : s_(s), fields_(fields) {}

    std::optional<double> parse() {
        const std::optional<double> v = disjunction();
        skip_space();
        // The whole text must be used up: in "1 < 2 < 3" comparison() takes one operator, the
        // second "<" is left over, and the result is nothing.
        if (!v || pos_ != s_.size() || depth_ > 64) return std::nullopt;
        return v;
    }

private:
    void skip_space() {
        while (pos_ < s_.size() && s_.at(pos_).isSpace()) ++pos_;
    }
    // An operator at the position, words matched whole and without case.
    bool take(const char* op) {
        skip_space();
        const QLatin1String o(op);
        if (s_.mid(pos_).startsWith(o, Qt::CaseInsensitive)) {
            const qsizetype end = pos_ + o.size();
            // A word operator must not be the start of a longer name, or a field called "Order"
            // would be read as OR followed by "der".
            const bool word = o.size() > 0 && QChar(QLatin1Char(op[0])).isLetter();
            if (word && end < s_.size() && (s_.at(end).isLetterOrNumber() || s_.at(end) == u'_'))
                return false;
            pos_ = end;
            return true;
        }
        return false;
    }
    std::optional<double> disjunction() {
        auto v = conjunction();
        while (v && (take("||") || take("OR"))) {
            // The right side is parsed even when the left already decides, both to move pos_ on
            // and because an unreadable right side voids the whole: "1 OR 1/0" gives nothing.
            const auto r = conjunction();
            if (!r) return std::nullopt;
            v = (*v != 0 || *r != 0) ? 1 : 0;
        }
        return v;
    }
    std::optional<double> conjunction() {
        auto v = comparison();
        while (v && (take("&&") || take("AND"))) {
            const auto r = comparison();
            if (!r) return std::nullopt;
            v = (*v != 0 && *r != 0) ? 1 : 0;
        }
        return v;
    }
    std::optional<double> comparison() {
        auto v = sum();
        if (!v) return v;
        // Tried in this order, so "<=" and "<>" have to stand before "<", and "==" before "=".
        // Otherwise "a <= 2" would take "<" and then fail on "= 2".
        static const std::pair<const char*, int> ops[] = {
            {"==", 0}, {"!=", 1}, {"<>", 1}, {"<=", 2},  {">=", 3},  {"<", 4},
            {">", 5},  {"=", 0},  {"EQ", 0}, {"NEQ", 1}, {"LEQ", 2}, {"GEQ", 3},
            {"LT", 4}, {"GT", 5}, {"NE", 1}, {"LE", 2},  {"GE", 3}};
        for (const auto& [op, kind] : ops) {
            if (!take(op)) continue;
            const auto r = sum();
            if (!r) return std::nullopt;
            const double a = *v, b = *r;
            const bool out = kind == 0   ? a == b
                             : kind == 1 ? a != b
                             : kind == 2 ? a <= b
                             : kind == 3 ? a >= b
                             : kind == 4 ? a < b
                                         : a > b;
            return out ? 1 : 0;
        }
        return v;
    }
    std::optional<double> sum() {
        // Folding in a loop groups from the left: "7 - 2 - 1" becomes 5 - 1 = 4.
        auto v = product();
        while (v) {
            if (take("+")) {
                const auto r = product();
                if (!r) return std::nullopt;
                *v += *r;
            } else if (take("-")) {
                const auto r = product();
                if (!r) return std::nullopt;
                *v -= *r;
            } else {
                break;
            }
        }
        return v;
    }
    std::optional<double> product() {
        auto v = unary();
        while (v) {
            if (take("*")) {
                const auto r = unary();
                if (!r) return std::nullopt;
                *v *= *r;
            } else if (take("/")) {
                const auto r = unary();
                // A zero divisor gives nothing, not an infinity that would count as true.
                if (!r || *r == 0) return std::nullopt;
                *v /= *r;
            } else {
                break;
            }
        }
        return v;
    }
    std::optional<double> unary() {
        // Each nesting by parenthesis, NOT or minus passes through here, so this bounds the
        // recursion: 63 parentheses around a number use 64 levels and pass, 64 do not.
        if (++depth_ > 64) return std::nullopt;
        std::optional<double> v;
        if (take("!") || take("NOT")) {
            // Binds only the next operand: "NOT 1 == 2" is (NOT 1) == 2, which gives 0.
            v = unary();
            if (v) v = *v == 0 ? 1 : 0;
        } else if (take("-")) {
            v = unary();
            if (v) v = -*v;
        } else if (take("(")) {
            v = disjunction();
            if (!take(")")) v.reset();
        } else {
            v = atom();
        }
        --depth_;
        return v;
    }
    std::optional<double> atom() {
        skip_space();
        const qsizetype start = pos_;
        if (pos_ < s_.size() && (s_.at(pos_).isDigit() || s_.at(pos_) == u'.')) {
            while (pos_ < s_.size() && (s_.at(pos_).isDigit() || s_.at(pos_) == u'.')) ++pos_;
            bool ok = false;
            const double v = s_.mid(start, pos_ - start).toDouble(&ok);
            return ok ? std::optional<double>(v) : std::nullopt;
        }
        if (pos_ < s_.size() && s_.at(pos_) == u'"') {  // a string: its comparisons are beyond us
            return std::nullopt;
        }
        while (pos_ < s_.size() &&
               (s_.at(pos_).isLetterOrNumber() || s_.at(pos_) == u'_' || s_.at(pos_) == u'.'))
            ++pos_;
        // Nothing was consumed: the text has ended or an operand is missing, as after the sign in
        // "2 +".
        if (pos_ == start) return std::nullopt;
        const QString name = s_.mid(start, pos_ - start).toString();
        // The two constants win over fields of the same name and ignore case, whereas the lookup
        // in fields_ is by exact case.
        if (name.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) return 1;
        if (name.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) return 0;
        return fields_.value(name, 0);  // an unset field counts as 0, as the office program has it
    }

    QStringView s_;
    // A reference, as s_ is a view: both must outlive the parser, which evaluate_condition()
    // ensures by using it within one expression.
    const QHash<QString, double>& fields_;
    qsizetype pos_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<bool> evaluate_condition(QStringView condition, const QHash<QString, double>& fields) {
    QStringView c = condition.trimmed();
    const qsizetype colon = c.indexOf(u':');
    // Cuts a prefix of one to seven characters without a space: "ooow:Version == 2" has its colon
    // at 4 and leaves "Version == 2".
    if (colon > 0 && colon < 8 && !c.left(colon).contains(u' ')) c = c.mid(colon + 1);  // "ooow:"
    if (c.isEmpty() || c.size() > 2000) return std::nullopt;
    const std::optional<double> v = Parser(c, fields).parse();
    // Arithmetic that overflows can end in NaN, as infinity minus infinity does, and NaN != 0
    // would count as true.
    if (!v || std::isnan(*v)) return std::nullopt;
    return *v != 0;
}

}  // namespace papyra::attach
