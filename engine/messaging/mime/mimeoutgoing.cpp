#include "mimeoutgoing.h"

#include "fileerrors.h"
#include "gmimesupport.h"
#include "mimetext.h"
#include "spoolfile.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace Mime;
using namespace Qt::StringLiterals;

namespace {

// True when `address` stands in a header as exactly one address: one "@"
// with something on both sides, and nothing that would end the address or
// start another one (blanks, line breaks, separators, brackets, quotes).
// Checked here as well as by whoever took the address in: a line break in
// an address would otherwise add headers of the sender's choosing.
bool isSingleAddress(const QString& address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at == address.size() - 1 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= u' ' || c.category() == QChar::Other_Control || c.isSpace() ||
            QStringView(u"()<>[]:;\\,\"").contains(c))
            return false;
    }
    return true;
}

// A header text (subject, display name) on one line, without the blanks
// around it that a header cannot keep.
QByteArray oneLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return line.trimmed().toUtf8();
}

QString messageIdDomain(const QString& fromAddress)
{
    const QByteArray ace = QUrl::toAce(fromAddress.mid(fromAddress.lastIndexOf(u'@') + 1));
    return ace.isEmpty() ? u"localhost"_s : QString::fromLatin1(ace);
}

// The MIME type the attachment's name suggests; its content is not looked
// at (it may be large, and the name is what the receiver sees).
QByteArray contentTypeFor(const QString& name)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return "application/octet-stream"_ba;
    return type.name().toLatin1();
}

// Sets the charset (and how it is written) of parameter `name`, when the
// value needs one.
void encodeParameter(GMimeParamList* list, const char* name, GMimeParamEncodingMethod method)
{
    GMimeParam* param = g_mime_param_list_get_parameter(list, name);
    if (!param)
        return;
    const char* value = g_mime_param_get_value(param);
    if (!value ||
        !g_mime_utils_text_is_8bit(reinterpret_cast<const unsigned char*>(value), strlen(value)))
        return;
    // GMime would pick the smallest charset that fits, ISO-8859-1 for most
    // European names, and some readers write those bytes as they are into a
    // file name: always UTF-8.
    g_mime_param_set_charset(param, "UTF-8");
    g_mime_param_set_encoding_method(param, method);
}

struct OpenedAttachment
{
    QByteArray name; // UTF-8, on one line
    GRef<GMimeStream> content;
};

Outcome openAttachments(const QList<OutgoingAttachment>& attachments,
                        std::vector<OpenedAttachment>& opened)
{
    for (const OutgoingAttachment& attachment : attachments) {
        // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
        // refused below, and reads from a regular file never block anyway.
        const int fd = ::open(QFile::encodeName(attachment.sourcePath).constData(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return Outcome::failure(ErrorCode::NotFound, u"Cannot read the attachment " +
                                                             attachment.sourcePath + u": " +
                                                             SystemErrorText(errno));
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Outcome::failure(ErrorCode::NotFound, u"Cannot read the attachment " +
                                                             attachment.sourcePath +
                                                             u": not a file");
        }
        // GMime writes a plain name as it is into a quoted string: a line
        // break in it would end the header and start one of the name's
        // choosing.
        QByteArray name = oneLine(attachment.name);
        if (name.isEmpty())
            name = oneLine(QFileInfo(attachment.sourcePath).fileName());
        opened.push_back({name, GRef<GMimeStream>(g_mime_stream_fs_new(fd))});
    }
    return Outcome::success();
}

GMimeObject* newTextPart(const QString& text)
{
    // The text goes in as UTF-8 with LF line ends; the encoder and the
    // output format then make every line end CRLF, lone CRs included. Mail
    // is made of whole lines: the last one gets its line end here, so that
    // the text reads the same whether the message has attachments or not.
    QByteArray bytes = UnixLineEnds(text.toUtf8());
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes.append('\n');
    GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_stream_write(stream, bytes.constData(), size_t(bytes.size()));
    g_mime_stream_reset(stream);
    const GRef<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT));
    g_object_unref(stream);
    // g_mime_text_part_set_text would convert the text to the smallest
    // charset that fits; the content is set as bytes and labelled instead.
    g_mime_part_set_content(GMIME_PART(part), content.get());
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

GMimeObject* newAttachmentPart(const OpenedAttachment& attachment)
{
    const QByteArray type = contentTypeFor(QString::fromUtf8(attachment.name));
    const qsizetype slash = type.indexOf('/');
    GMimePart* part =
        g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData());
    const GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(
        attachment.content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    // Base64 whatever the type: readers may rewrite the line ends of text
    // they save.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    GMimeObject* object = GMIME_OBJECT(part);
    const QByteArray& name = attachment.name;
    if (name.isEmpty()) {
        g_mime_object_set_disposition(object, GMIME_DISPOSITION_ATTACHMENT);
        return object;
    }
    g_mime_part_set_filename(part, name.constData());
    encodeParameter(
        g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(object)),
        "filename", GMIME_PARAM_ENCODING_METHOD_RFC2231);
    // The Content-Type name is for readers that know no RFC 2231; they read
    // encoded-words there. A long name goes as RFC 2231 all the same: GMime
    // writes encoded-words in a quoted string on one line, which must stay
    // below SMTP's line limit.
    constexpr qsizetype maxEncodedWordNameBytes = 150;
    encodeParameter(g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)),
                    "name",
                    name.size() <= maxEncodedWordNameBytes ? GMIME_PARAM_ENCODING_METHOD_RFC2047
                                                           : GMIME_PARAM_ENCODING_METHOD_RFC2231);
    return object;
}

Outcome spoolFailure(const QString& spoolName, int error)
{
    return Outcome::failure(ErrorCode::CallFailed, u"Cannot write the message to " + spoolName +
                                                       u": " + SystemErrorText(error));
}

} // namespace

Outcome WriteMimeMessage(const OutgoingMessage& message, const QString& spoolPath, qint64& size,
                         const QString& spoolName)
{
    const QString& spoolText = spoolName.isEmpty() ? spoolPath : spoolName;
    size = 0;
    EnsureGMime();

    if (!isSingleAddress(message.fromAddress))
        return Outcome::failure(ErrorCode::MessageRefused,
                                u"The sender address \"" + message.fromAddress +
                                    u"\" cannot be written as one address");
    for (const QString& to : message.to) {
        if (!isSingleAddress(to))
            return Outcome::failure(ErrorCode::RecipientInvalid,
                                    u"The recipient address \"" + to +
                                        u"\" cannot be written as one address");
    }
    std::vector<OpenedAttachment> attachments;
    if (const Outcome opened = openAttachments(message.attachments, attachments); !opened.ok())
        return opened;

    const GRef<GMimeMessage> mime(g_mime_message_new(TRUE));
    {
        const QByteArray name = oneLine(message.fromName);
        InternetAddress* from = internet_address_mailbox_new(
            name.isEmpty() ? nullptr : name.constData(), message.fromAddress.toUtf8().constData());
        internet_address_set_charset(from, "utf-8");
        internet_address_list_add(g_mime_message_get_from(mime.get()), from);
        g_object_unref(from);
    }
    for (const QString& to : message.to) {
        InternetAddress* recipient = internet_address_mailbox_new(nullptr, to.toUtf8().constData());
        internet_address_list_add(g_mime_message_get_to(mime.get()), recipient);
        g_object_unref(recipient);
    }
    g_mime_message_set_subject(mime.get(), oneLine(message.subject).constData(), "utf-8");
    {
        GDateTime* now = g_date_time_new_now_local();
        g_mime_message_set_date(mime.get(), now);
        g_date_time_unref(now);
    }
    {
        const QByteArray domain = messageIdDomain(message.fromAddress).toLatin1();
        const bool given = !message.messageIdLeft.isEmpty() &&
                           std::all_of(message.messageIdLeft.cbegin(), message.messageIdLeft.cend(),
                                       [](char c) { return std::isalnum(uchar(c)) || c == '.'; });
        const GText id(given
                           ? g_strdup(QByteArray(message.messageIdLeft + '@' + domain).constData())
                           : g_mime_utils_generate_message_id(domain.constData()));
        g_mime_message_set_message_id(mime.get(), id.get());
    }

    const GRef<GMimeObject> text(newTextPart(message.text));
    if (attachments.empty()) {
        g_mime_message_set_mime_part(mime.get(), text.get());
    } else {
        const GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), text.get());
        for (const OpenedAttachment& attachment : attachments) {
            const GRef<GMimeObject> part(newAttachmentPart(attachment));
            g_mime_multipart_add(mixed.get(), part.get());
        }
        g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(mixed.get()));
    }

    const int fd = OpenSpoolForWriting(spoolPath);
    if (fd < 0)
        return spoolFailure(spoolText, errno);
    GMimeFormatOptions* format = g_mime_format_options_new();
    // CRLF everywhere: a message with bare LFs is cut short at a line
    // holding a lone "." by a sender that does not dot-stuff it.
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    ssize_t written = -1;
    {
        const GRef<GMimeStream> out(g_mime_stream_fs_new(fd));
        g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.get()), FALSE);
        errno = 0;
        written = g_mime_object_write_to_stream(GMIME_OBJECT(mime.get()), format, out.get());
    }
    int error = errno ? errno : EIO;
    g_mime_format_options_free(format);

    // What GMime returns counts bytes before encoding; the file tells what
    // was written.
    struct stat st;
    bool ok = written >= 0 && ::fstat(fd, &st) == 0;
    if (!ok && written >= 0)
        error = errno;
    if (!ok)
        (void)::ftruncate(fd, 0); // never leave a message cut short to be sent
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
        (void)::truncate(QFile::encodeName(spoolPath).constData(), 0);
    }
    if (!ok)
        return spoolFailure(spoolText, error);
    size = st.st_size;
    return Outcome::success();
}
