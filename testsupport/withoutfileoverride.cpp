/*
 * Lowers, through the raw capget and capset system calls, the calling thread's effective
 * capabilities that bypass file permissions, and restores the saved effective set on destruction,
 * but only when it lowered them itself.
 */
#include "withoutfileoverride.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// All three fall below 32, so they live in data[0].
constexpr unsigned bypassMask =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool capabilities(__user_cap_data_struct (&data)[2], bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

WithoutFileOverride::WithoutFileOverride()
{
    __user_cap_data_struct data[2]{};
    if (!capabilities(data, false))
        return;
    m_savedEffective = data[0].effective;
    if ((data[0].effective & bypassMask) == 0) {
        m_active = true; // nothing to lower
        return;
    }
    data[0].effective &= ~bypassMask;
    // The permitted set is left as it was, so the destructor can raise them again.
    m_active = m_lowered = capabilities(data, true);
}

WithoutFileOverride::~WithoutFileOverride()
{
    if (!m_lowered)
        return;
    __user_cap_data_struct data[2]{};
    if (capabilities(data, false)) {
        data[0].effective = m_savedEffective;
        capabilities(data, true);
    }
}
