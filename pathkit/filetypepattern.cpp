#include "filetypepattern.h"

#include <QList>
#include <QString>

namespace {

char32_t foldAsciiCase(char32_t c)
{
    return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}

} // namespace

bool MatchesFileType(QStringView fileName, QStringView pattern)
{
    // Whole code points, so that "?" takes one character even outside the BMP.
    const QList<uint> name = fileName.toUcs4();
    const QList<uint> pat = pattern.toUcs4();

    // Greedy match with one backtrack point: the most recent "*" is allowed to
    // swallow one more character whenever the rest fails. Linear in practice,
    // and never exponential, whatever the pattern.
    qsizetype n = 0, p = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (p < pat.size() &&
                   (pat[p] == U'?' || foldAsciiCase(pat[p]) == foldAsciiCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*')
        ++p;
    return p == pat.size();
}

bool HasWildcard(QStringView text)
{
    return text.contains(u'*') || text.contains(u'?');
}
