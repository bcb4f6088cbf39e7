#pragma once
// GMime set-up and ownership: the library is initialised once per process, and
// GObjectPtr owns one reference so that nothing leaks on an exception path.
#include <glib-object.h>

#include <memory>
#include <utility>

// NOLINTNEXTLINE(bugprone-reserved-identifier): GMime's own name for the type
typedef struct _GMimeParserOptions GMimeParserOptions;

namespace papyra {

void ensure_gmime();

struct OptionsDeleter {
    void operator()(GMimeParserOptions* o) const;
};
using ParserOptions = std::unique_ptr<GMimeParserOptions, OptionsDeleter>;

// The one reading of mail the whole room uses: lenient about encoded words,
// addresses and parameters, addresses without a domain allowed, 8-bit text
// tried as UTF-8 and then Windows-1252.
ParserOptions make_options();

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* p) : p_(p) {}  // adopts the reference
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }
    void reset() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace papyra
