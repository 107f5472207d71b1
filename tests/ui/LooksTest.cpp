// What the user must be able to see in the options window and the folder
// dialog under the program's own style sheet: the marks of unticked check
// boxes and the arrows of number boxes stand out from what lies under them,
// labels keep apart from their menus, and the dialog's tool buttons show
// their icons.

#include "app/MeloriaApplication.h"
#include "sound/AudioOutput.h"
#include "tests/support/TestSupport.h"
#include "ui/OptionsDialog.h"
#include "views/ColourContrast.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

class SilentAudioOutput : public AudioOutput
{
public:
    bool init(int, int, PdPlayer*) override { return true; }
    void term() override {}
    QStringList devices() const override { return {"Test: one"}; }
    void logDevices() const override {}
    bool selectDevice(int index) override
    {
        setSelectedDevice(index);
        return true;
    }
    void mute() override {}
    void unmute() override {}
    bool isStreamRunning() const override { return true; }
};

// The most frequent colour of a part of an image: what lies under the marks
// drawn there.
QColor groundOf(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    return QColor::fromRgba(most);
}

// The strongest contrast of any pixel of the area against a colour.
double strongestContrast(const QImage& image, const QRect& area, const QColor& against)
{
    double strongest = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, colourcontrast::ratio(QColor::fromRgb(image.pixel(x, y)), against));
    }
    return strongest;
}

// The application with its style sheets and an options window over a
// silent audio output, shown.
class Looks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mApp = std::make_unique<MeloriaApplication>(mArgs.argc, mArgs.argv);
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
        ASSERT_TRUE(mApp->loadStyleSheet());
        mDialog = std::make_unique<OptionsDialog>(nullptr, &mAudio, mApp->mInterface.midiOutput());
        mDialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mDialog.get()));
    }

    void TearDown() override
    {
        mDialog.reset();
        mApp.reset();
    }

    QImage shot(QWidget* widget) const
    {
        return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    ScopedDataHome mHome;
    ProgramArguments mArgs;
    std::unique_ptr<MeloriaApplication> mApp;
    SilentAudioOutput mAudio;
    std::unique_ptr<OptionsDialog> mDialog;
};

} // namespace

TEST_F(Looks, UntickedCheckBoxesStandOutFromTheWindow)
{
    const QColor window = groundOf(shot(mDialog.get()), QRect(0, 0, 8, 8));
    const QList<QCheckBox*> boxes = mDialog->findChildren<QCheckBox*>();
    ASSERT_FALSE(boxes.isEmpty());
    for (QCheckBox* box : boxes) {
        box->setChecked(false);
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        ASSERT_FALSE(mark.isEmpty()) << box->objectName().toStdString();
        EXPECT_GE(strongestContrast(shot(box), mark, window), colourcontrast::MARK)
            << box->objectName().toStdString();
    }
}

TEST_F(Looks, ArrowsOfNumberBoxesStandOutFromTheirButtons)
{
    const QList<QDoubleSpinBox*> boxes = mDialog->findChildren<QDoubleSpinBox*>();
    ASSERT_FALSE(boxes.isEmpty());
    for (QDoubleSpinBox* box : boxes) {
        // A value inside the range, so that both arrows are live.
        box->blockSignals(true);
        box->setValue((box->minimum() + box->maximum()) / 2.0);
        box->blockSignals(false);
        const QImage image = shot(box);
        QStyleOptionSpinBox option;
        option.initFrom(box);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        for (QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            const QRect button = box->style()->subControlRect(QStyle::CC_SpinBox, &option, part, box) & image.rect();
            ASSERT_FALSE(button.isEmpty()) << box->objectName().toStdString();
            EXPECT_GE(strongestContrast(image, button, groundOf(image, button)), colourcontrast::MARK)
                << box->objectName().toStdString() << (part == QStyle::SC_SpinBoxUp ? " up" : " down");
        }
    }
}

TEST_F(Looks, TheRestartNoteKeepsApartFromItsMenu)
{
    QLabel* note = nullptr;
    for (QLabel* label : mDialog->findChildren<QLabel*>()) {
        if (label->text().contains("(restart required)"))
            note = label;
    }
    ASSERT_NE(note, nullptr);
    auto* menu = mDialog->findChild<QComboBox*>("numberOfVoicesMenu");
    ASSERT_NE(menu, nullptr);
    const QRect text = note->geometry();
    // The whole text fits, and a gap lies between it and the menu.
    EXPECT_GE(text.width(), note->sizeHint().width());
    EXPECT_GE(menu->geometry().left() - text.right() - 1, 6);
}

TEST_F(Looks, TheFolderDialogsToolButtonsShowTheirIcons)
{
    QFileDialog dialog(nullptr, "Choose Directory", QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QList<QToolButton*> buttons = dialog.findChildren<QToolButton*>();
    ASSERT_GE(buttons.size(), 4);
    for (QToolButton* button : buttons) {
        if (!button->isVisible() || button->icon().isNull())
            continue;
        // The icon is drawn: a good part of the button differs from its
        // face. A button whose padding leaves the icon no room is blank.
        const QImage image = shot(button);
        const QRect inside = image.rect().adjusted(2, 2, -2, -2);
        const QColor face = groundOf(image, inside);
        int drawn = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor pixel = QColor::fromRgb(image.pixel(x, y));
                if (std::abs(pixel.red() - face.red()) + std::abs(pixel.green() - face.green())
                        + std::abs(pixel.blue() - face.blue())
                    > 90)
                    ++drawn;
            }
        }
        EXPECT_GE(drawn, 20) << button->objectName().toStdString() << " " << button->size().width() << "x"
                             << button->size().height();
    }
}
