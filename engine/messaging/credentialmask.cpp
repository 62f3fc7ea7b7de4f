#include "credentialmask.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString Blot = u"********"_s;

constexpr qsizetype ShortestPassword = 3;

// A base64 word: the alphabet, then its padding.
const QRegularExpression& base64Word()
{
    static const QRegularExpression word(u"[A-Za-z0-9+/]{4,}={0,2}"_s);
    return word;
}

QString everyBytePercentEncoded(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes)
        text += u'%' + QString::number(uchar(c), 16).rightJustified(2, u'0').toUpper();
    return text;
}

} // namespace

CredentialMask::CredentialMask(const QList<QByteArray>& passwords)
{
    for (const QByteArray& password : passwords) {
        if (password.size() < ShortestPassword)
            continue;
        m_passwords.append(password);
        const QString plain = QString::fromUtf8(password);
        QString quoted = plain;
        quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
        m_forms += {plain, quoted,
                    QString::fromLatin1(password), // a UTF-8 password read as Latin-1
                    QString::fromLatin1(QUrl::toPercentEncoding(plain)),
                    everyBytePercentEncoded(password)};
    }
    m_forms.removeDuplicates();
    // A longer form may hold a shorter one ("a\\b" holds "a\b"): it goes first.
    std::sort(m_forms.begin(), m_forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString CredentialMask::apply(const QString& text) const
{
    if (m_passwords.isEmpty())
        return text;
    // Base64 words first, and whole: a part of one tells as much as the
    // password, and blotting out a plain form inside one would leave parts.
    QString masked;
    qsizetype done = 0;
    QRegularExpressionMatchIterator words = base64Word().globalMatch(text);
    while (words.hasNext()) {
        const QRegularExpressionMatch word = words.next();
        if (!inBase64(word.capturedView()))
            continue;
        masked += QStringView(text).mid(done, word.capturedStart() - done) + Blot;
        done = word.capturedEnd();
    }
    masked += QStringView(text).mid(done);
    for (const QString& form : m_forms)
        masked.replace(form, Blot, Qt::CaseInsensitive);
    return masked;
}

bool CredentialMask::inBase64(QStringView word) const
{
    // The encoded credentials may begin anywhere in the word (after a
    // prefix that is not base64 but looks it, "AUTHAGFs..."): each of the
    // four alignments decodes them whole once.
    const QByteArray latin = word.toLatin1();
    for (qsizetype start = 0; start < 4 && latin.size() - start >= 4; ++start) {
        const QByteArray decoded = QByteArray::fromBase64(latin.mid(start));
        for (const QByteArray& password : m_passwords) {
            if (decoded.contains(password))
                return true;
        }
    }
    return false;
}
