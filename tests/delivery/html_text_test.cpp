// The visible text of returned pages, as the online client reads the server's answers.

#include "delivery/html_text.h"

#include <gtest/gtest.h>

using ov::delivery::HtmlVisibleText;
using ov::delivery::PageAnswerText;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(HtmlText, VisibleTextAsABrowserShowsIt)
{
    struct Case
    {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"MC;OK", "MC;OK"},
        {"  MC;OK;12345 \r\n", "MC;OK;12345"},
        {"<html><head><title>WCUtil</title><style>div{x:1}</style></head><body><div>MC;OK</div></body></"
         "html>",
         "MC;OK"},
        {"<html><head><title>T</title><body>FN;abc.xml", "FN;abc.xml"}, // head never closed
        {"<body><script type='text/javascript'>var a = '<div>no</div>';</script>EE;Server &amp; "
         "database</body>",
         "EE;Server & database"},
        {"<body><!-- MC;OK --><p>MM;first</p><p>second</p></body>", "MM;first\nsecond"},
        {"<p>a\n   b\t c</p>", "a b c"},
        {"line 1<br>line 2<br/><br />line 4", "line 1\nline 2\n\nline 4"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "a\tb\nc"},
        {"<pre>\n  kept   as\n written</pre>", "kept   as\n written"},
        {"&lt;b&gt; &#233;&#xE9; &eacute; &copy; &#150; &bogus; & x", "<b> éé é © – &bogus; & x"},
        {"<a href=\"x>y\" title='>'>link</a> text", "link text"},
        {"a < b and c<5", "a < b and c<5"},
        {"<noscript>enable scripts</noscript><template><p>t</p></template>shown", "shown"},
        {"<!DOCTYPE html><?xml version=\"1.0\"?><html><body>x</body></html>", "x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlVisibleText(L(c.html)), L(c.text)) << c.html;
}

TEST(HtmlText, PagesAreDecodedByTheirCharsetAndPlainTextIsKept)
{
    // Latin-1 / Windows-1252 by header, UTF-8 by header, by <meta>, and by the system code page rules.
    EXPECT_EQ(PageAnswerText("<body>EE;Fehler \xE4</body>", "text/html; charset=iso-8859-1"),
              L("EE;Fehler ä"));
    EXPECT_EQ(PageAnswerText("<body>EE;Fehler \xC3\xA4</body>", "text/html; charset=UTF-8"),
              L("EE;Fehler ä"));
    EXPECT_EQ(PageAnswerText("<head><meta charset=\"utf-8\"></head><body>\xC3\xA4</body>", "text/html"),
              L("ä"));
    EXPECT_EQ(PageAnswerText("<body>\x80 \xE4</body>", ""), L("€ ä"));
    // text/plain is shown as it stands (no markup read), its lines joined with line breaks.
    EXPECT_EQ(PageAnswerText(" MC;OK <b>\r\nsecond\r\n", "text/plain"), L("MC;OK <b>\nsecond"));
}
