#include "tests/views/CardTestSupport.h"
#include "views/ColourContrast.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

using namespace viewstest;

namespace {

// --- Texts ------------------------------------------------------------------

struct CardText
{
    const char* name;
    const char* path;       // a ball card for this path, or
    ArborRatio ratio;       // a free-ratio card for this ratio
    const char* letter;
    int octave;
    const char* cents;
    const char* ratioText;  // after the layout pass
    const char* frequency;
    int accidental;
    bool enharmonic;
};

void PrintTo(const CardText& c, std::ostream* out)
{
    *out << c.name;
}

// At 440 Hz with the base note "A 4"; ratios are shown within the octave.
const CardText CARD_TEXTS[] = {
    {"Root", "/", {}, "A", 4, "+0", "1/1", "440.000 Hz", 0, false},
    {"Fifth", "/3", {}, "E", 5, "+2", "3/2", "660.000 Hz", 0, false},
    {"MajorThird", "/5", {}, "C", 5, "-14", "5/4", "550.000 Hz", 1, false},
    {"Seventh", "/7", {}, "G", 5, "-31", "7/4", "770.000 Hz", 0, false},
    {"FourthBelow", "/-3", {}, "D", 4, "-2", "4/3", "293.333 Hz", 0, false},
    {"ThirdOctaveDown", "/-2/5", {}, "C", 4, "-14", "5/4", "275.000 Hz", 1, false},
    {"MinorThirdBelow", "/-19", {}, "F", 4, "+2", "32/19", "370.526 Hz", 1, false},
    // 25/1: two major thirds and four octaves, E sharp, above 10000 Hz.
    {"Above10000Hz", nullptr, ArborRatio(25, 1), "E", 9, "-27", "25/16", "11000.0 Hz", 1, false},
    // Four major thirds would need B triple sharp: spelled from the pitch.
    {"Enharmonic", nullptr, ArborRatio(625, 256), "C", 6, "+45", "625/512", "1074.22 Hz", 0, true},
    // A numerator beyond 32 bits cannot be laid out; 21 fifths leave the
    // spelling rules.
    {"HugeNumerator", nullptr, ArborRatio(10460353203ULL, 8589934592ULL), "C", 5, "+41", "out of\nbounds",
     "535.808 Hz", 0, true},
};

class CardTexts : public CardFixture, public ::testing::WithParamInterface<CardText>
{
};

INSTANTIATE_TEST_SUITE_P(Ratios, CardTexts, ::testing::ValuesIn(CARD_TEXTS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST_P(CardTexts, SpellTheRatio)
{
    const CardText& c = GetParam();
    CardWidget* card = c.path ? ballCard(c.path) : freeCard(c.ratio);
    EXPECT_EQ(card->mNoteLabel->text(), c.letter);
    EXPECT_EQ(card->mOctaveLabel->text(), QString::number(c.octave));
    EXPECT_EQ(card->mCentsLabel->text(), c.cents);
    EXPECT_EQ(card->mRatioLabel->text(), c.ratioText);
    EXPECT_EQ(card->mFreqLabel->text(), c.frequency);
    EXPECT_EQ(card->mAccidentalSvg->isVisible(), c.accidental != 0);
    EXPECT_EQ(card->mAccidentalPlainSvg->isVisible(), c.accidental != 0);
    EXPECT_EQ(card->mEnharmonicLabel->isVisible(), c.enharmonic);
    EXPECT_EQ(card->mEnharmonicLabel->text(), "enh");
    EXPECT_EQ(card->mIsFreeRatioCard, c.path == nullptr);
}

TEST_F(CardFixture, TheRatioFollowsTheColourMode)
{
    // Transposed by 3/2: the card of /5 sounds 15/8 of the base.
    mArbor->mTranspose = ArborRatio(3, 2);
    mArbor->mTransposeSteps = {3};
    mSettings->absRelView = 0;
    CardWidget* relative = ballCard("/5");
    EXPECT_EQ(relative->mRatioLabel->text(), "5/4");
    EXPECT_EQ(relative->mFreqLabel->text(), "825.000 Hz");
    // Spelled through the transposition: E5 and a major third, G sharp 5.
    EXPECT_EQ(relative->mNoteLabel->text(), "G");
    EXPECT_EQ(relative->mOctaveLabel->text(), "5");
    mSettings->absRelView = 1;
    CardWidget* absolute = ballCard("/5");
    EXPECT_EQ(absolute->mRatioLabel->text(), "15/8");
    EXPECT_EQ(absolute->mRelativeRatio, ArborRatio(5, 4));
    EXPECT_EQ(absolute->mAbsoluteRatio, ArborRatio(15, 8));
}

TEST_F(CardFixture, AWideRatioBreaksAfterTheSlash)
{
    // 3^12 / 2^19 is too wide for the room right of the letter.
    CardWidget* card = freeCard(ArborRatio(531441, 524288));
    EXPECT_EQ(card->mRatioLabel->text(), "531441/\n 524288");
}

// --- Cents and frequency ----------------------------------------------------

TEST(CardTextRules, Cents)
{
    struct Case
    {
        float cents;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, 0, "+0"},        {-0.004f, 2, "+0.00"}, {-0.006f, 2, "-0.01"}, {0.004f, 2, "+0.00"},
        // Rounds to zero from below: never "-0".
        {-0.4f, 0, "+0"},       {-0.04f, 1, "+0.0"},   {-0.6f, 0, "-1"},      {12.5f, 0, "+13"},
        {-49.4f, 2, "-49.40"},  {50.5f, 1, "+50.5"},
        // Precisions outside 0 to 2 are clamped.
        {1.96f, 7, "+1.96"},    {1.96f, -3, "+2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardWidget::centsText(c.cents, c.decimals), c.text) << c.cents << " " << c.decimals;
}

TEST_F(CardFixture, CentsDecimalsFromTheOptionsAreClamped)
{
    // The seventh 7/4 lies 31.17 cents below G5.
    for (const auto& [option, expected] : {std::pair{2, "-31.17"}, {1, "-31.2"}, {9, "-31.17"}, {-4, "-31"}}) {
        mSettings->centsShowDecimals = option;
        EXPECT_EQ(CardWidget::centsDecimals(), std::clamp(option, 0, 2));
        EXPECT_EQ(ballCard("/7")->mCentsLabel->text(), expected) << option;
    }
}

TEST(CardTextRules, FrequencyDecimalsShrinkAsItGrows)
{
    struct Case
    {
        float hz;
        bool soundGrape;
        const char* text;
    };
    const Case cases[] = {
        {440.0f, false, "440.000 Hz"},   {9999.5f, false, "9999.50 Hz"}, {10000.0f, false, "10000.0 Hz"},
        {9.5f, false, "9.50000 Hz"},     {55.0f, false, "55.0000 Hz"},   {440.0f, true, "440.00 Hz"},
        {10000.0f, true, "10000 Hz"},    {9.5f, true, "9.5000 Hz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardWidget::frequencyText(c.hz, c.soundGrape), c.text) << c.hz;
}

TEST_F(CardFixture, TheSoundGrapeModesShowOneDecimalFewer)
{
    mSettings->soundGrapeNotation = 1;
    EXPECT_EQ(ballCard("/")->mFreqLabel->text(), "440.00 Hz");
}

// --- Staff --------------------------------------------------------------------

TEST(CardStaff, PositionsAndOctaveShifts)
{
    struct Case
    {
        const char* note;
        bool bass;
        float position;
        int shift;
        const char* label;
    };
    const Case cases[] = {
        {"E4", false, 4.0f, 0, ""},    {"F5", false, 0.0f, 0, ""},     {"C4", false, 5.0f, 0, ""},
        {"A5", false, -1.0f, 0, ""},   {"B5", false, -1.5f + 3.5f, 1, "8"},
        {"C6", false, 1.5f, 1, "8"},   {"A7", false, -1.0f, 2, "15"},  {"C10", false, 1.5f, 5, "36"},
        {"G2", true, 4.0f, 0, ""},     {"A3", true, 0.0f, 0, ""},      {"E2", true, 5.0f, 0, ""},
        {"D2", true, 2.0f, -1, "8"},   {"C1", true, 2.5f, -2, "15"},   {"C5", true, -1.0f, 1, "8"},
    };
    for (const Case& c : cases) {
        const Note note(QString(c.note), 0);
        const CardWidget::StaffPlace place = CardWidget::staffPlace(c.bass, note);
        EXPECT_FLOAT_EQ(place.position, c.position) << c.note;
        EXPECT_EQ(place.octaveShift, c.shift) << c.note;
        EXPECT_EQ(CardWidget::octaveShiftText(place.octaveShift), c.label) << c.note;
    }
}

namespace {

// The rows of the staff lines in a card's own pixels.
int staffRow(const CardWidget* card, double position)
{
    return int(std::lround(card->contentsRect().top() + std::lround(position + 2.0) * card->mStaffSpacing));
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

TEST_F(CardFixture, TheStaffAndItsLedgerLines)
{
    // 3/5 of 440 Hz, C4 and 16 cents: the first ledger line below the
    // treble staff, on a free-ratio card in the darker grey.
    CardWidget* free = freeCard(ArborRatio(3, 5));
    ASSERT_EQ(free->mNoteLabel->text(), "C");
    ASSERT_EQ(free->mOctaveLabel->text(), "4");
    EXPECT_EQ(free->mStaffPosition, 5.0f);
    const QImage image = free->grab().toImage();
    const int left = free->contentsRect().left();
    const QColor dark(124, 124, 124);
    for (int k = 0; k <= 4; ++k)
        EXPECT_EQ(pixel(image, left + 40, staffRow(free, k)), dark) << k;
    const QRect head = free->mNoteSvg->geometry();
    const int ledger = staffRow(free, 5);
    EXPECT_EQ(pixel(image, head.x() - 4, ledger), dark);
    EXPECT_EQ(pixel(image, head.x() + head.width() + 3, ledger), dark);
    EXPECT_NE(pixel(image, head.x() - 6, ledger), dark);
    // The head's middle lies on the ledger line.
    EXPECT_LE(std::abs(head.center().y() - ledger), 1);

    // A ball card in the lighter grey; A4 sits in the second space and needs
    // no ledger line.
    CardWidget* root = ballCard("/");
    const QImage rootImage = root->grab().toImage();
    EXPECT_EQ(pixel(rootImage, left + 40, staffRow(root, 0)), QColor(170, 170, 170));
    EXPECT_EQ(root->mStaffPosition, 2.5f);
    EXPECT_NE(pixel(rootImage, root->mNoteSvg->x() - 3, staffRow(root, 5)), QColor(170, 170, 170));
}

TEST_F(CardFixture, OctaveShiftLabels)
{
    // Two octaves above the treble staff: A7 drawn as A5 on its ledger line,
    // 15 above the clef.
    CardWidget* high = freeCard(ArborRatio(8, 1)); // A7, 3520 Hz
    EXPECT_EQ(high->mOctaveShift, 2);
    EXPECT_EQ(high->mOctaveShiftLabel->text(), "15");
    EXPECT_EQ(high->mOctaveShiftLabel->y(), high->contentsRect().top());
    EXPECT_TRUE(high->mOctaveShiftLabel->isVisible());

    // Below the bass staff: A1 (55 Hz) drawn an octave higher, its number
    // left of the clef's foot at y 52, no further left than the contents.
    CardWidget* low = freeCard(ArborRatio(1, 8));
    EXPECT_EQ(low->mNoteLabel->text(), "A");
    EXPECT_EQ(low->mOctaveLabel->text(), "1");
    EXPECT_EQ(low->mOctaveShift, -1);
    EXPECT_EQ(low->mOctaveShiftLabel->text(), "8");
    EXPECT_EQ(low->mOctaveShiftLabel->y(), 52);
    const int clefWidth = low->mClefSvg->width();
    const int hint = low->mOctaveShiftLabel->sizeHint().width();
    const int left = low->contentsRect().left();
    EXPECT_EQ(low->mOctaveShiftLabel->x(), std::max(left, left + int(std::lround((clefWidth - hint) / 2.0)) - 9));

    EXPECT_TRUE(ballCard("/")->mOctaveShiftLabel->text().isEmpty());
}

namespace {

// The most frequent colour of a part of an image: the ground under what is
// drawn there.
QRgb groundOf(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(most, -1))
            most = it.key();
    }
    return most;
}

// A card whose note is drawn with an octave shift.
struct ShiftedCard
{
    const char* name;
    bool freeRatio;     // a free-ratio card made by the second stack, or the 1/1 ball's card
    ArborRatio pitch;   // the free ratio, or the arbor's transposition for the ball card
    QList<int> steps;   // that transposition's steps
    int shift;          // octaves the note is drawn lower (positive) or higher
    const char* number;
    bool centsAbove;    // the cents stand above the staff, else below it
};

void PrintTo(const ShiftedCard& c, std::ostream* out)
{
    *out << c.name;
}

// A positive deviation stands above the staff and a negative one below it,
// unless the head on the first ledger line leaves no room there inside the
// card: then it stands on the other side.
const ShiftedCard SHIFTED_CARDS[] = {
    {"BallCardUp", false, ArborRatio(4, 1), {2, 2}, 1, "8", false},                // A6 +0
    {"BallCardDown", false, ArborRatio(1, 16), {-2, -2, -2, -2}, -2, "15", true},  // A0 +0
    {"FreeCardUp", true, ArborRatio(8, 1), {}, 2, "15", false},                    // A7 +0
    {"FreeCardDown", true, ArborRatio(1, 16), {}, -2, "15", true},                 // A0 +0
    // A8, 7040 Hz, on the first ledger line above: its +0 has no room
    // between the head and the card's top.
    {"BallCardA8", false, ArborRatio(16, 1), {2, 2, 2, 2}, 3, "22", false},
    {"FreeCardA8", true, ArborRatio(16, 1), {}, 3, "22", false},
    // C6 +45, as wide as a deviation gets, above the staff beside the number.
    {"FreeCardWideCentsUp", true, ArborRatio(625, 256), {}, 1, "8", true},
    // E1 -20 on the first ledger line below: no room under the head.
    {"FreeCardLowLedger", true, ArborRatio(5, 54), {}, -1, "8", true},
};

// Whole cards under the program's style sheet.
class StyledCards : public CardFixture
{
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        QFile sheet(QCoreApplication::applicationDirPath() + "/style.qss");
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        CardFixture::TearDown();
    }
};

class ShiftedCards : public StyledCards, public ::testing::WithParamInterface<ShiftedCard>
{
protected:
    // The row's card, built anew as its stack builds it.
    CardWidget* shownCard(const ShiftedCard& c)
    {
        if (!c.freeRatio) {
            mArbor->mTranspose = c.pitch;
            mArbor->mTransposeSteps = c.steps;
            return ballCard("/");
        }
        mStackTwo->hideCardForRatio(c.pitch);
        mStackTwo->showCardForRatio(c.pitch);
        return mStackTwo->mCards.value(c.pitch);
    }
};

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedCards, ::testing::ValuesIn(SHIFTED_CARDS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A card drawn without an octave shift shows no number, and no patch of the
// number's paper either: its frame is whole, the top left corner too.
TEST_F(StyledCards, AnUnshiftedCardShowsNoNumberAndAWholeFrame)
{
    for (const bool freeRatio : {false, true}) {
        SCOPED_TRACE(freeRatio ? "free-ratio card" : "ball card");
        const ArborRatio fifth(3, 2);
        CardWidget* card = ballCard("/");
        if (freeRatio) {
            mStackTwo->showCardForRatio(fifth);
            card = mStackTwo->mCards.value(fifth);
        }
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->mOctaveShift, 0);
        EXPECT_FALSE(card->mOctaveShiftLabel->isVisibleTo(card));

        const QImage image = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb border = image.pixel(image.width() - 1, image.height() / 2);
        int broken = 0;
        // The top and left border lines past the rounded corner, as far as
        // a number's patch would reach.
        for (int i = 3; i < 20; ++i)
            broken += int(image.pixel(i, 0) != border) + int(image.pixel(0, i) != border);
        EXPECT_EQ(broken, 0) << "border pixels painted over";
    }
}

// The octave-shift number lies inside the card's frame, on the paper of the
// card it is on, and hides the end of the clef it covers: nothing of the
// clef shows beyond it.
TEST_P(ShiftedCards, TheNumberSitsCleanlyInsideTheCard)
{
    const ShiftedCard& c = GetParam();
    CardWidget* card = shownCard(c);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->mOctaveShift, c.shift);
    ASSERT_EQ(card->mOctaveShiftLabel->text(), c.number);
    const bool up = c.shift > 0;

    const QImage image = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const QRgb paper = groundOf(image, image.rect());
    const QRect number = card->mOctaveShiftLabel->geometry();

    // The frame: where the four border lines pass the number's rows and
    // columns (their rounded corners left out), they are all of the colour
    // the border has halfway down the right side.
    const QRgb border = image.pixel(w - 1, h / 2);
    ASSERT_NE(border, paper);
    int broken = 0;
    for (int y = std::max(3, number.top()); y <= std::min(h - 4, number.bottom()); ++y)
        broken += int(image.pixel(0, y) != border) + int(image.pixel(w - 1, y) != border);
    for (int x = std::max(3, number.left()); x <= std::min(w - 4, number.right()); ++x)
        broken += int(image.pixel(x, 0) != border) + int(image.pixel(x, h - 1) != border);
    EXPECT_EQ(broken, 0) << "border pixels painted over";

    // The ground under the number is the card's own paper.
    EXPECT_EQ(QColor::fromRgb(groundOf(image, number)).name().toStdString(),
              QColor::fromRgb(paper).name().toStdString());

    // The clef's end toward the number lies under it: in the clef's columns,
    // from the number out to the contents' edge (the top one when the note is
    // drawn lower than it sounds, the bottom one when drawn higher), no dark
    // pixel shows beside or beyond it.
    const QRect contents = card->contentsRect();
    const QRect clef = card->mClefSvg->geometry();
    const QRect beyond = up ? QRect(QPoint(clef.left(), contents.top()), QPoint(clef.right(), number.bottom()))
                            : QRect(QPoint(clef.left(), number.top()), QPoint(clef.right(), contents.bottom()));
    int stray = 0;
    for (int y = beyond.top(); y <= beyond.bottom(); ++y) {
        for (int x = beyond.left(); x <= beyond.right(); ++x)
            stray += int(!number.contains(x, y) && qGray(image.pixel(x, y)) < 100);
    }
    EXPECT_EQ(stray, 0) << "clef pixels beside or beyond the number";
}

// The cent deviation lies wholly inside the card's frame, clear of the note
// head and of the octave-shift number, with no or with two decimals.
TEST_P(ShiftedCards, TheCentsStayInsideTheFrameClearOfHeadAndNumber)
{
    const ShiftedCard& c = GetParam();
    for (const int decimals : {0, 2}) {
        SCOPED_TRACE(decimals);
        mSettings->centsShowDecimals = decimals;
        CardWidget* card = shownCard(c);
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->mOctaveShift, c.shift);
        const QRect cents = card->mCentsLabel->geometry();
        ASSERT_TRUE(card->mCentsLabel->isVisible());
        ASSERT_EQ(cents.size(), card->mCentsLabel->sizeHint());

        // The frame: the border's width, counted in from the right side
        // halfway down, and the area it encloses.
        const QImage image = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int w = image.width();
        const int h = image.height();
        const QRgb border = image.pixel(w - 1, h / 2);
        int frame = 0;
        while (frame < w / 2 && image.pixel(w - 1 - frame, h / 2) == border)
            ++frame;
        ASSERT_GE(frame, 1);
        const QRect inside = image.rect().adjusted(frame, frame, -frame, -frame);
        EXPECT_TRUE(inside.contains(cents)) << "cents at " << cents.x() << "," << cents.y() << " "
                                            << cents.width() << "x" << cents.height();

        // No digit is painted over the border above or below the label.
        int broken = 0;
        for (int x = std::max(3, cents.left()); x <= std::min(w - 4, cents.right()); ++x) {
            for (int y = 0; y < frame; ++y)
                broken += int(image.pixel(x, y) != border) + int(image.pixel(x, h - 1 - y) != border);
        }
        EXPECT_EQ(broken, 0) << "border pixels painted over";

        EXPECT_FALSE(cents.intersects(card->mNoteSvg->geometry())) << "cents over the note head";
        EXPECT_FALSE(cents.intersects(card->mOctaveShiftLabel->geometry())) << "cents over the octave-shift number";
        if (c.centsAbove)
            EXPECT_LT(cents.bottom(), staffRow(card, 0)) << "cents not above the staff";
        else
            EXPECT_GT(cents.top(), staffRow(card, 4)) << "cents not below the staff";
    }
}

// The octave-shift numbers stand over the black clef: under the program's
// style sheet each carries its own light ground, against which its digits
// have the contrast text needs.
TEST_F(CardFixture, OctaveShiftNumbersCarryTheirOwnLightGround)
{
    QFile sheet(QCoreApplication::applicationDirPath() + "/style.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
    struct Restore
    {
        ~Restore() { qApp->setStyleSheet(QString()); }
    } restore;

    for (const ArborRatio& ratio : {ArborRatio(8, 1), ArborRatio(1, 8)}) {
        CardWidget* card = freeCard(ratio);
        QLabel* number = card->mOctaveShiftLabel;
        ASSERT_FALSE(number->text().isEmpty());
        ASSERT_TRUE(number->geometry().intersects(card->mClefSvg->geometry()));
        const QImage image = number->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> counts;
        QColor darkest = Qt::white;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb rgb = image.pixel(x, y);
                ++counts[rgb];
                if (qAlpha(rgb) == 255 && qGray(rgb) < qGray(darkest.rgb()))
                    darkest = QColor::fromRgb(rgb);
            }
        }
        QRgb ground = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(ground, -1))
                ground = it.key();
        }
        const std::string name = number->text().toStdString();
        EXPECT_EQ(qAlpha(ground), 255) << name;
        EXPECT_GE(colourcontrast::ratio(QColor::fromRgb(ground), darkest), colourcontrast::TEXT) << name;
    }
}

TEST_F(CardFixture, LayoutWithAndWithoutAccidental)
{
    CardWidget* plain = ballCard("/");
    const int contentsLeft = plain->contentsRect().left();
    const int letterRight = plain->mNoteLabel->x() + plain->mNoteLabel->sizeHint().width();
    EXPECT_EQ(plain->mNoteLabel->pos(), QPoint(contentsLeft + 70, plain->contentsRect().top() + 3));
    EXPECT_EQ(plain->mOctaveLabel->x(), letterRight);
    // The clef fills the contents height; the bass clef below octave 4.
    EXPECT_EQ(plain->mClefSvg->height(), plain->contentsRect().height());

    CardWidget* sharp = ballCard("/5");
    const QRect accidental = sharp->mAccidentalSvg->geometry();
    const QRect head = sharp->mNoteSvg->geometry();
    EXPECT_EQ(head.x(), accidental.x() + accidental.width() + 2);
    EXPECT_EQ(sharp->mAccidentalPlainSvg->x(), sharp->mNoteLabel->x() + sharp->mNoteLabel->sizeHint().width() + 1);
    EXPECT_EQ(sharp->mOctaveLabel->x(), sharp->mAccidentalPlainSvg->x() + sharp->mAccidentalPlainSvg->width() + 1);
    // A positive deviation stands above the staff, a negative one below it.
    EXPECT_LT(plain->mCentsLabel->y(), plain->mNoteSvg->y());
    EXPECT_GT(sharp->mCentsLabel->y(), head.y());

    // In a sound-grape mode the letter moves 33 right and 3 down, the
    // accidental 3 left.
    mSettings->soundGrapeNotation = 2;
    CardWidget* shifted = ballCard("/5");
    EXPECT_EQ(shifted->mNoteLabel->pos(), QPoint(contentsLeft + 103, shifted->contentsRect().top() + 6));
    EXPECT_EQ(shifted->mAccidentalSvg->x(), accidental.x() - 3);
}

// --- Graphics -----------------------------------------------------------------

TEST_F(CardFixture, RecolouringReplacesEveryBlackFillAndStroke)
{
    QByteArray bytes("<a style=\"fill:#000000;stroke:#000000\"/><b style=\"fill:#000000\"/><c fill=\"#000000\"/>");
    CardWidget* card = ballCard("/");
    card->changeSvgColor(&bytes, 5); // #9c0404
    EXPECT_EQ(bytes, QByteArray("<a style=\"fill:#9c0404;stroke:#9c0404\"/><b style=\"fill:#9c0404\"/>"
                                "<c fill=\"#000000\"/>"));
    // Zero-padded, lower-case hexadecimal.
    QByteArray small("fill:#000000");
    CardWidget::recolourSvg(&small, QColor(1, 10, 171));
    EXPECT_EQ(small, "fill:#010aab");
}

TEST_F(CardFixture, EveryShippedGraphicIsLoadedAndRecolourable)
{
    for (int i = 0; i < SvgLoader::GraphicCount; ++i) {
        const QByteArray& data = mLoader->mSvgData[size_t(i)];
        EXPECT_FALSE(data.isEmpty()) << SvgLoader::FILE_NAMES[i];
        EXPECT_TRUE(data.contains("fill:#000000")) << SvgLoader::FILE_NAMES[i];
        QSvgWidget widget;
        widget.load(data);
        EXPECT_TRUE(widget.renderer()->isValid()) << SvgLoader::FILE_NAMES[i];
    }
}

TEST_F(CardFixture, TheNoteHeadTakesTheHighestPrimesColour)
{
    CardWidget* card = ballCard("/-2/5");
    EXPECT_EQ(card->findHighestPrime(&card->mPath), 5);
    // In the absolute modes a ratio of 1/1 is coloured as 1.
    mArbor->mTranspose = ArborRatio(4, 5);
    mArbor->mTransposeSteps = {-5};
    EXPECT_EQ(card->findHighestPrime(&card->mPath), 5);
    const ArborPathUnlimited fifth(QString("/5"));
    EXPECT_EQ(card->findHighestPrime(&fifth), 1);
    mSettings->absRelView = 0;
    EXPECT_EQ(card->findHighestPrime(&fifth), 5);
}

TEST_F(CardFixture, AMissingGraphicLeavesAnEmptyPlaceAndTheCardStillShows)
{
    mLoader->mSvgData[SvgLoader::TrebleClef].clear();
    mLoader->mSvgData[SvgLoader::NoteHead].clear();
    CardWidget* card = ballCard("/3");
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->mClefSvg->width(), 0);
    EXPECT_EQ(card->mNoteSvg->width(), 0);
    EXPECT_EQ(card->mNoteLabel->text(), "E");
    EXPECT_FALSE(card->grab().isNull());
}
