#include "app/MeloriaApplication.h"
#include "sound/ArborReports.h"
#include "tests/support/TestSupport.h"
#include "ui/PrimeToggleButton.h"
#include "ui/TransposeButton.h"
#include "ui/TransposeWidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <limits>

#include <functional>
#include <memory>
#include <utility>

using namespace testsupport;

namespace {

// The application object with the default arbor, whose reports come back
// from the player, and a bar built on it. The test thread plays the audio
// thread's part: runPlayer() executes what the bar queued.
class TransposeBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mApp = std::make_unique<MeloriaApplication>(mArgs.argc, mArgs.argv);
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
        ASSERT_TRUE(mApp->mPlayer.init());
        ASSERT_TRUE(mApp->mArbor.init(&mApp->mPlayer));
        ASSERT_TRUE(connectPlayerReports(&mApp->mPlayer, &mApp->mArbor));
        QObject::connect(&mApp->mPlayer, &PdPlayer::transposed, mApp.get(),
                         [this](ArborRatio, int step) { mReports << QString("transpose %1").arg(step); });
        QObject::connect(&mApp->mPlayer, &PdPlayer::primeEnabledToggled, mApp.get(), [this](int p, bool on) {
            mReports << QString("prime %1 %2").arg(p).arg(int(on));
        });
        // The program's own look: the toggles' colours are drawn flat.
        ASSERT_TRUE(mApp->loadStyleSheet());
        mBar = std::make_unique<TransposeWidget>();
        mBar->init(Qt::Vertical);
        mBar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mBar.get()));
    }

    void TearDown() override
    {
        mBar.reset();
        mApp.reset();
    }

    Arbor& arbor() { return mApp->mArbor; }

    // Executes the queued events and waits until the player's reports of
    // them have reached the arbor: a volume event queued behind them
    // reports last.
    void runPlayer()
    {
        QSignalSpy marker(&mApp->mPlayer, &PdPlayer::voiceVolumeChanged);
        const ArborEvent last(ArborEvent::VoiceVolumeChange, 0.0f);
        mApp->mPlayer.queueEventGui(&last);
        mApp->mPlayer.processEvents();
        ASSERT_TRUE(waitUntil([&] { return marker.size() > 0; }));
        QCoreApplication::processEvents();
    }

    // What the player did since the last call, in order: "transpose <step>"
    // (0 for a reset) and "prime <p> <on>".
    QStringList reports()
    {
        runPlayer();
        return std::exchange(mReports, {});
    }

    // A slot of the bar clicks a button, once, before it returns.
    void clickThrough(QAbstractButton* button, const std::function<void()>& slot)
    {
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        slot();
        ASSERT_EQ(clicked.size(), 1);
    }

    // Sets the transposition steps as the arbor would report them.
    void setSteps(const QList<int>& steps)
    {
        arbor().mTransposeSteps = steps;
        emit arbor().transposeOrBaseFrequencyChanged();
    }

    // Every non-empty count label, as "<step>:<text>".
    QStringList labelTexts() const
    {
        QStringList texts;
        for (int i = 1; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
            for (TransposeButton* button : {mBar->downButtonAt(i), mBar->upButtonAt(i)}) {
                if (!button->countLabel()->text().isEmpty())
                    texts << QString("%1:%2").arg(button->step()).arg(button->countLabel()->text());
            }
        }
        return texts;
    }

    // The button painted alone on a transparent picture.
    static QImage paintAlone(QWidget* widget)
    {
        QImage image(widget->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    }
    static QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

    ScopedDataHome mHome;
    ProgramArguments mArgs;
    std::unique_ptr<MeloriaApplication> mApp;
    QStringList mReports;
    std::unique_ptr<TransposeWidget> mBar;
};

TEST_F(TransposeBarTest, RowsForEveryPrime)
{
    // Row 0 (prime 1) holds only its disabled toggle.
    ASSERT_NE(mBar->toggleAt(0), nullptr);
    EXPECT_EQ(mBar->toggleAt(0)->text(), "1");
    EXPECT_FALSE(mBar->toggleAt(0)->isEnabled());
    EXPECT_EQ(mBar->downButtonAt(0), nullptr);
    EXPECT_EQ(mBar->upButtonAt(0), nullptr);

    for (int i = 1; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
        const int p = ArborConstants::PRIMES[i];
        PrimeToggleButton* toggle = mBar->toggleAt(i);
        EXPECT_EQ(toggle->text(), QString::number(p));
        // 2 and 3 cannot be switched off; their transpose buttons work.
        EXPECT_EQ(toggle->isEnabled(), p > 3) << p;
        EXPECT_EQ(toggle->isChecked(), p > 3) << p;
        EXPECT_EQ(mBar->downButtonAt(i)->step(), -p);
        EXPECT_EQ(mBar->upButtonAt(i)->step(), p);
        EXPECT_TRUE(mBar->downButtonAt(i)->isEnabled()) << p;
        EXPECT_TRUE(mBar->upButtonAt(i)->isEnabled()) << p;
        // Down label, down button, toggle, up button, up label, left to right.
        const QList<QWidget*> row = {mBar->downButtonAt(i)->countLabel(), mBar->downButtonAt(i), toggle,
                                     mBar->upButtonAt(i), mBar->upButtonAt(i)->countLabel()};
        for (int k = 1; k < row.size(); ++k)
            EXPECT_LT(row[k - 1]->geometry().center().x(), row[k]->geometry().center().x()) << p << " " << k;
        // Rows from top to bottom in the order of the primes.
        EXPECT_LT(mBar->toggleAt(i - 1)->geometry().center().y(), toggle->geometry().center().y()) << p;
    }
    EXPECT_EQ(mBar->resetButton()->text(), "=");
    EXPECT_EQ(mBar->resetButton()->toolTip(), "Reset transpose");
    EXPECT_EQ(mBar->resetButton()->objectName(), "resetButton");
    EXPECT_FALSE(mBar->resetButton()->isEnabled());
    EXPECT_GT(mBar->resetButton()->geometry().top(), mBar->toggleAt(11)->geometry().bottom());

    for (QWidget* widget : mBar->findChildren<QWidget*>())
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->metaObject()->className();
    EXPECT_EQ(mBar->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(labelTexts(), QStringList());
}

TEST_F(TransposeBarTest, CountLabelsFollowTheSteps)
{
    const struct
    {
        QList<int> steps;
        QStringList labels;
        int count5;
    } cases[] = {
        {{5, 5}, {"5:+2"}, 2},
        {{-7}, {"-7:-1"}, 0},
        // Both signs count: the net number of steps.
        {{5, -5, 5, 3, -7, -7, 7}, {"3:+1", "5:+1", "-7:-1"}, 1},
        {{-5, 5}, {}, 0},
        {{-31, -31, -31, 2}, {"2:+1", "-31:-3"}, 0},
        {{}, {}, 0},
    };
    for (const auto& c : cases) {
        setSteps(c.steps);
        EXPECT_EQ(labelTexts(), c.labels) << c.steps.size();
        EXPECT_EQ(mBar->upButtonAt(3)->count(), c.count5);
        EXPECT_EQ(mBar->downButtonAt(3)->count(), c.count5);
        EXPECT_EQ(mBar->resetButton()->isEnabled(), !c.steps.isEmpty());
    }
}

TEST_F(TransposeBarTest, ClicksQueueTheirEvents)
{
    mBar->upButtonAt(3)->click();
    mBar->downButtonAt(4)->click();
    mBar->upButtonAt(1)->click();
    EXPECT_EQ(reports(), QStringList({"transpose 5", "transpose -7", "transpose 2"}));
    // The arbor's report refreshes the bar.
    EXPECT_EQ(arbor().mTransposeSteps, QList<int>({5, -7, 2}));
    EXPECT_EQ(labelTexts(), QStringList({"2:+1", "5:+1", "-7:-1"}));
    EXPECT_TRUE(mBar->resetButton()->isEnabled());

    // A toggle switches its prime off and on again, and shows it.
    mBar->toggleAt(3)->click();
    EXPECT_FALSE(mBar->toggleAt(3)->isChecked());
    EXPECT_EQ(reports(), QStringList({"prime 5 0"}));
    EXPECT_FALSE(arbor().isPrimeEnabled(5));
    mBar->toggleAt(3)->click();
    EXPECT_TRUE(mBar->toggleAt(3)->isChecked());
    EXPECT_EQ(reports(), QStringList({"prime 5 1"}));

    mBar->resetButton()->click();
    EXPECT_EQ(reports(), QStringList({"transpose 0"}));
    EXPECT_TRUE(arbor().mTransposeSteps.isEmpty());
    EXPECT_EQ(arbor().mTranspose, ArborRatio(1, 1));
    EXPECT_FALSE(mBar->resetButton()->isEnabled());
    EXPECT_EQ(labelTexts(), QStringList());
}

TEST_F(TransposeBarTest, KeyboardSlotsClickTheButtonsOfARow)
{
    clickThrough(mBar->upButtonAt(2), [&] { mBar->transposeUp(2); });
    clickThrough(mBar->downButtonAt(11), [&] { mBar->transposeDown(11); });
    clickThrough(mBar->toggleAt(5), [&] { mBar->toggle(5); });
    EXPECT_EQ(reports(), QStringList({"transpose 3", "transpose -31", "prime 11 0"}));
    EXPECT_FALSE(mBar->toggleAt(5)->isChecked());

    clickThrough(mBar->resetButton(), [&] { mBar->resetTranspose(); });
    EXPECT_EQ(reports(), QStringList({"transpose 0"}));
}

// Calls in quick succession (a key pressed again and again, or held) each
// click once, in order, however close together they come.
TEST_F(TransposeBarTest, KeyboardSlotsClickOnceForEveryCallHoweverQuick)
{
    for (int i = 0; i < 4; ++i)
        mBar->transposeUp(1);
    mBar->transposeDown(2);
    mBar->toggle(5);
    mBar->toggle(5);
    EXPECT_EQ(reports(), QStringList({"transpose 2", "transpose 2", "transpose 2", "transpose 2", "transpose -3",
                                      "prime 11 0", "prime 11 1"}));
    EXPECT_TRUE(mBar->toggleAt(5)->isChecked());

    mBar->resetTranspose();
    mBar->resetTranspose();
    EXPECT_EQ(reports(), QStringList({"transpose 0", "transpose 0"}));
}

TEST_F(TransposeBarTest, SlotsOutsideTheButtonsDoNothing)
{
    // Row 0 has no transpose buttons; the toggles of 1, 2 and 3 are
    // disabled; other indices lie outside the bar.
    for (int index : {0, -1, 12, 1000}) {
        mBar->transposeUp(index);
        mBar->transposeDown(index);
    }
    for (int index : {-1, 12, 1000})
        mBar->highlight(index, true);
    for (int index : {0, 1, 2, -1, 12})
        mBar->toggle(index);
    EXPECT_EQ(reports(), QStringList());
    EXPECT_EQ(mBar->highlighted(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(mBar->toggleAt(i)->isChecked()) << i;

    // Before init the bar has no buttons at all.
    TransposeWidget bare;
    bare.transposeUp(1);
    bare.transposeDown(1);
    bare.toggle(3);
    bare.resetTranspose();
    bare.highlight(1, true);
    EXPECT_EQ(reports(), QStringList());
}

TEST_F(TransposeBarTest, FrequencyLimitsDisableTheButtons)
{
    // 15000 Hz: up by 2 (30000) and 3 (22500) leave the range, 5 (18750) not.
    arbor().onBaseFrequencyChanged(15000.0f);
    EXPECT_FALSE(mBar->upButtonAt(1)->isEnabled());
    EXPECT_FALSE(mBar->upButtonAt(2)->isEnabled());
    EXPECT_TRUE(mBar->upButtonAt(3)->isEnabled());
    EXPECT_TRUE(mBar->downButtonAt(1)->isEnabled());
    // A disabled button is not painted, and a click on it queues nothing
    // (the keys step all the same, and the player judges their steps).
    const QImage blank = paintAlone(mBar->upButtonAt(1));
    EXPECT_EQ(blank.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(qAlpha(centre(blank)), 0);
    QTest::mouseClick(mBar->upButtonAt(1), Qt::LeftButton);
    mBar->upButtonAt(1)->click();
    EXPECT_EQ(reports(), QStringList());

    // Only a 1/1 strictly inside the audible window is offered.
    const struct
    {
        float base;
        int row;
        bool up;
        bool enabled;
    } limits[] = {
        // The window's ends are silent.
        {10000.0f, 1, true, false},  // 20000 Hz
        {9999.0f, 1, true, true},
        {40.0f, 1, false, false},    // 20 Hz
        {40.1f, 1, false, true},
        {39.0f, 1, false, false},
        {39.0f, 2, false, true},     // 26 Hz
        {39.0f, 1, true, true},
    };
    for (const auto& c : limits) {
        arbor().onBaseFrequencyChanged(c.base);
        TransposeButton* button = c.up ? mBar->upButtonAt(c.row) : mBar->downButtonAt(c.row);
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.base << " " << button->step();
    }

    // A button not yet refreshed still asks the arbor before it queues.
    arbor().mBaseFrequency = 19000.0f;
    ASSERT_TRUE(mBar->upButtonAt(1)->isEnabled());
    mBar->upButtonAt(1)->click();
    EXPECT_EQ(reports(), QStringList());
}

// The keys step whatever the buttons show, which follow the arbor: the
// player judges whether the 1/1 sounds after the step. A step after which a
// ball's ratio would not fit 64 bits, which only the arbor can tell, is not
// asked for.
TEST_F(TransposeBarTest, KeysStepWhateverTheButtonsShowButNeverBeyondTheBallsRatios)
{
    // The arbor alone hears of a 1/1 at which a step of 2 up is silent; the
    // player, at 440 Hz, takes it.
    arbor().onBaseFrequencyChanged(15000.0f);
    ASSERT_FALSE(mBar->upButtonAt(1)->isEnabled());
    mBar->transposeUp(1);
    EXPECT_EQ(reports(), QStringList{"transpose 2"});

    // Fifths brought back into the octave, 3^k / 2^e, until one more fifth
    // would take some ball's ratio beyond 64 bits: every 1/1 there sounds.
    arbor().onBaseFrequencyChanged(440.0f);
    ArborRatio lastThatFits;
    unsigned long long three = 1;
    unsigned long long two = 1;
    while (three <= std::numeric_limits<unsigned long long>::max() / 3) {
        three *= 3;
        while (three / two >= 2)
            two *= 2;
        const ArborRatio fifths(three, two);
        if (!arbor().ballsFitTransposedBy(fifths))
            break;
        lastThatFits = fifths;
    }
    ASSERT_FALSE(lastThatFits.isZero());
    arbor().onTransposed(lastThatFits, PlayerConstants::TRANSPOSE_BY_RATIO_STEP);
    ASSERT_FALSE(mBar->upButtonAt(2)->isEnabled());
    mBar->transposeUp(2);
    EXPECT_EQ(reports(), QStringList());
}

TEST_F(TransposeBarTest, TrianglesTakeThePrimeColourInTheirDirection)
{
    const QRgb plain = mBar->upButtonAt(3)->palette().color(QPalette::Active, QPalette::WindowText).rgb();
    setSteps({5, 5, -19});
    // Up 5 and down 19 point where the transposition went; prime 19 darker.
    EXPECT_EQ(centre(paintAlone(mBar->upButtonAt(3))), arbor().lookupColor(5).rgb());
    EXPECT_EQ(centre(paintAlone(mBar->downButtonAt(8))), arbor().lookupColor(19).darker(120).rgb());
    EXPECT_EQ(centre(paintAlone(mBar->downButtonAt(3))), plain);
    EXPECT_EQ(centre(paintAlone(mBar->upButtonAt(8))), plain);
    // Outside the triangle nothing is drawn.
    EXPECT_EQ(paintAlone(mBar->upButtonAt(3)).pixelColor(0, 0).alpha(), 0);
}

TEST_F(TransposeBarTest, TogglesShowThePrimeColourOnAndDimmedOff)
{
    const auto background = [](QWidget* toggle) { return paintAlone(toggle).pixel(3, 3); };
    const QColor five = arbor().lookupColor(5);
    PrimeToggleButton* toggle5 = mBar->toggleAt(3);
    EXPECT_EQ(background(toggle5), five.rgb());
    EXPECT_EQ(background(mBar->toggleAt(8)), arbor().lookupColor(19).darker(120).rgb());
    // Disabled toggles show their full colour.
    EXPECT_EQ(background(mBar->toggleAt(1)), arbor().lookupColor(2).rgb());
    toggle5->click();
    EXPECT_EQ(background(toggle5), five.darker(300).rgb());
    // Pressed: one colour for every toggle.
    toggle5->setDown(true);
    EXPECT_EQ(background(toggle5), QColor("#c4c4bb").rgb());
    toggle5->setDown(false);
    for (int i = 3; i < ArborConstants::NUMBER_OF_PRIMES; ++i)
        EXPECT_TRUE(mBar->toggleAt(i)->styleSheet().contains("background-color: #c4c4bb;")) << i;
}

TEST_F(TransposeBarTest, HaloFollowsTheHighlightedRow)
{
    const auto halos = [&] {
        QList<int> rows;
        for (int i = 0; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
            if (mBar->toggleAt(i)->isHaloVisible())
                rows << i;
        }
        return rows;
    };
    EXPECT_EQ(halos(), QList<int>());
    mBar->highlight(1, true);
    EXPECT_EQ(halos(), QList<int>({1}));
    mBar->highlight(1, false);
    mBar->highlight(4, true);
    EXPECT_EQ(halos(), QList<int>({4}));
    EXPECT_EQ(mBar->highlighted(), 4);
    EXPECT_TRUE(mBar->toggleAt(4)->graphicsEffect()->isEnabled());

    // A refresh keeps the halo where it is, and brings none back.
    setSteps({7});
    EXPECT_EQ(halos(), QList<int>({4}));
    mBar->highlight(4, false);
    setSteps({});
    EXPECT_EQ(halos(), QList<int>());
}

} // namespace
