#include "gmimesupport.h"

#include <cstring>

namespace PwMime {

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

} // namespace PwMime
