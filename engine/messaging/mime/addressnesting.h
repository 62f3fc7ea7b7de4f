#pragma once

#include <QString>

// Address fields whose groups nest without end ("g:g:g:..." over tens of
// kilobytes) take the MIME parser down: it follows each group into the next
// on the stack. Groups do not nest in mail at all, so past a few levels
// nothing is lost by reading the rest as plain words.
//
// Rewrites, in the open file `fd` (a spool copy of a message, read and
// written in place, its length unchanged), every ":" of an address field
// (From, To, Cc, Bcc, Sender, Reply-To, Resent-... and the like, in the
// message's header and in the headers of its parts) past the first
// MaxAddressColons as a blank. Fields that need no change are left byte for
// byte. False with the reason in `error` when the file cannot be read, or
// cannot be written where it must change.
constexpr int MaxAddressColons = 16;
bool BoundAddressNesting(int fd, QString& error);
