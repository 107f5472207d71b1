#pragma once

#include <QWidget>

class UpdateDownload;
class Ui_Downloader;

// The small window of a running update download: the logo, the download
// label with the sizes, the progress bar, the time label, and the Open and
// Stop buttons. It shows what its UpdateDownload keeps, shows and hides
// itself as the download asks, and hands its buttons to it (Stop or Close to
// cancelDownload(), Open to installUpdate()). A title bar without close
// button: the Stop button is the way out. Its labels show plain text only.
//
// The window's width is fixed by its form; the time label, which may hold a
// failure's reason, wraps its lines (a word too long for a line, such as a
// path or an address, is broken between its characters), and the window's
// height follows them.
//
// Threads: GUI thread only.
class Downloader : public QWidget
{
    Q_OBJECT

public:
    explicit Downloader(UpdateDownload* download, QWidget* parent = nullptr);
    ~Downloader() override;

    UpdateDownload* download() const { return mDownload; }

private slots:
    void refresh();
    void follow(bool visible);

private:
    // A fixed size: the form's width, the height that the labels need.
    void fitHeight();

    Ui_Downloader* mUi;
    UpdateDownload* mDownload;
};
