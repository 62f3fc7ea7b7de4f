#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: say which one and why, then
// abort, so that libFuzzer keeps the input that broke it.
[[noreturn]] inline void FuzzFailure(const char* condition, const char* file, int line,
                                     const QString& detail)
{
    std::fprintf(stderr, "\n== fuzz check failed at %s:%d: %s\n", file, line, condition);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFailure(#condition, __FILE__, __LINE__, (detail));                                 \
    } while (false)

// Bytes as a C string literal would write them, for messages.
inline QString Printable(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\' && c != '"')
            out += QChar(char16_t(u));
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return u'"' + out + u'"';
}
