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
