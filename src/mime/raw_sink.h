#pragma once
// The output of the pre-read (see raw_mend.h). Internal to the mime room.
#include <QByteArray>

#include <cstring>

namespace papyra::raw {

// The mended bytes. Most messages need no mend: their bytes are given back
// as they are (shared, not copied) until the first change is written.
class Sink {
public:
    Sink(const QByteArray& in, qsizetype start) : in_(in), start_(start), end_(start) {}

    // Bytes [from, to) of the input, next in the output.
    void copy(qsizetype from, qsizetype to) {
        if (!diverged_ && from == end_) {
            end_ = to;
            return;
        }
        mutable_bytes().append(in_.constData() + from, to - from);
    }
    void write(const QByteArray& bytes) {
        if (!diverged_ && end_ + bytes.size() <= in_.size() &&
            std::memcmp(in_.constData() + end_, bytes.constData(), size_t(bytes.size())) == 0) {
            end_ += bytes.size();
            return;
        }
        mutable_bytes() += bytes;
    }
    qsizetype size() const { return diverged_ ? out_.size() : end_ - start_; }
    const char* data() const { return diverged_ ? out_.constData() : in_.constData() + start_; }
    QByteArray& mutable_bytes() {
        if (!diverged_) {
            out_.reserve(in_.size() - start_ + 64);
            out_.append(in_.constData() + start_, end_ - start_);
            diverged_ = true;
        }
        return out_;
    }
    QByteArray result() const {
        if (diverged_) return out_;
        return start_ == 0 && end_ == in_.size() ? in_ : in_.mid(start_, end_ - start_);
    }

private:
    const QByteArray& in_;
    const qsizetype start_;
    qsizetype end_;  // while nothing differs: the output is input [start_, end_)
    QByteArray out_;
    bool diverged_ = false;
};

}  // namespace papyra::raw
