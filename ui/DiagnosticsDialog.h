#pragma once

#include <QDialog>
#include <QString>

class Ui_DiagnosticsDialog;

// The diagnostics window: shows the log lines that the application echoes
// when it was started with the diagnostic option "all". Built hidden with
// the main window; it collects from start-up on whether shown or not.
//
// The text keeps the newest MAX_LINES lines, and a message longer than
// MAX_MESSAGE_LENGTH characters is cut, so a long run of the program cannot
// grow it without end.
//
// Threads: GUI thread. The echo may come from any thread; it arrives queued.
class DiagnosticsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MAX_LINES = 5000;
    static constexpr int MAX_MESSAGE_LENGTH = 2000;

    explicit DiagnosticsDialog(QWidget* parent = nullptr);
    ~DiagnosticsDialog() override;

    // The text as shown.
    QString text() const;

private slots:
    void onMessage(QString message);

private:
    Ui_DiagnosticsDialog* mUi;
};
