/*
 * Checks changelog::toHtml, which turns a feed's changelog into HTML that keeps only text
 * formatting. Other markup is dropped or flattened to its text, entities are escaped again and
 * tags are balanced. Nesting, the number of elements and the length are capped at MAX_NESTING,
 * MAX_ELEMENTS and MAX_CHARS.
 */
#include "tests/support/TestSupport.h"
#include "updater/ChangelogText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>

namespace {

struct ChangelogCase
{
    const char* name;
    QString feed;
    QString html;
};

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const ChangelogCase& c, std::ostream* out)
{
    *out << c.name;
}

class Changelog : public ::testing::TestWithParam<ChangelogCase>
{
};

TEST_P(Changelog, KeepsOnlyTextFormatting)
{
    EXPECT_EQ(changelog::toHtml(GetParam().feed), GetParam().html);
}

// Invalid entities, such as unknown names, zero or a lone surrogate, come out as escaped literal
// text, while numeric entities of real characters become the characters. Table cells become spaced
// text, and each row ends in a line break.
INSTANTIATE_TEST_SUITE_P(
    Table, Changelog,
    ::testing::Values(
        ChangelogCase{"plain_text", "Fixes a < b & c", "<p>Fixes a &lt; b &amp; c</p>"},
        ChangelogCase{"formatting", "<p>Faster <b>arbor</b></p><ul><li>one<li>two</ul>",
                      "<p>Faster <b>arbor</b></p><ul><li>one</li><li>two</li></ul>"},
        ChangelogCase{"attributes_dropped", "<p style=\"color:red\" onclick=x>Red</p>", "<p>Red</p>"},
        ChangelogCase{"table_flattened", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>",
                      " a b<br> c<br>"},
        ChangelogCase{"nested_tables", QString("<table><tr><td>").repeated(22) + "deep", QString(22, ' ') + "deep"},
        ChangelogCase{"script_and_style_text_dropped",
                      "<style>p{font-size:90px}</style><script>alert(1)</script><p>x</p>", "<p>x</p>"},
        ChangelogCase{"images_and_links_keep_their_text",
                      "<p><img src=\"/etc/passwd\"><a href=\"https://x.invalid\">more</a></p>", "<p>more</p>"},
        ChangelogCase{"entities", "<p>1 < 2 &lt;b&gt; &#x263A; &#9731; &bogus; &#0; &#xD800;</p>",
                      QString::fromUtf8("<p>1 &lt; 2 &lt;b&gt; \xe2\x98\xba \xe2\x98\x83 &amp;bogus; &amp;#0; "
                                        "&amp;#xD800;</p>")},
        ChangelogCase{"unclosed", "<b>bold <i>both", "<b>bold <i>both</i></b>"},
        ChangelogCase{"crossed", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
        ChangelogCase{"stray_closing_tags", "<p>x</b></p></ul>", "<p>x</p>"},
        ChangelogCase{"comment_and_doctype", "<!DOCTYPE html><!-- <table> --><p>x</p>", "<p>x</p>"},
        ChangelogCase{"unfinished_tag", "<p>x</p><table", "<p>x</p>"},
        ChangelogCase{"head_dropped", "<html><head><title>T</title></head><body><h3>New</h3></body></html>",
                      "<h3>New</h3>"}));

// The deepest nesting of elements in the HTML.
int depthOf(const QString& html)
{
    // Only bare tags match. br and hr have no closing tag, so they would raise the depth for good,
    // which is why they are skipped below.
    static const QRegularExpression tag("<(/?)([a-z0-9]+)>");
    int depth = 0;
    int deepest = 0;
    for (const QRegularExpressionMatch& m : tag.globalMatch(html)) {
        const QString name = m.captured(2);
        if (name == "br" || name == "hr")
            continue;
        // Example: "<b><i>x</i></b>" goes 1, 2, 1, 0, so the deepest is 2.
        depth += m.captured(1).isEmpty() ? 1 : -1;
        deepest = qMax(deepest, depth);
    }
    return deepest;
}

TEST(Changelog, NestsNoDeeperThanItsLimit)
{
    const QString html = changelog::toHtml(QString("<ul><li><blockquote><b>").repeated(100) + "deep");
    // Four hundred nested elements come out at exactly the limit, and the text survives, closed by
    // at least two full rounds of the repeated tags.
    EXPECT_EQ(depthOf(html), changelog::MAX_NESTING);
    EXPECT_TRUE(html.endsWith("deep" + QString("</b></blockquote></li></ul>").repeated(2)));
}

// One list of thousands of items took seconds to lay out: past the limit of
// elements the items become lines, their text all kept.
TEST(Changelog, KeepsNoMoreElementsThanItsLimit)
{
    const QString html = changelog::toHtml("<ul>" + QString("<li>x").repeated(3000));
    // One ul plus MAX_ELEMENTS - 1 items stay elements, and every later item becomes a line ending
    // in br, which gives 3000 - (MAX_ELEMENTS - 1) breaks, with no x lost.
    EXPECT_EQ(html.count("<li>") + html.count("<ul>"), changelog::MAX_ELEMENTS);
    EXPECT_EQ(html.count("x"), 3000);
    EXPECT_EQ(html.count("<br>"), 3000 - (changelog::MAX_ELEMENTS - 1));
}

TEST(Changelog, IsCutAtItsLengthBetweenCharacters)
{
    // The cut would fall inside the last surrogate pair.
    const QString note = QString::fromUtf8("\xf0\x9f\x8e\xb5");
    // The note is a surrogate pair placed where the cut meets it; the expected text shows the pair
    // dropped whole, together with every b after it.
    const QString feed = "<p>" + QString(changelog::MAX_CHARS - 4, 'a') + note + QString(100000, 'b') + "</p>";
    QTextDocument document;
    document.setHtml(changelog::toHtml(feed));
    const QString text = document.toPlainText();
    EXPECT_EQ(text, QString(changelog::MAX_CHARS - 4, 'a'));

    // With no markup at all, exactly MAX_CHARS characters remain.
    const QString plain = QString(changelog::MAX_CHARS * 2, 'c');
    document.setHtml(changelog::toHtml(plain));
    EXPECT_EQ(document.toPlainText().size(), changelog::MAX_CHARS);
}

} // namespace
