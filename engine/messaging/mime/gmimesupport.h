#pragma once

// GMime behind this library's own interface: included by its .cpp files
// only, never by a public header (GLib's headers and Qt's keyword macros do
// not mix).

#include <QByteArray>
#include <QString>

#include <gmime/gmime.h>

#include <memory>

namespace Mime {

// Initialises GMime the first time it is called. GMime keeps process-wide
// state that g_mime_init() sets up without locking, and all of this library's
// GMime work happens on one thread: every entry point calls this first.
void EnsureGMime();

// GMime remembers every charset name it is asked about, for the life of the
// process: a sender who makes up new names in every message would have the
// engine grow without end. This drops what it learned; call it only when no
// GMime object is left.
void ForgetCharsetNames();

struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

// Owns one reference of a GObject (a message, a stream, a data wrapper).
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a string that GLib or GMime allocated.
using GText = std::unique_ptr<char, GFree>;

} // namespace Mime
