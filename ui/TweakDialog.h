#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class MainWindow;
class QSignalMapper;
class QSpinBox;
class QVBoxLayout;

// The layout-constant window: one row per registered integer (its name and
// a spin box from -1000 to 1000), in registration order, and the button
// "Update". A spin box writes its integer at once; "Update" has the main
// window redraw with the new values. A tool for the instrument's
// developers: built hidden with the main window, never shown by the program.
//
// Threads: GUI thread only.
class TweakDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TweakDialog(MainWindow* mainWindow);

    // Adds a row for the integer, which must outlive the window; a null
    // pointer adds nothing.
    void addInt(const QString& name, int* value);

private slots:
    void valueChanged(int index);
    void updateTweaks();

private:
    QVBoxLayout* mLayout = nullptr;
    QSignalMapper* mMapper = nullptr;
    QList<QPair<QSpinBox*, int*>> mEntries;
    MainWindow* mMainWindow = nullptr;
};
