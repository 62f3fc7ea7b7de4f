#pragma once

// Text handling of the MIME layer that needs no GMime: header repair,
// charset fallbacks, HTML to plain text and attachment file names.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace Mime {

// Rewrites every base64 ("B") encoded-word of a raw header value as the same
// bytes in a "Q" encoded-word, leaving everything else as it was. GMime
// 3.2.13 drops all that follows a padded B-word when another encoded-word
// comes next ("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" reads "Hello"), and
// mailers write such headers all the time; its Q-word decoder is sound. A
// B-word whose base64 does not decode is left for GMime to judge.
QByteArray RewriteBase64WordsAsQ(QByteArrayView raw);

// The text when `bytes` are well-formed UTF-8, none otherwise.
std::optional<QString> StrictUtf8(QByteArrayView bytes);

// The text of `bytes` as UTF-8 when they are well-formed UTF-8, else as
// Latin-1 (every byte is some character, so no text is ever lost).
QString Utf8OrLatin1(QByteArrayView bytes);

// CRLF and lone CR become LF.
QByteArray UnixLineEnds(QByteArrayView text);

// The readable text of an HTML document: tags, comments, scripts and styles
// removed, block elements and <br> turned into line breaks, runs of blanks
// collapsed as a browser would, character references decoded.
QString HtmlToPlainText(QStringView html);

// The longest attachment file name handed out, in bytes of UTF-8. The engine
// puts a short number in front and may change the extension; the result has
// to stay below the 255 bytes a Linux file name may have.
inline constexpr qsizetype MaxLongFileNameBytes = 200;

// An attachment's decoded file name made safe to use as one file name in a
// folder: only its last path component ("/" and "\" both separate), without
// leading dots or blanks (no hidden files), cut to MaxLongFileNameBytes at a
// character boundary keeping a short extension. Empty when nothing usable is
// left or the name holds control characters (C0 and C1 controls, line
// separators, bidirectional controls).
QString CleanLongFileName(const QString& decoded);

// A file name made of a message's subject and `extension` (".eml"): a slash
// or backslash in it becomes "_" (a subject such as "Invoice 12/2026" names
// no folder), runs of blanks and line breaks one space, and the rest is made
// safe as CleanLongFileName does, the extension kept. Empty when nothing of
// the subject is left.
QString FileNameFromSubject(const QString& subject, QStringView extension);

} // namespace Mime
