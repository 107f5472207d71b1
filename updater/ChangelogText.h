#pragma once

#include <QString>

// The changelog of an update feed, made fit for the update window. The feed
// may send rich text, but the window lays out only what this gives: the first
// MAX_CHARS characters, and of their markup only a few tags of text
// formatting (paragraphs, line breaks, rules, headings, bold, italic,
// underline, strike-through, code, preformatted text, quotes and lists),
// without any attribute, nested at most MAX_NESTING deep, and no more than
// MAX_ELEMENTS of them: later paragraphs and list items become line breaks,
// since the text layout's time grows faster than the items of one list.
// Tables, images, links, styles, scripts and every other tag are dropped,
// their text kept (the text of scripts, styles and the head is dropped too);
// table cells are kept apart by a blank and rows end in a line break. Text
// without markup is shown as plain text. So whatever the feed sends, the
// result is laid out in a time bounded by these limits.
//
// Threads: any (pure functions).
namespace changelog {

// Longer changelogs are cut here (on a character boundary).
inline constexpr qsizetype MAX_CHARS = 64 * 1024;
// Deeper elements are dropped, their text kept.
inline constexpr int MAX_NESTING = 8;
// Elements beyond this many are dropped, their text kept.
inline constexpr int MAX_ELEMENTS = 1000;

// The changelog as HTML of the tags above only.
QString toHtml(const QString& changelog);

} // namespace changelog
