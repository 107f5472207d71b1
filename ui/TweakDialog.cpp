/*
 * Binds spin boxes to integers owned by the caller. addInt inserts each row above Update and maps
 * the spin box to its index in mEntries, so valueChanged writes the new value back through the
 * stored pointer. Update forwards to the main window.
 */
#include "ui/TweakDialog.h"

#include "ui/MainWindow.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalMapper>
#include <QSpinBox>
#include <QVBoxLayout>

TweakDialog::TweakDialog(MainWindow* mainWindow)
    : QDialog(mainWindow)
    , mLayout(new QVBoxLayout(this))
    , mMapper(new QSignalMapper(this))
    , mMainWindow(mainWindow)
{
    auto* update = new QPushButton("Update", this);
    mLayout->addWidget(update);
    connect(update, &QPushButton::clicked, this, &TweakDialog::updateTweaks, Qt::DirectConnection);
    setWindowTitle("Tweak Dialog");
    connect(mMapper, &QSignalMapper::mappedInt, this, &TweakDialog::valueChanged, Qt::DirectConnection);
}

void TweakDialog::addInt(const QString& name, int* value)
{
    if (!value) {
        qWarning() << "Tweak dialog: no variable for" << name;
        return;
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(name, this));
    auto* spin = new QSpinBox(this);
    spin->setRange(-1000, 1000);
    // setValue clamps a value outside the range. Because it runs before the connection, the
    // clamped value is not written back until the box changes.
    spin->setValue(*value);
    row->addWidget(spin);
    // Above the "Update" button, below the rows before.
    mLayout->insertLayout(mLayout->count() - 1, row);

    mEntries.append({spin, value});
    // The mapped index is the entry's position, which never shifts because entries are only
    // appended.
    mMapper->setMapping(spin, int(mEntries.size() - 1));
    connect(spin, &QSpinBox::valueChanged, mMapper, qOverload<>(&QSignalMapper::map), Qt::DirectConnection);
}

void TweakDialog::valueChanged(int index)
{
    // An index without an entry is ignored.
    if (index < 0 || index >= mEntries.size())
        return;
    *mEntries[index].second = mEntries[index].first->value();
}

void TweakDialog::updateTweaks()
{
    if (mMainWindow)
        mMainWindow->updateTweaks();
}
