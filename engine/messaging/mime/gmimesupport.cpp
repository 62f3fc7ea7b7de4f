#include "gmimesupport.h"

#include <cstring>

namespace Mime {

void EnsureGMime()
{
    // A function-local static is initialised once, whichever thread asks
    // first. GMime's default parser is quiet about malformed input (it only
    // reports through a warning callback when one is set), so none is set.
    static const bool initialised = [] {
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
