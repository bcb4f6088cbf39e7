/*
 * Runs GMime's initialisation once, however many callers ask, and builds parser options that free
 * themselves when their owning pointer goes.
 */
#include "mime/gmime_support.h"

#include <gmime/gmime.h>

#include <mutex>

namespace papyra {

void ensure_gmime() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until g_mime_init() has returned.
    std::call_once(once, [] { g_mime_init(); });
}

void OptionsDeleter::operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }

ParserOptions make_options() {
    ParserOptions o(g_mime_parser_options_new());
    g_mime_parser_options_set_rfc2047_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_allow_addresses_without_domain(o.get(), TRUE);
    // The closing null marks the end of the list, since no count is passed.
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o.get(), fallback);
    return o;
}

}  // namespace papyra
