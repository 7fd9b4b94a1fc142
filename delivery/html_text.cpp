/*
 * Turns a fetched server answer into readable text. DecodePage picks the character set from the
 * Content-Type, else from the first meta tag, and decodes the bytes; PageAnswerText then either
 * normalises plain text or hands the string to HtmlVisibleText. That function walks the markup
 * once, skipping comments, declarations and hidden elements. It passes the text between tags
 * through DecodeEntities into a TextBuilder and tells the builder where blocks, line breaks and
 * table cells fall. TextBuilder collapses whitespace outside pre and joins the final lines.
 */
#include "delivery/html_text.h"

#include "foundation/code_page.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>

namespace ov::delivery {
namespace {

// Elements whose content a browser does not show.
bool IsHidden(const QString& name)
{
    // Names are matched in lower case; HtmlVisibleText lowers tag names before asking.
    static const QSet<QString> hidden = {QStringLiteral("head"),     QStringLiteral("title"),
                                         QStringLiteral("script"),   QStringLiteral("style"),
                                         QStringLiteral("noscript"), QStringLiteral("template")};
    return hidden.contains(name);
}

// Elements that begin and end a line of their own.
bool IsBlock(const QString& name)
{
    static const QSet<QString> blocks = {
        QStringLiteral("address"),    QStringLiteral("article"), QStringLiteral("aside"),
        QStringLiteral("blockquote"), QStringLiteral("body"),    QStringLiteral("caption"),
        QStringLiteral("center"),     QStringLiteral("dd"),      QStringLiteral("details"),
        QStringLiteral("dialog"),     QStringLiteral("dir"),     QStringLiteral("div"),
        QStringLiteral("dl"),         QStringLiteral("dt"),      QStringLiteral("fieldset"),
        QStringLiteral("figcaption"), QStringLiteral("figure"),  QStringLiteral("footer"),
        QStringLiteral("form"),       QStringLiteral("h1"),      QStringLiteral("h2"),
        QStringLiteral("h3"),         QStringLiteral("h4"),      QStringLiteral("h5"),
        QStringLiteral("h6"),         QStringLiteral("header"),  QStringLiteral("hr"),
        QStringLiteral("html"),       QStringLiteral("legend"),  QStringLiteral("li"),
        QStringLiteral("main"),       QStringLiteral("menu"),    QStringLiteral("nav"),
        QStringLiteral("ol"),         QStringLiteral("option"),  QStringLiteral("p"),
        QStringLiteral("pre"),        QStringLiteral("section"), QStringLiteral("summary"),
        QStringLiteral("table"),      QStringLiteral("tbody"),   QStringLiteral("tfoot"),
        QStringLiteral("thead"),      QStringLiteral("tr"),      QStringLiteral("ul")};
    return blocks.contains(name);
}

const QHash<QString, char32_t>& NamedEntities()
{
    // Built once on first use. Lookups are case-sensitive, so "Eacute" and "eacute" are separate
    // entries.
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t;
        // HTML 4 Latin-1 entities, code points 160 to 255 in order.
        static const char* const latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
            "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
            "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
            "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
            "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
            "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
            "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
            "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
            "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
            "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        // Each Latin-1 name takes the next code point in turn, so the list's order matters: "nbsp"
        // is 160 and "yuml" is the last.
        char32_t code = 160;
        for (const char* name : latin1)
            t.insert(QString::fromLatin1(name), code++);
        const std::pair<const char*, char32_t> specials[] = {
            {"amp", U'&'},     {"lt", U'<'},      {"gt", U'>'},       {"quot", U'"'},    {"apos", U'\''},
            {"euro", 0x20AC},  {"trade", 0x2122}, {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014},
            {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bull", 0x2022}};
        for (const auto& [name, value] : specials)
            t.insert(QString::fromLatin1(name), value);
        return t;
    }();
    return table;
}

QString CodePointText(uint value)
{
    // E.g. &#128; yields the character Windows-1252 has at byte 128, not the control character
    // U+0080.
    if (value >= 128 && value < 160) // browsers read these as Windows-1252 bytes
        return foundation::DecodeWindows1252(QByteArray(1, char(value)));
    // Zero, values past the Unicode range and lone surrogates become U+FFFD, the replacement
    // character.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return QString(QChar(0xFFFD));
    const char32_t c = value;
    return QString::fromUcs4(&c, 1);
}

// Decodes the entities of a piece of text.
QString DecodeEntities(QStringView text)
{
    // Text without '&' is returned as it is, with no character-by-character copy.
    if (!text.contains(QLatin1Char('&')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
        // A reference must end with ';' within 32 characters; "&amp" without one, or an '&' with
        // no later ';', stays as written.
        if (semi < 0 || semi - i > 32) {
            out += c;
            ++i;
            continue;
        }
        const QStringView body = text.mid(i + 1, semi - i - 1);
        bool known = false;
        if (body.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // "&#x41;" and "&#65;" both give "A"; an empty or overflowing number makes toUInt
            // fail, and the text stays literal.
            const uint value =
                (body.size() > 1 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X')))
                    ? body.mid(2).toUInt(&ok, 16)
                    : body.mid(1).toUInt(&ok, 10);
            if (ok) {
                out += CodePointText(value);
                known = true;
            }
        } else {
            const auto it = NamedEntities().constFind(body.toString());
            if (it != NamedEntities().cend()) {
                const char32_t value = it.value();
                out += QString::fromUcs4(&value, 1);
                known = true;
            }
        }
        // An unknown reference such as "&foo;" is kept as text: only the '&' is copied here, and
        // the rest follows as ordinary characters.
        if (known) {
            i = semi + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool IsCollapsible(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// Collects rendered lines.
class TextBuilder
{
public:
    // Inside pre, CR is dropped, each LF ends a line even when empty, and blanks are kept. Outside
    // pre, a whitespace run becomes one pending space, written only before the next visible
    // character and only when the line already has text; e.g. "  a \n b " adds "a b".
    void Text(const QString& text, bool pre)
    {
        for (const QChar c : text) {
            if (pre) {
                if (c == QLatin1Char('\n'))
                    FlushLine(true);
                else if (c != QLatin1Char('\r'))
                    line_ += c;
                pendingSpace_ = false;
            } else if (IsCollapsible(c)) {
                pendingSpace_ = !line_.isEmpty();
            } else {
                if (pendingSpace_)
                    line_ += QLatin1Char(' ');
                pendingSpace_ = false;
                line_ += c;
            }
        }
    }
    // A block boundary: the current line ends when it holds anything.
    void Block()
    {
        if (!line_.isEmpty())
            FlushLine(false);
    }
    // <br>: the current line ends, also when empty.
    void LineBreak() { FlushLine(true); }
    // A tab separates a cell from earlier text on the line; the first cell of a row adds none, and
    // a pending space before it is dropped.
    void Cell()
    {
        if (!line_.isEmpty())
            line_ += QLatin1Char('\t');
        pendingSpace_ = false;
    }
    QString Result()
    {
        // Pending text is flushed first; trimming the joined lines drops leading and trailing
        // empty lines left by br or pre.
        Block();
        return lines_.join(QLatin1Char('\n')).trimmed();
    }

private:
    void FlushLine(bool keepEmpty)
    {
        QString finished = line_;
        // Trailing whitespace goes even on pre lines. Block passes keepEmpty false, so repeated
        // block boundaries never add empty lines, while br and an LF in pre do.
        while (!finished.isEmpty() && IsCollapsible(finished.back()))
            finished.chop(1);
        if (!finished.isEmpty() || keepEmpty)
            lines_.append(finished);
        line_.clear();
        pendingSpace_ = false;
    }

    QStringList lines_;
    QString line_;
    bool pendingSpace_ = false;
};

bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char('_');
}

// Index just past the '>' that ends the tag beginning at `from`, attribute quotes respected.
qsizetype TagEnd(const QString& html, qsizetype from)
{
    // A quote starts a quoted value only outside quotes, so in <a title="x>y"> the inner '>' does
    // not end the tag. With no closing '>', the tag runs to the end.
    QChar quote;
    for (qsizetype i = from; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return html.size();
}

// Index of the first of `needles` (letters compared without case) at or after `from`, else the end.
qsizetype FindFirst(const QString& html, qsizetype from, std::initializer_list<QString> needles)
{
    qsizetype best = html.size();
    for (const QString& needle : needles) {
        const qsizetype at = html.indexOf(needle, from, Qt::CaseInsensitive);
        if (at >= 0 && at < best)
            best = at;
    }
    return best;
}

QString CharsetOf(const QByteArray& text)
{
    // The bytes are read as Latin-1, so every byte maps to one character; 'text/html;
    // charset="UTF-8"' gives "utf-8".
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

} // namespace

QString HtmlVisibleText(const QString& html)
{
    TextBuilder text;
    int preDepth = 0;
    qsizetype i = 0;
    // textStart marks the first character not yet given to the builder; each tag flushes the text
    // before it and moves textStart past itself.
    qsizetype textStart = 0;
    auto flushText = [&](qsizetype end) {
        if (end > textStart)
            text.Text(DecodeEntities(QStringView(html).mid(textStart, end - textStart)), preDepth > 0);
    };
    while (i < html.size()) {
        // A '<' as the last character is text.
        if (html[i] != QLatin1Char('<') || i + 1 >= html.size()) {
            ++i;
            continue;
        }
        const QChar next = html[i + 1];
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            flushText(i);
            // A comment runs to "-->", or to the end when unclosed; other "<!" and "<?" constructs
            // end at their '>'.
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? html.size() : end + 3;
            } else {
                i = TagEnd(html, i + 2);
            }
            textStart = i;
            continue;
        }
        const bool closing = next == QLatin1Char('/');
        const qsizetype nameStart = i + (closing ? 2 : 1);
        // A '<' not followed by a letter (after an optional '/') stays text, so "a < b" is kept.
        if (nameStart >= html.size() || !html[nameStart].isLetter()) {
            ++i; // a literal "<"
            continue;
        }
        flushText(i);
        qsizetype nameEnd = nameStart;
        while (nameEnd < html.size() && IsNameChar(html[nameEnd]))
            ++nameEnd;
        const QString name = html.mid(nameStart, nameEnd - nameStart).toLower();
        const qsizetype end = TagEnd(html, nameEnd);
        // E.g. "<br/>" ends with "/>", so end - 2 points at '/'; a self-closing hidden element
        // hides nothing.
        const bool selfClosing = end >= 2 && html[end - 2] == QLatin1Char('/');
        i = end;
        if (closing) {
            if (name == QLatin1String("pre") && preDepth > 0)
                --preDepth;
            if (IsBlock(name))
                text.Block();
        } else if (IsHidden(name) && !selfClosing) {
            // The head also ends where the body begins, as browsers read pages that do not close it.
            const qsizetype stop =
                name == QLatin1String("head")
                    ? FindFirst(html, i, {QStringLiteral("</head"), QStringLiteral("<body")})
                    : FindFirst(html, i, {QStringLiteral("</") + name});
            // Only a closing tag is consumed; when "<body" stopped the head, i stays on it so it
            // is parsed next. With neither found, the rest of the page is hidden.
            i = stop < html.size() && html.mid(stop, 2) == QLatin1String("</") ? TagEnd(html, stop) : stop;
        } else if (name == QLatin1String("br")) {
            text.LineBreak();
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            text.Cell();
        } else if (IsBlock(name)) {
            text.Block();
            // preDepth counts open pre elements, so whitespace is kept until the last one closes;
            // a stray </pre> cannot make it negative.
            if (name == QLatin1String("pre")) {
                ++preDepth;
                // A line break right after <pre> is not shown.
                if (i < html.size() && html[i] == QLatin1Char('\r'))
                    ++i;
                if (i < html.size() && html[i] == QLatin1Char('\n'))
                    ++i;
            }
        }
        textStart = i;
    }
    flushText(html.size());
    return text.Result();
}

QString DecodePage(const QByteArray& body, const QByteArray& contentType)
{
    QString charset = CharsetOf(contentType);
    if (charset.isEmpty()) {
        // Only the first "<meta" in the first 4096 bytes is read, within 512 bytes and up to its
        // '>'. Without a '>' in that range, left(0) yields nothing.
        const qsizetype meta = body.left(4096).toLower().indexOf("<meta");
        if (meta >= 0)
            charset = CharsetOf(body.mid(meta, 512).left(body.mid(meta, 512).indexOf('>') + 1));
    }
    // A charset in the header wins over the page's meta tag.
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(body);
    if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1") ||
        charset == QLatin1String("windows-1252") || charset == QLatin1String("cp1252") ||
        charset == QLatin1String("us-ascii"))
        return foundation::DecodeWindows1252(body); // browsers read Latin-1 pages as Windows-1252
    // Other names go to QStringDecoder; an unknown name, or no charset at all, falls back to the
    // system code page.
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return foundation::DecodeSystemCodePage(body);
}

QString PageAnswerText(const QByteArray& body, const QByteArray& contentType)
{
    const QString text = DecodePage(body, contentType);
    // Compared after trimming and lowering, so "Text/Plain; charset=utf-8" also counts; its line
    // ends become LF and the outer blank space goes.
    if (contentType.trimmed().toLower().startsWith("text/plain")) {
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        return text.split(lineEnd).join(QLatin1Char('\n')).trimmed();
    }
    return HtmlVisibleText(text);
}

} // namespace ov::delivery
