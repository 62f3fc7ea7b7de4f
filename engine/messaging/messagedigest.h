#pragma once

#include <QByteArray>
#include <QString>

// What tells one message from another whichever way it was read: a digest
// of its bytes with every CR that ends a line left out, so that the copy an
// IMAP or POP3 server hands over (CRLF) and the file a maildir holds (LF)
// give the same digest. Empty when the file cannot be read whole.
QByteArray MessageDigest(const QString& path);
