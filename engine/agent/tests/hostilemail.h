#pragma once

#include <QByteArray>
#include <QList>

// Received messages built the way a hostile sender would, for the tests and
// the measurements of the inbox pass. CR LF throughout.
namespace HostileMail {

inline QByteArray head(const QByteArray& subject = "Order")
{
    return "From: a@example.com\r\nTo: sales@example.com\r\nSubject: " + subject +
           "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
}

// A message of these parts (each its header block, blank line and body) in
// one multipart/mixed.
inline QByteArray mixed(const QList<QByteArray>& parts, const QByteArray& subject = "Order")
{
    QByteArray m = head(subject) + "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    for (const QByteArray& p : parts)
        m += "--b0\r\n" + p + "\r\n";
    return m + "--b0--\r\n";
}

inline QByteArray attachment(const QByteArray& dispositionParams, const QByteArray& body,
                             const QByteArray& encoding = "base64")
{
    return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment" +
           dispositionParams + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

// An attachment `levels` multiparts deep.
inline QByteArray deepMultipart(int levels)
{
    QByteArray m = head();
    for (int i = 0; i < levels; ++i)
        m += "Content-Type: multipart/mixed; boundary=\"n" + QByteArray::number(i) +
             "\"\r\n\r\n--n" + QByteArray::number(i) + "\r\n";
    m += attachment("; filename=\"deep.bin\"", "cGF5bG9hZA==\r\n");
    for (int i = levels - 1; i >= 0; --i)
        m += "\r\n--n" + QByteArray::number(i) + "--\r\n";
    return m;
}

// A text `levels` embedded messages deep.
inline QByteArray deepEmbedded(int levels)
{
    QByteArray m = head();
    for (int i = 0; i < levels; ++i)
        m += "Content-Type: message/rfc822\r\n\r\nFrom: x@example.com\r\nSubject: level\r\n";
    return m + "\r\nInnermost\r\n";
}

// An address field of `levels` groups each nested in the one before
// ("g:g:g:...;;;"), 200 KB at 100,000 levels: a parser that follows
// groups on its stack runs out of it.
inline QByteArray nestedGroups(int levels)
{
    return QByteArray("g:").repeated(levels) + "a@example.com" + QByteArray(levels, ';');
}

// A message whose `field` (in its own header, or in that of a message it
// carries) nests `levels` groups.
inline QByteArray deepGroups(const QByteArray& field, int levels, bool embedded = false)
{
    const QByteArray deep = field + ": " + nestedGroups(levels) + "\r\n";
    if (!embedded)
        return deep + head() + "Content-Type: text/plain\r\n\r\nHi\r\n";
    return mixed(
        {"Content-Type: text/plain\r\n\r\nHi\r\n",
         "Content-Type: message/rfc822\r\n\r\n" + deep + "Subject: inner\r\n\r\nInner\r\n"});
}

// A text and `count` tiny attachments, named f0.bin, f1.bin, ..., or all
// `sameName` when one is given.
inline QByteArray manyParts(int count, const QByteArray& sameName = {})
{
    QList<QByteArray> parts;
    parts.append("Content-Type: text/plain\r\n\r\nHello\r\n");
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            sameName.isEmpty() ? "f" + QByteArray::number(i) + ".bin" : sameName;
        parts.append(attachment("; filename=\"" + name + '"', "eA==\r\n"));
    }
    return mixed(parts);
}

} // namespace HostileMail
