#pragma once

#include <QByteArray>

// Test mail with one file attached, as mail programs send it (base64 in
// lines of 76, CR LF throughout), from "Jane Roe <jane@elsewhere.test>".

// `size` bytes of text lines, different for every `tag`.
inline QByteArray AttachmentBytes(char tag, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 16);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += tag + QByteArray::number(i) + "\r\n";
    bytes.truncate(size);
    return bytes;
}

// A message with the text "See attached." and the file `name`, whose subject
// is the file's name.
inline QByteArray MailWithAttachment(const QByteArray& name, const QByteArray& content)
{
    const QByteArray base64 = content.toBase64();
    QByteArray folded;
    folded.reserve(base64.size() + base64.size() / 38 + 2);
    for (qsizetype i = 0; i < base64.size(); i += 76)
        folded += base64.mid(i, 76) + "\r\n";
    return "From: Jane Roe <jane@elsewhere.test>\r\nTo: desk@postwick.test\r\nSubject: " + name +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
           "--b0\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b0\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + folded + "--b0--\r\n";
}
