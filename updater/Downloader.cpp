#include "updater/Downloader.h"

#include "resources/Resources.h"
#include "ui_Downloader.h"
#include "updater/UpdateDownload.h"

#include <QFontMetrics>
#include <QIcon>
#include <QTextBoundaryFinder>

namespace {

// A zero-width space: a place where a word-wrapped label may end a line.
constexpr QChar BREAK_OPPORTUNITY(0x200B);

// The text with a break opportunity between the characters of every word
// (a run without white space) that is wider than width: a word-wrapped label
// breaks lines only between words, so such a word (a path, an address)
// would run past the label's edge. Shorter words stay whole.
QString breakableText(const QString& text, const QFontMetrics& metrics, int width)
{
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        if (metrics.horizontalAdvance(word) > width) {
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
            qsizetype from = 0;
            for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
                if (from > 0)
                    result += BREAK_OPPORTUNITY;
                result += QStringView(word).mid(from, next - from);
                from = next;
            }
        } else {
            result += word;
        }
        while (end < text.size() && text.at(end).isSpace())
            result += text.at(end++);
        start = end;
    }
    return result;
}

} // namespace

Downloader::Downloader(UpdateDownload* download, QWidget* parent)
    : QWidget(parent)
    , mUi(new Ui_Downloader)
    , mDownload(download)
{
    initMeloriaResources();
    mUi->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowIcon(QIcon());
    // The texts carry the server's words (a failure's reason phrase) and the
    // file's name: shown as they stand, never as rich text.
    mUi->downloadLabel->setTextFormat(Qt::PlainText);
    mUi->timeLabel->setTextFormat(Qt::PlainText);
    // A failure's reason takes several lines: the time label wraps, and the
    // window's height follows its lines (see fitHeight).
    mUi->timeLabel->setWordWrap(true);
    setFixedSize(sizeHint());
    mUi->openButton->setEnabled(false);
    mUi->openButton->hide();

    connect(mUi->stopButton, &QPushButton::clicked, mDownload, &UpdateDownload::cancelDownload);
    connect(mUi->openButton, &QPushButton::clicked, mDownload, &UpdateDownload::installUpdate);
    connect(mDownload, &UpdateDownload::changed, this, &Downloader::refresh);
    connect(mDownload, &UpdateDownload::visibilityChanged, this, &Downloader::follow);
    refresh();
}

Downloader::~Downloader()
{
    delete mUi;
}

void Downloader::refresh()
{
    mUi->downloadLabel->setText(mDownload->downloadText());
    // Broken for the label's width as laid out; a hidden window's labels are
    // laid out when it shows (see follow).
    mUi->timeLabel->setText(
        breakableText(mDownload->timeText(), mUi->timeLabel->fontMetrics(), mUi->timeLabel->contentsRect().width()));
    mUi->progressBar->setRange(0, mDownload->progressMaximum());
    mUi->progressBar->setValue(mDownload->progressValue());
    mUi->stopButton->setText(mDownload->stopText());
    mUi->openButton->setEnabled(mDownload->openOffered());
    mUi->openButton->setVisible(mDownload->openOffered());
    fitHeight();
}

void Downloader::fitHeight()
{
    // A label's layout hands its new height up to the frames around it only
    // through posted events; the frames are asked again here, at once.
    mUi->progressFrame->updateGeometry();
    mUi->widget->updateGeometry();
    // The width stays as the form made it; the height is what the wrapped
    // lines of the labels need at that width.
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (needed > 0 && needed != height())
        setFixedSize(width(), needed);
}

void Downloader::follow(bool visible)
{
    if (visible) {
        showNormal();
        // Now laid out: the texts again, for the labels' real widths.
        refresh();
    } else {
        hide();
    }
}
