#include "updater/Downloader.h"

#include "resources/Resources.h"
#include "ui_Downloader.h"
#include "updater/UpdateDownload.h"

#include <QIcon>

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
    mUi->timeLabel->setText(mDownload->timeText());
    mUi->progressBar->setRange(0, mDownload->progressMaximum());
    mUi->progressBar->setValue(mDownload->progressValue());
    mUi->stopButton->setText(mDownload->stopText());
    mUi->openButton->setEnabled(mDownload->openOffered());
    mUi->openButton->setVisible(mDownload->openOffered());
}

void Downloader::follow(bool visible)
{
    if (visible)
        showNormal();
    else
        hide();
}
