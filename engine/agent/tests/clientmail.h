#pragma once

#include <QByteArray>

// Mail shaped as common mail programs write it (CR LF throughout), for the
// parts that are neither the text nor a named file: forwarded messages and
// nameless inline pictures.

namespace ClientMail {

inline QByteArray Crlf(QByteArray text)
{
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

// base64 in lines of 76, as mailers fold it.
inline QByteArray Folded64(const QByteArray& content)
{
    const QByteArray base64 = content.toBase64();
    QByteArray folded;
    for (qsizetype i = 0; i < base64.size(); i += 76)
        folded += base64.mid(i, 76) + "\n";
    return folded;
}

inline const QByteArray& PdfBytes()
{
    static const char bytes[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n\x00\xff";
    static const QByteArray array(bytes, sizeof bytes - 1);
    return array;
}

inline const QByteArray& JpegBytes()
{
    static const char bytes[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01"
                                "\x00\x00\xff\xd9";
    static const QByteArray array(bytes, sizeof bytes - 1);
    return array;
}

// The invoice as its sender mailed it: text and a PDF.
inline QByteArray Invoice()
{
    return Crlf("From: Billing <billing@supplier.test>\n"
                "To: Jane Roe <jane@elsewhere.test>\n"
                "Subject: Invoice 4711\n"
                "Date: Thu, 10 Dec 2026 09:12:00 +0100\n"
                "Message-ID: <4711@supplier.test>\n"
                "MIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=\"inv-1\"\n"
                "\n"
                "--inv-1\n"
                "Content-Type: text/plain; charset=UTF-8\n"
                "\n"
                "Please find our invoice attached.\n"
                "--inv-1\n"
                "Content-Type: application/pdf; name=\"invoice-4711.pdf\"\n"
                "Content-Disposition: attachment; filename=\"invoice-4711.pdf\"\n"
                "Content-Transfer-Encoding: base64\n"
                "\n" +
                Folded64(PdfBytes()) + "--inv-1--\n");
}

inline QByteArray Head(const QByteArray& subject, const QByteArray& contentType)
{
    return Crlf("From: Jane Roe <jane@elsewhere.test>\n"
                "To: desk@postwick.test\n"
                "Subject: " +
                subject +
                "\n"
                "Date: Sat, 12 Dec 2026 10:00:00 +0000\n"
                "MIME-Version: 1.0\n"
                "Content-Type: " +
                contentType + "\n\n");
}

// "Forward as attachment" with the forwarded message named, as desktop
// mailers do.
inline QByteArray ForwardedNamed()
{
    return Head("Fwd: Invoice 4711", "multipart/mixed; boundary=\"------------fwd\"") +
           Crlf("This is a multi-part message in MIME format.\n"
                "--------------fwd\n"
                "Content-Type: text/plain; charset=UTF-8; format=flowed\n"
                "Content-Transfer-Encoding: 7bit\n"
                "\n"
                "Forwarding the invoice.\n"
                "\n"
                "--------------fwd\n"
                "Content-Type: message/rfc822; name=\"Invoice 4711.eml\"\n"
                "Content-Disposition: attachment; filename=\"Invoice 4711.eml\"\n"
                "\n") +
           Invoice() + Crlf("\n--------------fwd--\n");
}

// "Forward as attachment" without a name, the message's subject telling what
// it is, inside a plain and HTML text.
inline QByteArray ForwardedUnnamed()
{
    return Head("FW: Invoice 4711", "multipart/mixed; boundary=\"_004_\"") +
           Crlf("--_004_\n"
                "Content-Type: multipart/alternative; boundary=\"_000_\"\n"
                "\n"
                "--_000_\n"
                "Content-Type: text/plain; charset=\"us-ascii\"\n"
                "\n"
                "See the attached message.\n"
                "--_000_\n"
                "Content-Type: text/html; charset=\"us-ascii\"\n"
                "\n"
                "<html><body><p>See the attached message.</p></body></html>\n"
                "--_000_--\n"
                "\n"
                "--_004_\n"
                "Content-Type: message/rfc822\n"
                "Content-Disposition: attachment\n"
                "\n") +
           Invoice() + Crlf("\n--_004_--\n");
}

// A phone's picture put inline beside the HTML text, without a file name.
inline QByteArray PhonePhoto()
{
    return Head("Delivery note", "multipart/related; type=\"multipart/alternative\"; "
                                 "boundary=\"rel\"") +
           Crlf("--rel\n"
                "Content-Type: multipart/alternative; boundary=\"alt\"\n"
                "\n"
                "--alt\n"
                "Content-Type: text/plain; charset=UTF-8\n"
                "\n"
                "Photo of the delivery note.\n"
                "--alt\n"
                "Content-Type: text/html; charset=UTF-8\n"
                "\n"
                "<div>Photo of the delivery note.</div><img src=\"cid:photo1\">\n"
                "--alt--\n"
                "--rel\n"
                "Content-Type: image/jpeg\n"
                "Content-ID: <photo1>\n"
                "Content-Disposition: inline\n"
                "Content-Transfer-Encoding: base64\n"
                "\n" +
                Folded64(JpegBytes()) + "--rel--\n");
}

// Both: a picture without a name, then a forwarded message, after a text
// whose trailing blank fragment (as some phones add) holds nothing.
inline QByteArray PhotoAndForwarded()
{
    return Head("Two things", "multipart/mixed; boundary=\"Apple-Mail-1\"") +
           Crlf("--Apple-Mail-1\n"
                "Content-Type: text/plain; charset=us-ascii\n"
                "\n"
                "The photo and the invoice.\n"
                "--Apple-Mail-1\n"
                "Content-Type: image/jpeg\n"
                "Content-Disposition: inline\n"
                "Content-Transfer-Encoding: base64\n"
                "\n" +
                Folded64(JpegBytes()) +
                "--Apple-Mail-1\n"
                "Content-Type: message/rfc822\n"
                "Content-Disposition: inline\n"
                "\n") +
           Invoice() +
           Crlf("\n--Apple-Mail-1\n"
                "Content-Type: text/plain; charset=us-ascii\n"
                "\n"
                "\n"
                "--Apple-Mail-1--\n");
}

// An ordinary message: a plain text and its HTML version.
inline QByteArray PlainAndHtml()
{
    return Head("Hello", "multipart/alternative; boundary=\"alt\"") +
           Crlf("--alt\n"
                "Content-Type: text/plain; charset=UTF-8; format=flowed\n"
                "\n"
                "Hello there.\n"
                "--alt\n"
                "Content-Type: text/html; charset=UTF-8\n"
                "\n"
                "<html><body><p>Hello there.</p></body></html>\n"
                "--alt--\n");
}

} // namespace ClientMail
