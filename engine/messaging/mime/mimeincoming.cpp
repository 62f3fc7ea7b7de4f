#include "mimeincoming.h"

#include "addressnesting.h"
#include "fileerrors.h"
#include "gmimesupport.h"
#include "mimetext.h"
#include "newfile.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace Mime;
using namespace Qt::StringLiterals;

namespace {

struct Attachment
{
    GMimeObject* object; // owned by the message
    AttachmentKind kind;
    QString longFileName;
};

// The value of the first `name` header of `object` as it stands in the file,
// unfolded, with the encoded-words GMime would misread rewritten. None when
// there is no such header.
std::optional<QByteArray> repairedHeader(GMimeObject* object, const char* name)
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    if (!header)
        return std::nullopt;
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw)
        raw = g_mime_header_get_value(header);
    const QByteArray rewritten = RewriteBase64WordsAsQ(raw ? raw : "");
    const GText unfolded(g_mime_utils_header_unfold(rewritten.constData()));
    return QByteArray(unfolded ? unfolded.get() : "").trimmed();
}

QString headerText(const char* text)
{
    return text ? Utf8OrLatin1(text) : QString();
}

std::optional<IncomingSender> firstMailbox(InternetAddressList* list, int depth = 0)
{
    if (!list || depth > 1) // groups do not nest
        return std::nullopt;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            return IncomingSender{
                headerText(internet_address_get_name(address)),
                headerText(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))};
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressGroup* group = INTERNET_ADDRESS_GROUP(address);
            if (auto found = firstMailbox(internet_address_group_get_members(group), depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

// The file name a part gives itself, decoded: the Content-Disposition
// filename, else the Content-Type name. None when it gives none.
std::optional<QString> decodedFileName(GMimeObject* object)
{
    if (const auto disposition = repairedHeader(object, "Content-Disposition")) {
        const GRef<GMimeContentDisposition> parsed(
            g_mime_content_disposition_parse(nullptr, disposition->constData()));
        if (const char* name =
                parsed ? g_mime_content_disposition_get_parameter(parsed.get(), "filename")
                       : nullptr)
            return headerText(name);
    }
    if (const auto type = repairedHeader(object, "Content-Type")) {
        const GRef<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, type->constData()));
        if (const char* name =
                parsed ? g_mime_content_type_get_parameter(parsed.get(), "name") : nullptr)
            return headerText(name);
    }
    return std::nullopt;
}

// The decoded content of a leaf part (base64 and quoted-printable undone).
QByteArray decodedContent(GMimeObject* object)
{
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content)
        return {};
    const GRef<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, memory.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

// `bytes` in the charset a part declares, as Unicode. Text in a charset that
// is unknown, or that does not convert, reads as UTF-8 when it is UTF-8 and
// as Latin-1 otherwise, so that no text is refused and none turns into
// invalid UTF-8.
QString textInCharset(const QByteArray& bytes, const char* charset)
{
    const char* iconvName = charset && *charset ? g_mime_charset_iconv_name(charset) : nullptr;
    if (iconvName) {
        gsize written = 0;
        GError* error = nullptr;
        const GText converted(g_convert(bytes.constData(), gssize(bytes.size()), "UTF-8", iconvName,
                                        nullptr, &written, &error));
        if (error)
            g_error_free(error);
        if (converted) {
            if (auto text = StrictUtf8(QByteArrayView(converted.get(), qsizetype(written))))
                return *std::move(text);
        }
    }
    return Utf8OrLatin1(bytes);
}

QString partText(GMimeObject* object)
{
    QString text = textInCharset(decodedContent(object),
                                 g_mime_object_get_content_type_parameter(object, "charset"));
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

bool isMediaType(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// The content of a leaf part as a stream, its transfer encoding undone
// while it is read. Null for a part without content.
GRef<GMimeStream> decodedStream(GMimeObject* object)
{
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content)
        return nullptr;
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    GRef<GMimeStream> filtered(g_mime_stream_filter_new(source));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        const GRef<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    }
    g_mime_stream_reset(source);
    g_mime_stream_reset(filtered.get());
    return filtered;
}

// Up to `limit` bytes from the start of a leaf part's decoded content, and
// whether that was all of it.
QByteArray decodedHead(GMimeObject* object, qsizetype limit, bool& whole)
{
    whole = true;
    const GRef<GMimeStream> stream = decodedStream(object);
    if (!stream)
        return {};
    QByteArray head(limit + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < head.size() && !g_mime_stream_eos(stream.get())) {
        const ssize_t n = g_mime_stream_read(stream.get(), head.data() + size, head.size() - size);
        if (n <= 0)
            break;
        size += n;
    }
    whole = size <= limit;
    head.truncate(std::min(size, limit));
    return head;
}

// Copies the decoded content of a leaf part to `fd`, a block at a time.
bool writePartContent(GMimeObject* object, int fd, QString& error)
{
    const GRef<GMimeStream> stream = decodedStream(object);
    if (!stream)
        return true; // an empty part
    std::vector<char> buffer(1 << 16);
    while (!g_mime_stream_eos(stream.get())) {
        const ssize_t n = g_mime_stream_read(stream.get(), buffer.data(), buffer.size());
        if (n < 0) {
            error = u"cannot read the message: "_s + SystemErrorText(errno);
            return false;
        }
        if (!WriteAll(fd, buffer.data(), n)) {
            error = SystemErrorText(errno);
            return false;
        }
    }
    return true;
}

// Whether a part is text that holds nothing but blanks and line breaks (the
// fragment some mailers put after an inline attachment): nothing to lose.
bool isBlankText(GMimeObject* object)
{
    constexpr qsizetype Enough = 4096;
    bool whole = false;
    const QByteArray head = decodedHead(object, Enough, whole);
    return whole && std::all_of(head.begin(), head.end(), [](char c) {
               return c == ' ' || c == '\t' || c == '\r' || c == '\n';
           });
}

// The decoded Subject of an embedded message, read from the head of the
// part's content. Only that one field is read, by hand: the carried
// message's address fields are not the engine's to parse (a hostile one,
// inside a transfer encoding, was never defused).
QString embeddedSubject(GMimeObject* object)
{
    constexpr qsizetype HeaderBytes = 64 * 1024;
    bool whole = false;
    const QByteArray head = decodedHead(object, HeaderBytes, whole);
    QByteArray subject;
    bool found = false;
    bool inSubject = false;
    for (QByteArray line : head.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the end of the header
        if (line.front() == ' ' || line.front() == '\t') {
            if (inSubject)
                subject += ' ' + line.trimmed();
            continue;
        }
        if (found)
            break;
        const qsizetype colon = line.indexOf(':');
        inSubject =
            colon > 0 && line.first(colon).trimmed().compare("subject", Qt::CaseInsensitive) == 0;
        if (inSubject) {
            found = true;
            subject = line.sliced(colon + 1).trimmed();
        }
    }
    const QByteArray repaired = RewriteBase64WordsAsQ(subject);
    const GText decoded(g_mime_utils_header_decode_text(nullptr, repaired.constData()));
    return headerText(decoded.get()).trimmed();
}

} // namespace

struct IncomingMessage::Private
{
    GRef<GMimeStream> stream; // the spool file; parts read from it
    GRef<GMimeMessage> message;
    std::optional<IncomingSender> sender;
    QString subject;
    QString text;
    QList<Attachment> attachments;
    // Some of the message could not be told apart into parts.
    bool partsUnclear = false;

    void walkParts();
};

namespace {

bool isMarkedAttachment(GMimeObject* object)
{
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

bool isEmbeddedMessage(GMimeObject* object)
{
    return isMediaType(object, "message", "*");
}

// The kinds of text a multipart/alternative offers the same content in;
// anything else in it (a calendar, say) is content of its own.
bool isTextVersion(GMimeObject* object)
{
    for (const char* subtype : {"plain", "html", "enriched", "richtext"}) {
        if (isMediaType(object, "text", subtype))
            return true;
    }
    return false;
}

bool isBlank(const char* text)
{
    return !text || std::all_of(text, text + std::strlen(text), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
}

// Calls `visit(leaf, inside)` for every part that is not a multipart, in the
// order of the message, where `inside` tells whether the leaf lies in a
// branch of `alternative` other than `branch`. The walk keeps its own stack:
// the nesting depth of a message is whatever its sender made it.
template <typename Visit>
void forEachLeaf(GMimeObject* root, GMimeObject* alternative, GMimeObject* branch, Visit visit)
{
    std::vector<std::pair<GMimeObject*, bool>> pending;
    if (root)
        pending.emplace_back(root, false);
    while (!pending.empty()) {
        const auto [object, inside] = pending.back();
        pending.pop_back();
        if (!GMIME_IS_MULTIPART(object)) {
            visit(object, inside);
            continue;
        }
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            pending.emplace_back(child, inside || (object == alternative && child != branch));
        }
    }
}

// The nearest multipart/alternative that holds `part`, and its branch that
// does: the other branches are other versions of the same content.
std::pair<GMimeObject*, GMimeObject*>
alternativeHolding(GMimeObject* part, const QHash<GMimeObject*, GMimeObject*>& parents)
{
    GMimeObject* branch = part;
    for (GMimeObject* parent = parents.value(part); parent; parent = parents.value(parent)) {
        if (isMediaType(parent, "multipart", "alternative"))
            return {parent, branch};
        branch = parent;
    }
    return {nullptr, nullptr};
}

} // namespace

// Chooses the message text and collects the attachments, in the order of the
// message. Nothing the message carries is dropped unseen: every leaf part is
// an attachment except the text itself, the other versions of it (the text
// parts of the other branches of its multipart/alternative, such as the HTML
// of a plain-text mail) and text that holds nothing but blanks. An embedded
// message is one attachment, kept whole; its own parts are not the carrying
// message's.
void IncomingMessage::Private::walkParts()
{
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    QHash<GMimeObject*, GMimeObject*> parents;
    {
        std::vector<GMimeObject*> pending;
        if (body)
            pending.push_back(body);
        while (!pending.empty()) {
            GMimeObject* object = pending.back();
            pending.pop_back();
            if (!GMIME_IS_MULTIPART(object)) {
                if (!GMIME_IS_PART(object))
                    partsUnclear = true; // a kind of part this reader does not know
                continue;
            }
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            // Without a boundary found (none declared, a wrong one, nesting
            // past the parser's limit), what the multipart holds is all in
            // its prologue.
            if (g_mime_multipart_get_count(multipart) == 0 &&
                !isBlank(g_mime_multipart_get_prologue(multipart)))
                partsUnclear = true;
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
                GMimeObject* child = g_mime_multipart_get_part(multipart, i);
                parents.insert(child, object);
                pending.push_back(child);
            }
        }
    }

    const auto namedOrMarked = [](GMimeObject* part) {
        return decodedFileName(part).has_value() || isMarkedAttachment(part);
    };
    GMimeObject* plain = nullptr;
    GMimeObject* html = nullptr;
    forEachLeaf(body, nullptr, nullptr, [&](GMimeObject* part, bool) {
        if (!GMIME_IS_PART(part) || isEmbeddedMessage(part) || namedOrMarked(part))
            return;
        if (!plain && isMediaType(part, "text", "plain"))
            plain = part;
        else if (!html && isMediaType(part, "text", "html"))
            html = part;
    });
    GMimeObject* chosen = plain ? plain : html;
    if (chosen)
        text = chosen == plain ? partText(plain) : HtmlToPlainText(partText(html));

    const auto [alternative, branch] =
        chosen ? alternativeHolding(chosen, parents) : std::pair<GMimeObject*, GMimeObject*>();
    forEachLeaf(body, alternative, branch, [&](GMimeObject* part, bool otherVersion) {
        if (part == chosen || !GMIME_IS_PART(part))
            return;
        const std::optional<QString> fileName = decodedFileName(part);
        if (isEmbeddedMessage(part)) {
            QString name = fileName ? CleanLongFileName(*fileName) : QString();
            if (name.isEmpty())
                name = FileNameFromSubject(embeddedSubject(part), u".eml");
            attachments.append({part, AttachmentKind::Other, name});
            return;
        }
        const bool file = fileName || isMarkedAttachment(part);
        if (!file && ((otherVersion && isTextVersion(part)) ||
                      (isMediaType(part, "text", "*") && isBlankText(part))))
            return;
        attachments.append({part, AttachmentKind::FileContents,
                            fileName ? CleanLongFileName(*fileName) : QString()});
    });
}

namespace {
qsizetype liveMessages = 0; // IncomingMessage objects: GMime is used on one thread
}

IncomingMessage::IncomingMessage(std::unique_ptr<Private> d)
    : d(std::move(d))
{
    ++liveMessages;
}

IncomingMessage::~IncomingMessage()
{
    d.reset();
    // The charset names this message brought are forgotten with it; the
    // only other GMime work (writing a message) holds no object between
    // calls.
    if (--liveMessages == 0)
        ForgetCharsetNames();
}

std::unique_ptr<IncomingMessage> IncomingMessage::Parse(const QString& spoolPath, Outcome& status)
{
    EnsureGMime();
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
    // refused below, and reads from a regular file never block anyway.
    // Written only where an address field must be defused; a file that may
    // not be written is read all the same, and refused only if it must be.
    const QByteArray path = QFile::encodeName(spoolPath);
    int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        status =
            Outcome::failure(ErrorCode::NotFound, u"Cannot open the message file " + spoolPath +
                                                      u": " + SystemErrorText(errno));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        status = Outcome::failure(ErrorCode::NotFound,
                                  u"The message file " + spoolPath + u" is not a file");
        return nullptr;
    }
    QString error;
    if (!BoundAddressNesting(fd, error)) {
        ::close(fd);
        status = Outcome::failure(ErrorCode::CallFailed, u"The message file " + spoolPath +
                                                             u" cannot be read safely: " + error);
        return nullptr;
    }

    auto d = std::make_unique<Private>();
    // A spool kept in memory is read through a mapping: read through its
    // descriptor, parsing and decoding cost a seek and a read for every
    // 4 KiB. Only there: nobody else holds it, so it cannot shrink under
    // the mapping (which would end the process), and it is small.
    if (::fcntl(fd, F_GET_SEALS) >= 0 && st.st_size > 0)
        d->stream.reset(g_mime_stream_mmap_new(fd, PROT_READ, MAP_SHARED));
    if (!d->stream)
        d->stream.reset(g_mime_stream_fs_new(fd)); // owns fd from here
    {
        const GRef<GMimeParser> parser(g_mime_parser_new_with_stream(d->stream.get()));
        // Parts keep pointing into the file instead of being copied to
        // memory: the stream stays open as long as the message.
        g_mime_parser_set_persist_stream(parser.get(), TRUE);
        d->message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    }
    if (!d->message) {
        status = Outcome::failure(ErrorCode::CallFailed,
                                  u"The file " + spoolPath + u" holds no mail message");
        return nullptr;
    }

    GMimeObject* message = GMIME_OBJECT(d->message.get());
    if (const auto subject = repairedHeader(message, "Subject")) {
        const GText decoded(g_mime_utils_header_decode_text(nullptr, subject->constData()));
        d->subject = headerText(decoded.get()).trimmed();
    }
    if (const auto from = repairedHeader(message, "From")) {
        const GRef<InternetAddressList> list(
            internet_address_list_parse(nullptr, from->constData()));
        d->sender = firstMailbox(list.get());
    }
    d->walkParts();

    status = Outcome::success();
    return std::unique_ptr<IncomingMessage>(new IncomingMessage(std::move(d)));
}

std::optional<IncomingSender> IncomingMessage::sender() const
{
    return d->sender;
}

QString IncomingMessage::subject() const
{
    return d->subject;
}

QString IncomingMessage::text() const
{
    return d->text;
}

bool IncomingMessage::partsUnclear() const
{
    return d->partsUnclear;
}

qsizetype IncomingMessage::attachmentCount() const
{
    return d->attachments.size();
}

AttachmentKind IncomingMessage::attachmentKind(qsizetype index) const
{
    if (index < 0 || index >= d->attachments.size())
        return AttachmentKind::Other;
    return d->attachments.at(index).kind;
}

QString IncomingMessage::attachmentLongFileName(qsizetype index) const
{
    if (index < 0 || index >= d->attachments.size())
        return {};
    return d->attachments.at(index).longFileName;
}

Outcome IncomingMessage::writeAttachment(qsizetype index, const QString& targetPath) const
{
    if (index < 0 || index >= d->attachments.size())
        return Outcome::failure(ErrorCode::NotFound,
                                u"The message has no attachment %1"_s.arg(index + 1));
    GMimeObject* object = d->attachments.at(index).object;
    return WriteNewFile(targetPath, [object](int fd, QString& error) {
        return writePartContent(object, fd, error);
    });
}
