/*
 * Checks a bare address by splitting it at its last "@", limiting its lengths, and rejecting dots
 * at either end of the local part or doubled dots, blanks, controls and special characters there;
 * every domain label must be letters, digits and inner hyphens.
 */
#include "mailaddress.h"

#include <QList>

bool IsValidMailAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    // -1 (no "@") and 0 (empty local part) fail here, as does an empty domain: "a@" has size 2 and
    // its "@" at 1.
    if (at <= 0 || at == address.size() - 1 || address.size() > 254)
        return false;
    const QStringView local = QStringView(address).left(at);
    const QStringView domain = QStringView(address).mid(at + 1);
    if (local.size() > 64 || local.startsWith(u'.') || local.endsWith(u'.') ||
        local.contains(u".."))
        return false;
    for (const QChar c : local) {
        // Printable characters of the unquoted local part; letters beyond ASCII
        // are allowed (SMTPUTF8 servers take them, others refuse them).
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || QStringView(u"\"(),:;<>@[\\]").contains(c))
            return false;
    }
    const auto labels = domain.split(u'.');
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!(c.isLetterOrNumber() || c == u'-'))
                return false;
        }
    }
    return true;
}
