#include "gmimesupport.h"

#include <cstring>

// Under AddressSanitizer the leak checker is told of what GMime keeps for
// good (see EnsureGMime).
#if defined(__SANITIZE_ADDRESS__)
#define PW_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PW_LEAKS_CHECKED 1
#endif
#endif
#ifdef PW_LEAKS_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace Mime {

void EnsureGMime()
{
    // A function-local static is initialised once, whichever thread asks
    // first. GMime's default parser is quiet about malformed input (it only
    // reports through a warning callback when one is set), so none is set.
    static const bool initialised = [] {
#ifdef PW_LEAKS_CHECKED
        // GMime drops the entries it replaces below without freeing them: a
        // few bytes, once per process.
        const __lsan::ScopedDisabler replacedEntries;
#endif
        g_mime_init();
        // An embedded message is kept as it came, byte for byte, and its
        // insides are not the carrying message's to unpack: read as a plain
        // part, its content is exactly what the sender put there (a transfer
        // encoding undone when it is written), and parsing does not descend
        // into it.
        for (const char* subtype : {"rfc822", "rfc2822", "news", "global"})
            g_mime_object_register_type("message", subtype, GMIME_TYPE_PART);
        return true;
    }();
    (void)initialised;
}

void ForgetCharsetNames()
{
    // Made again at once from GMime's own aliases: the lookups do not make it
    // themselves.
    g_mime_charset_map_shutdown();
    g_mime_charset_map_init();
}

} // namespace Mime
