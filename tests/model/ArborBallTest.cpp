/*
 * Tests ArborBall through small arbors: which flag changes the arbor signals, the order of enable
 * signals in a tree, the cancelling of inverse step pairs, the step queries with and without a
 * transposition, and the writing and reading of a ball's JSON form, including the skipping of bad
 * or too-deep child steps with a warning. BallTree reads a tree from JSON text with a fixed prime
 * colour table, so reading tests can check colours by prime. SignalLog gathers the signalled
 * changes as "path name value" strings, and take empties it between steps.
 */
#include "model/Arbor.h"
#include "model/ArborBall.h"
#include "tests/model/ArborTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace testsupport;

namespace {

// Compact form, so the expected text carries no whitespace; QJsonObject keeps its keys sorted,
// which makes the text stable.
QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An arbor whose tree is read from the JSON text of its root object.
class BallTree
{
public:
    explicit BallTree(const char* root)
    {
        // Colours for the primes 1, 2, 3, 5 and 7 only; a step with no entry, such as 0, gets
        // Arbor::WHITE.
        arbor.mPrimeColors = {{1, QColor("#202020")}, {2, QColor("#5b5b5b")}, {3, QColor("#5173b6")},
                              {5, QColor("#9c0404")}, {7, QColor("#2838d0")}};
        QJsonObject file;
        // read expects the root ball's object under the "root" key.
        file.insert("root", jsonOf(root));
        arbor.read(file);
    }
    ArborBall* ball(const QString& path) const { return ballAt(arbor, path); }
    Arbor arbor;
};

// Each flag starts false, so the first set(false) is no change and logs nothing, and the second
// set(true) logs nothing either: only the two real changes appear.
TEST(ArborBallTest, FlagSettersSignalOnlyChanges)
{
    struct Flag
    {
        const char* name;
        std::function<void(ArborBall&, bool)> set;
        std::function<bool(const ArborBall&)> get;
    };
    const QList<Flag> flags = {
        {"playing", [](ArborBall& b, bool v) { b.setPlaying(v); }, [](const ArborBall& b) { return b.mPlaying; }},
        {"selected", [](ArborBall& b, bool v) { b.setSelected(v); }, [](const ArborBall& b) { return b.mSelected; }},
        {"hold", [](ArborBall& b, bool v) { b.setHold(v); }, [](const ArborBall& b) { return b.mHold; }},
        {"altered", [](ArborBall& b, bool v) { b.setAltered(v); }, [](const ArborBall& b) { return b.mAltered; }},
    };
    for (const Flag& flag : flags) {
        SCOPED_TRACE(flag.name);
        Arbor arbor;
        SignalLog log(arbor);
        ArborBall& ball = *arbor.mRoot;
        flag.set(ball, false);
        flag.set(ball, true);
        flag.set(ball, true);
        EXPECT_TRUE(flag.get(ball));
        flag.set(ball, false);
        EXPECT_FALSE(flag.get(ball));
        EXPECT_EQ(log.take(), QStringList({QString("/ %1 1").arg(flag.name), QString("/ %1 0").arg(flag.name)}));
    }
}

// Unlike the setters, each toggle signals; three toggles from false end at true.
TEST(ArborBallTest, TogglePlayingAlwaysSignals)
{
    Arbor arbor;
    SignalLog log(arbor);
    arbor.mRoot->togglePlaying();
    arbor.mRoot->togglePlaying();
    arbor.mRoot->togglePlaying();
    EXPECT_TRUE(arbor.mRoot->mPlaying);
    EXPECT_EQ(log.take(), QStringList({"/ playing 1", "/ playing 0", "/ playing 1"}));
}

// Siblings signal in ascending step order (-5, 3, 5), each ball's children before the ball itself.
TEST(ArborBallTest, SetEnabledSignalsChildrenFirstAndSkipsUnchangedSubtrees)
{
    BallTree tree(R"({"children": {"-5": {"children": {"7": {}}}, "3": {"children": {"-2": {}}},
                                  "5": {"children": {"2": {}}}}})");
    SignalLog log(tree.arbor);
    tree.ball("/5")->setEnabled(false);
    EXPECT_EQ(log.take(), QStringList({"/5/2 enabled 0", "/5 enabled 0"}));

    // /5 and /5/2 are already disabled, so their subtree adds no entries.
    tree.arbor.mRoot->setEnabled(false);
    EXPECT_EQ(log.take(), QStringList({"/-5/7 enabled 0", "/-5 enabled 0", "/3/-2 enabled 0", "/3 enabled 0",
                                       "/ enabled 0"}));
    // A second disable changes nothing anywhere, so nothing is logged.
    tree.arbor.mRoot->setEnabled(false);
    EXPECT_TRUE(log.take().isEmpty());

    // Enabling reaches the whole tree again, /5 included, in the same children-first order.
    tree.arbor.mRoot->setEnabled(true);
    EXPECT_EQ(log.take(), QStringList({"/-5/7 enabled 1", "/-5 enabled 1", "/3/-2 enabled 1", "/3 enabled 1",
                                       "/5/2 enabled 1", "/5 enabled 1", "/ enabled 1"}));
}

// A step cancels against one opposite step anywhere in the list, not only a neighbour, and the
// survivors keep their order: {3, -5, 5, 5} loses one -5/5 pair and leaves {3, 5}.
TEST(ArborBallTest, CancelInversePairs)
{
    struct Case { QList<int> in; QList<int> out; };
    const QList<Case> cases = {
        {{}, {}},
        {{2, -2, 3}, {3}},
        {{3, 3, -3}, {3}},
        {{3, 5, -3}, {5}},
        {{2, 3, -3, -2}, {}},
        {{5, 3, -5, -3}, {}},
        {{-2, 2, 2}, {2}},
        {{7, 7, -7, -7, 5}, {5}},
        {{3, -5, 5, 5}, {3, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArborBall::cancelInversePairs(c.in), c.out) << ::testing::PrintToString(c.in);
}

// abs is the transposition's steps followed by the path's, with inverse pairs cancelled: {2} and
// /-2/3 give {2, -2, 3}, then {3}. last is the size of the path's last step, 1 at the root,
// whatever the transposition.
TEST(ArborBallTest, StepQueries)
{
    struct Case
    {
        QList<int> transpose;
        const char* path;
        QList<int> abs;
        int lastAbs;
        int highestAbs;
        int last;
    };
    const QList<Case> cases = {
        {{}, "/", {}, 1, 1, 1},
        {{}, "/2/-3", {2, -3}, 3, 3, 3},
        {{}, "/3/-7", {3, -7}, 32, 32, 7},
        {{5}, "/2/-3", {5, 2, -3}, 3, 5, 3},
        {{2}, "/-2/3", {3}, 3, 3, 3},
        {{5, -5}, "/", {}, 1, 1, 1},
        {{7}, "/", {7}, 7, 7, 1},
        {{3, 7}, "/2", {3, 7, 2}, 3, 7, 2},
        {{-5}, "/5/2", {2}, 32, 32, 2},
        {{-2}, "/2", {}, 1, 1, 2},
        {{-2, -2}, "/-2", {-2, -2, -2}, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Arbor arbor;
        // The ball below sees these steps through its arbor, which it reaches through the root
        // passed as its parent.
        arbor.mTransposeSteps = c.transpose;
        ArborBall ball{ArborPath(QString(c.path)), Arbor::WHITE, arbor.mRoot};
        EXPECT_EQ(ball.absPathSteps(), c.abs);
        EXPECT_EQ(ball.lastAbsStep(), c.lastAbs);
        EXPECT_EQ(ball.highestAbsStep(), c.highestAbs);
        EXPECT_EQ(ball.lastStep(), c.last);
        // The pure forms agree.
        EXPECT_EQ(ball.absPathSteps(c.transpose), c.abs);
        EXPECT_EQ(ball.lastAbsStep(c.transpose), c.lastAbs);
        EXPECT_EQ(ball.highestAbsStep(c.transpose), c.highestAbs);
    }
}

// With no parent there is no arbor: no transposition steps are added and links get no prime
// colour.
TEST(ArborBallTest, BallOutsideAnArborSeesNoTranspositionAndWhite)
{
    ArborBall ball{ArborPath(QString("/2/-3")), QColor("#123456"), nullptr};
    EXPECT_EQ(ball.arbor(), nullptr);
    EXPECT_EQ(ball.absPathSteps(), QList<int>({2, -3}));
    ball.addLink(5, "/2");
    EXPECT_EQ(ball.mLinks[5].color, Arbor::WHITE);
}

// A leaf with no links writes nothing at all, while a childless child inside children is written
// as {}.
TEST(ArborBallTest, WriteForm)
{
    BallTree tree(R"({"children": {"2": {"children": {"-5": {}, "5": {}}, "links": {"2": "/2/-3"}}}})");
    QJsonObject leaf;
    tree.ball("/2/5")->write(leaf);
    EXPECT_TRUE(leaf.isEmpty());

    QJsonObject written;
    tree.ball("/2")->write(written);
    EXPECT_EQ(jsonText(written), R"({"children":{"-5":{},"5":{}},"links":{"2":"/2/-3"}})");
}

TEST(ArborBallTest, ReadMakesPathsColoursAndLinks)
{
    // The link values cover a valid path, a number, a malformed path and a non-numeric key.
    BallTree tree(R"({"children": {"-3": {"children": {"5": {}}},
                                  "2": {"links": {"2": "/2/-3", "3": 5, "-5": "/2/x", "x": "/3"}}}})");
    ArborBall* child = tree.ball("/-3");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(tree.arbor.mRoot->childAtPrime(-3), child);
    EXPECT_EQ(child->mColor, QColor("#5173b6"));
    EXPECT_EQ(child->parent(), tree.arbor.mRoot);
    ArborBall* leaf = child->childAtPrime(5);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->mPath.toString(), "/-3/5");
    EXPECT_EQ(leaf->mColor, QColor("#9c0404"));
    EXPECT_EQ(leaf->arbor(), &tree.arbor);
    // Children are looked up by signed step, so 5 does not answer -5.
    EXPECT_EQ(child->childAtPrime(-5), nullptr);

    const QMap<int, ArborBall::Link>& links = tree.ball("/2")->mLinks;
    // Link keys sort as integers, with "x" read as 0.
    ASSERT_EQ(links.keys(), QList<int>({-5, 0, 2, 3}));
    EXPECT_EQ(links[2].path.toString(), "/2/-3");
    EXPECT_EQ(links[2].color, QColor("#5b5b5b"));
    // A value that is no string reads as the root path.
    EXPECT_EQ(links[3].path, ArborPath());
    // A malformed path links to the invalid path; the colour ignores the sign.
    EXPECT_FALSE(links[-5].path.isValid());
    EXPECT_EQ(links[-5].color, QColor("#9c0404"));
    // A name that is no number is the step 0.
    EXPECT_EQ(links[0].path.toString(), "/3");
    EXPECT_EQ(links[0].color, Arbor::WHITE);
}

// Members of the wrong JSON type are ignored, not errors; a child whose value is no object ("3":
// 7) still becomes an empty child.
TEST(ArborBallTest, ReadWithoutOrWithWrongMembers)
{
    struct Case { const char* root; int children; int links; };
    const QList<Case> cases = {
        {"{}", 0, 0},
        {R"({"children": [1, 2], "links": "x"})", 0, 0},
        {R"({"children": {}, "links": {}})", 0, 0},
        {R"({"children": {"3": 7}})", 1, 0},
        {R"({"children": {"3": {"children": "x", "links": [1]}}})", 1, 0},
        {R"({"children": null, "links": null})", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        BallTree tree(c.root);
        EXPECT_EQ(tree.arbor.mRoot->mChildren.size(), c.children);
        EXPECT_EQ(tree.arbor.mRoot->mLinks.size(), c.links);
        for (ArborBall* child : std::as_const(tree.arbor.mRoot->mChildren))
            EXPECT_TRUE(child->mChildren.isEmpty() && child->mLinks.isEmpty());
    }
}

TEST(ArborBallTest, ChildStepsThatAreNoSignedPrimeAreSkippedWithAWarning)
{
    // Steps that are no prime, too large, or no number at all, each put in place of the child 3 in
    // the text.
    const QStringList badSteps = {"4", "0", "1000", "-128", "1", "-1", "32", "-32", "x", "", "2.5", "99999999999"};
    for (const QString& bad : badSteps) {
        SCOPED_TRACE(bad.toStdString());
        const QByteArray root = QString(R"({"children": {"2": {"children": {"%1": {"children": {"3": {}}},
                                           "3": {}, "-5": {}}}}})").arg(bad).toUtf8();
        MessageCapture messages;
        BallTree tree(root.constData());
        ArborBall* parent = tree.ball("/2");
        ASSERT_NE(parent, nullptr);
        // Only the bad child and its subtree are dropped; its siblings 3 and -5 stay.
        EXPECT_EQ(parent->mChildren.keys(), QList<int>({-5, 3}));
        EXPECT_EQ(messages.count(QString("skipping child step %1 of ball /2:").arg(bad)), 1)
            << messages.messages().join("\n").toStdString();
        // Nothing of the skipped child is left behind.
        EXPECT_EQ(parent->findChildren<ArborBall*>().size(), 2);
    }
}

TEST(ArborBallTest, SeventhLevelIsSkippedWithAWarning)
{
    MessageCapture messages;
    // Six steps reach /2/3/5/7/11/13; its children 17 and -17 would be a seventh level.
    BallTree tree(R"({"children": {"2": {"children": {"3": {"children": {"5": {"children": {"7": {"children":
                     {"11": {"children": {"13": {"children": {"17": {}, "-17": {"children": {"2": {}}}},
                     "links": {"2": "/2"}}}}}}}}}}}}}})");
    ArborBall* deepest = tree.ball("/2/3/5/7/11/13");
    ASSERT_NE(deepest, nullptr);
    EXPECT_TRUE(deepest->mChildren.isEmpty());
    // The deepest ball keeps its links even though its children are skipped.
    EXPECT_EQ(deepest->mLinks.size(), 1);
    EXPECT_EQ(messages.count("skipping child step 17 of ball /2/3/5/7/11/13:"), 1);
    EXPECT_EQ(messages.count("skipping child step -17 of ball /2/3/5/7/11/13:"), 1);
    // Every ball has its own path: no ball took its parent's.
    QSet<QString> paths;
    int balls = 0;
    forEachBall(tree.arbor.mRoot, [&](ArborBall* b) {
        paths.insert(b->mPath.toString());
        ++balls;
    });
    // The root and six levels make 7 balls, and the ball map holds exactly those.
    EXPECT_EQ(balls, 7);
    EXPECT_EQ(paths.size(), 7);
    EXPECT_EQ(tree.arbor.mBallMap.size(), 7);
}

} // namespace
