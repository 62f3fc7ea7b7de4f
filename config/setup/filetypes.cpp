#include "filetypes.h"

// Makes a file-type glob: " .txt ", "txt" and "*.txt" all give "*.txt", and "*." gives an empty
// string.
QString SetFileTypeExtention(const QString& TypeOfFile)
{
    QString t = TypeOfFile.trimmed();
    t.remove(u'*');
    while (t.endsWith(u'.'))
        t.chop(1);
    if (t.isEmpty())
        return {};
    return (t.startsWith(u'.') ? QStringLiteral("*") : QStringLiteral("*.")) + t;
}
