/*
 * Turns the text of an ASX playlist or a "[Reference]" file into a flat list of network addresses.
 * The start of the document decides between a line pattern and an XML reader. Both pass what they
 * find through one filter, which resolves an address against the base and drops it unless a known
 * network scheme results.
 */
#include "platform/player/asx.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace platform::qt::asx {
namespace {

bool IsNetworkScheme(const QString& scheme) {
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("mms"),  QStringLiteral("mmsh"),
                                        QStringLiteral("mmst"), QStringLiteral("mmsu"),
                                        QStringLiteral("rtsp"), QStringLiteral("rtmp")};
    return schemes.contains(scheme.toLower());
}

// A blank href and one with any other scheme are dropped without a sign to the caller. With an
// http base, "live.mp3" takes the base's scheme and host and is kept, while a "file:" address is
// not.
void Add(QList<Ref>& refs, const QString& href, bool playlist, const QUrl& base) {
    const QString trimmed = href.trimmed();
    if (trimmed.isEmpty()) return;
    const QUrl url = base.resolved(QUrl(trimmed));
    if (!IsNetworkScheme(url.scheme())) return;
    // An absolute reference is handed on as written: the engine knows best what to make of it.
    const bool relative = QUrl(trimmed).isRelative();
    refs.append({relative ? url.toString(QUrl::FullyEncoded) : trimmed, playlist});
}

// Hand-written ASX often carries bare '&' in addresses and HTML entities that XML does not
// know; escape every '&' that does not begin an XML entity, so the reader keeps going.
QByteArray EscapeStrayAmpersands(const QByteArray& document) {
    // "a=1&b=2" becomes "a=1&amp;b=2", while "&amp;" and "&#38;" stay as they are.
    static const QRegularExpression stray(
        QStringLiteral("&(?!(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);)"));
    QString text = QString::fromUtf8(document);
    text.replace(stray, QStringLiteral("&amp;"));
    return text.toUtf8();
}

// XML names are case-sensitive, so a plain lookup of "href" would miss "HREF". A missing attribute
// gives an empty string, which Add drops.
QString Attribute(const QXmlStreamAttributes& attributes, QStringView name) {
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name().compare(name, Qt::CaseInsensitive) == 0) return a.value().toString();
    }
    return {};
}

QList<Ref> ReadReferenceFile(const QByteArray& document, const QUrl& base) {
    static const QRegularExpression line(
        QStringLiteral("^\\s*Ref[0-9]+\\s*=\\s*(\\S.*?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QList<Ref> refs;
    auto it = line.globalMatch(QString::fromUtf8(document));
    while (it.hasNext()) Add(refs, it.next().captured(1), false, base);
    return refs;
}

}  // namespace

bool IsAsxAddress(const QString& address) {
    const QString path = QUrl(address.trimmed()).path().toLower();
    return path.endsWith(u".asx") || path.endsWith(u".wax") || path.endsWith(u".wvx");
}

// Only the first 1024 bytes count. "<asx" may stand anywhere in them, for instance after an XML
// declaration, but "[reference]" must come first after white space.
bool IsAsxDocument(const QByteArray& head) {
    const QByteArray start = head.left(1024).trimmed().toLower();
    return start.contains("<asx") || start.startsWith("[reference]");
}

QList<Ref> Read(const QByteArray& document, const QUrl& base) {
    if (document.trimmed().toLower().startsWith("[reference]"))
        return ReadReferenceFile(document, base);

    QList<Ref> refs;
    QXmlStreamReader xml(EscapeStrayAmpersands(document));
    // Whatever was read before a syntax error still counts.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        // Nesting is not looked at: a ref counts wherever it stands, in any mix of upper and lower
        // case.
        if (name.compare(u"ref", Qt::CaseInsensitive) == 0)
            Add(refs, Attribute(xml.attributes(), u"href"), false, base);
        else if (name.compare(u"entryref", Qt::CaseInsensitive) == 0)
            Add(refs, Attribute(xml.attributes(), u"href"), true, base);
    }
    return refs;
}

}  // namespace platform::qt::asx
