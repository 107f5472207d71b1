#include "updater/ChangelogText.h"

#include <QList>
#include <QStringList>
#include <QTextDocument>

namespace changelog {

namespace {

// Tags kept (without attributes) while they nest no deeper than MAX_NESTING.
const QStringList KEPT = {"p",  "h1",   "h2",  "h3",         "h4", "h5", "h6", "b",  "strong",
                          "i",  "em",   "u",   "s",          "code", "pre", "blockquote", "ul", "ol", "li"};
// Kept tags that begin a line of their own.
const QStringList BLOCKS = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote", "ul", "ol", "li"};
// Tags kept that have no content.
const QStringList EMPTY = {"br", "hr"};
// Tags whose content is dropped with them.
const QStringList HIDDEN = {"script", "style", "head", "title"};
// Longest entity reference read, "&" and ";" included.
constexpr qsizetype MAX_ENTITY = 12;

// The text of a feed, cut to MAX_CHARS without splitting a surrogate pair.
QString bounded(const QString& text)
{
    if (text.size() <= MAX_CHARS)
        return text;
    qsizetype cut = MAX_CHARS;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

// The character of an entity reference ("amp", "#60", "#x3C"), or 0 when it
// is none that is read.
char32_t entity(QStringView name)
{
    if (name == u"amp")
        return '&';
    if (name == u"lt")
        return '<';
    if (name == u"gt")
        return '>';
    if (name == u"quot")
        return '"';
    if (name == u"apos")
        return '\'';
    if (name == u"nbsp")
        return 0xA0;
    if (!name.startsWith(u'#'))
        return 0;
    bool ok = false;
    const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
    const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return char32_t(code);
}

// Text between tags, its entity references read, escaped for HTML.
QString textOf(QStringView text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            const qsizetype end = text.indexOf(u';', i + 1);
            if (end > i + 1 && end - i < MAX_ENTITY) {
                if (const char32_t c = entity(text.mid(i + 1, end - i - 1))) {
                    plain += QString::fromUcs4(&c, 1);
                    i = end;
                    continue;
                }
            }
        }
        plain += text.at(i);
    }
    return plain.toHtmlEscaped();
}

bool isTagStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'/' || c == u'!' || c == u'?';
}

// Builds the kept HTML, tag by tag.
class Writer
{
public:
    void text(QStringView text)
    {
        if (mHiddenUntil.isEmpty())
            mOut += textOf(text);
    }

    void tag(QStringView inside)
    {
        const bool closing = inside.startsWith(u'/');
        qsizetype n = closing ? 1 : 0;
        QString name;
        while (n < inside.size() && inside.at(n).isLetterOrNumber() && inside.at(n).unicode() < 128)
            name += inside.at(n++).toLower();
        // Comments' ends, declarations and processing instructions say nothing.
        if (name.isEmpty())
            return;
        if (!mHiddenUntil.isEmpty()) {
            if (closing && name == mHiddenUntil)
                mHiddenUntil.clear();
            return;
        }
        if (HIDDEN.contains(name)) {
            if (!closing && !inside.endsWith(u'/'))
                mHiddenUntil = name;
            return;
        }
        if (EMPTY.contains(name)) {
            if (!closing)
                mOut += "<" + name + ">";
            return;
        }
        if (name == u"td" || name == u"th") {
            if (!closing)
                mOut += ' ';
            return;
        }
        if (name == u"tr") {
            if (closing)
                lineBreak();
            return;
        }
        if (!KEPT.contains(name))
            return;
        if (!closing) {
            // Past the limit of elements a block is only a new line.
            if (mElements >= MAX_ELEMENTS) {
                if (BLOCKS.contains(name))
                    lineBreak();
                return;
            }
            // A list item or paragraph ends where the next one begins.
            if ((name == u"li" || name == u"p") && !mOpen.isEmpty() && mOpen.last() == name)
                mOut += "</" + mOpen.takeLast() + ">";
            if (mOpen.size() < MAX_NESTING) {
                mOpen.append(name);
                mOut += "<" + name + ">";
                ++mElements;
            }
            return;
        }
        // A closing tag ends its element and every one opened inside it; a
        // closing tag of nothing open is dropped.
        const qsizetype at = mOpen.lastIndexOf(name);
        if (at < 0)
            return;
        while (mOpen.size() > at)
            mOut += "</" + mOpen.takeLast() + ">";
    }

    QString finish()
    {
        while (!mOpen.isEmpty())
            mOut += "</" + mOpen.takeLast() + ">";
        return mOut;
    }

private:
    // One line break, however many ask for it in a row.
    void lineBreak()
    {
        if (!mOut.endsWith("<br>"))
            mOut += "<br>";
    }

    QString mOut;
    QStringList mOpen;
    int mElements = 0;
    QString mHiddenUntil;
};

} // namespace

QString toHtml(const QString& changelog)
{
    const QString text = bounded(changelog);
    if (!Qt::mightBeRichText(text))
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);

    Writer writer;
    const QStringView view(text);
    qsizetype i = 0;
    while (i < view.size()) {
        const qsizetype open = view.indexOf(u'<', i);
        if (open < 0) {
            writer.text(view.mid(i));
            break;
        }
        // A "<" that starts no tag is text.
        if (open + 1 >= view.size() || !isTagStart(view.at(open + 1))) {
            writer.text(view.mid(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        writer.text(view.mid(i, open - i));
        if (view.mid(open).startsWith(u"<!--")) {
            const qsizetype end = view.indexOf(u"-->", open + 4);
            i = end < 0 ? view.size() : end + 3;
            continue;
        }
        const qsizetype close = view.indexOf(u'>', open + 1);
        // An unclosed tag at the end is dropped.
        if (close < 0)
            break;
        writer.tag(view.mid(open + 1, close - open - 1).trimmed());
        i = close + 1;
    }
    return writer.finish();
}

} // namespace changelog
