/*
 * Normalises a typed file type: " .txt. " becomes "*.txt", and "TXT" becomes "*.TXT".
 */
#include "filetypes.h"

QString FileTypeOf(const QString& typed)
{
    QString t = typed.trimmed();
    t.remove(u'*');
    while (t.endsWith(u'.'))
        t.chop(1);
    if (t.isEmpty())
        return {};
    return (t.startsWith(u'.') ? QStringLiteral("*") : QStringLiteral("*.")) + t;
}
