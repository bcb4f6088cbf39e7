#pragma once
// Pieces the benchmarks share: the wall clock, peak memory, and what GMime
// does by itself with a message (the ceiling the conversion is compared with).
// GLib's headers use "signals" as a name: GMime comes before any Qt header
// that defines the keyword.
#include <gmime/gmime.h>

#include "settings/settings.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <chrono>
#include <sys/resource.h>

namespace papyra::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Parse, then decode every leaf part.
inline void gmime_only(const QByteArray& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    if (msg) {
        GMimePartIter* it = g_mime_part_iter_new(GMIME_OBJECT(msg));
        do {
            GMimeObject* part = g_mime_part_iter_get_current(it);
            if (part && GMIME_IS_PART(part) && g_mime_part_get_content(GMIME_PART(part))) {
                GMimeStream* sink = g_mime_stream_null_new();
                g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), sink);
                g_object_unref(sink);
            }
        } while (g_mime_part_iter_next(it));
        g_mime_part_iter_free(it);
        g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}

// Points every folder of the settings into tmp.
inline void use_temp_layout(const QTemporaryDir& tmp) {
    Config cfg;
    cfg.inbox = tmp.path() + "/inbox";
    cfg.outbox = tmp.path() + "/inbox/outbox";
    apply_config(cfg, tmp.path());
}

}  // namespace papyra::bench
