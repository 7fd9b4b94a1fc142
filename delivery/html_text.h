#pragma once
// The text of a returned page as a browser shows it, for reading the online server's answers.
//
// HtmlVisibleText reduces an HTML document to its visible text: the head (with the title), script,
// style, noscript and template elements, comments and declarations are dropped; tags are removed;
// entities are decoded (the named entities of HTML 4 Latin-1 and the common specials, and numeric
// ones); runs of blanks and line breaks collapse to one blank as in a rendered page, while block
// elements (paragraphs, divisions, headings, list items, table rows and so on) and <br> start new
// lines, table cells are separated by a tab and <pre> keeps its text as written. The result is
// trimmed.
//
// PageAnswerText decodes a reply body (the charset of its Content-Type, else of a <meta> tag, else
// the system code page rules of foundation/code_page.h) and gives the answer text: a text/plain
// body as its lines joined with line breaks, anything else through HtmlVisibleText; trimmed both.

#include <QByteArray>
#include <QString>

namespace ov::delivery {

QString HtmlVisibleText(const QString& html);

QString DecodePage(const QByteArray& body, const QByteArray& contentType);

QString PageAnswerText(const QByteArray& body, const QByteArray& contentType);

} // namespace ov::delivery
