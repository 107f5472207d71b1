/*
 * Google Test cases for Arbor, a tree of balls addressed by paths of signed prime steps. They
 * cover the default tree and its colours, reading and writing the JSON arbor file, and the ball
 * map from ratios to balls. They also cover the playing, selected, hold and altered sets with the
 * signals they emit, transposition, the frequency window, and switching primes on and off. Each
 * test builds its own Arbor in one of three ways: initWithDefaults, init with a null player (which
 * reads arbor_v2.json or creates it), or read on inline JSON. Helpers walk the tree with
 * forEachBall, while SignalLog and MessageCapture record signals and log messages so their order
 * and counts can be checked.
 */
#include "core/Settings.h"
#include "model/Arbor.h"
#include "tests/model/ArborTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>
#include <csignal>
#include <cmath>
#include <limits>

using namespace testsupport;

namespace {

// Shorthand so cases read as R(3, 2) rather than full ArborRatio constructions.
ArborRatio R(unsigned long long num, unsigned long long den)
{
    return ArborRatio(num, den);
}

// Collects the balls reachable from mRoot in forEachBall's walk order. Old roots that read leaves
// behind as children of the arbor are not reached, so this count can differ from findChildren.
QList<ArborBall*> allBalls(const Arbor& arbor)
{
    QList<ArborBall*> balls;
    forEachBall(arbor.mRoot, [&](ArborBall* b) { balls << b; });
    return balls;
}

// "from -> to" for every link of the tree.
QStringList allLinks(const Arbor& arbor)
{
    QStringList links;
    forEachBall(arbor.mRoot, [&](ArborBall* b) {
        // Each entry is "path key -> target", with the link key between the two paths, e.g. "/3 2
        // -> /2/3".
        for (auto it = b->mLinks.cbegin(); it != b->mLinks.cend(); ++it)
            links << QString("%1 %2 -> %3").arg(b->mPath.toString()).arg(it.key()).arg(it.value().path.toString());
    });
    return links;
}

// Serializes through write() in indented form, so the result can be compared byte for byte with
// the file init writes.
QByteArray fileText(const Arbor& arbor)
{
    QJsonObject json;
    arbor.write(json);
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

// Each test gets its own mHome, whose appDataFolder holds the arbor file the tests read, copy,
// overwrite or make unwritable.
class ArborTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName("Corvane Meloria");
        // mkpath creates the data folder before any test copies or writes a file into it.
        QDir().mkpath(mHome.appDataFolder());
    }
    // The file init reads and, when it is absent, writes with the defaults.
    QString arborPath() const { return mHome.appDataFolder() + "/arbor_v2.json"; }
    void useCorpusFile(const QString& name)
    {
        // Corpus files live under the test data dir in the arbor subfolder; a missing one fails
        // the assertion with its full path.
        const QString source = QString(MELORIA_TEST_DATA_DIR) + "/arbor/" + name;
        ASSERT_TRUE(QFileInfo::exists(source)) << source.toStdString();
        // QFile::copy refuses to overwrite an existing file, so the current arbor file is removed
        // first.
        QFile::remove(arborPath());
        ASSERT_TRUE(QFile::copy(source, arborPath()));
    }

    // Supplies the folder behind arborPath for the whole test.
    ScopedDataHome mHome;
};

// The default tree ---------------------------------------------------------

TEST_F(ArborTest, DefaultColours)
{
    Arbor arbor;
    arbor.initWithDefaults();
    // Thirteen prime colours: keys 0, 1 and 2 besides the odd primes 3 to 31, all fully opaque.
    const QMap<int, QString> expected = {
        {0, "#b7b7b7"},  {1, "#202020"},  {2, "#5b5b5b"},  {3, "#5173b6"},  {5, "#9c0404"},
        {7, "#2838d0"},  {11, "#b46110"}, {13, "#710071"}, {17, "#077407"}, {19, "#999900"},
        {23, "#005b5b"}, {29, "#775c42"}, {31, "#2a9d7b"},
    };
    ASSERT_EQ(arbor.mPrimeColors.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(arbor.mPrimeColors[it.key()].name(), it.value());
        EXPECT_EQ(arbor.mPrimeColors[it.key()].alpha(), 255);
    }
    // lookupColor uses the magnitude of its argument, so -5 gets 5's colour. A value with no
    // entry, such as 4, falls back to opaque WHITE, and so does INT_MIN, whose negation does not
    // fit in an int.
    EXPECT_EQ(arbor.lookupColor(-5), arbor.lookupColor(5));
    EXPECT_EQ(arbor.lookupColor(4), Arbor::WHITE);
    EXPECT_EQ(arbor.lookupColor(std::numeric_limits<int>::min()), Arbor::WHITE);
    EXPECT_EQ(Arbor::WHITE, QColor(255, 255, 255, 255));
}

TEST_F(ArborTest, DefaultSkeletonLinksAndLeaves)
{
    Arbor arbor;
    arbor.initWithDefaults();

    // Each skeleton ball lists its child steps of magnitude at most 3 and, where it has one, the
    // target of its single link keyed 2.
    struct Skeleton { const char* path; QList<int> children; const char* link; };
    const QList<Skeleton> skeleton = {
        {"/", {-3, -2, 2, 3}, nullptr},
        {"/-2", {-3, -2, 3}, nullptr},
        {"/-2/-2", {3}, nullptr},
        {"/-2/-2/3", {3}, "/-2/3"},
        {"/-2/-2/3/3", {}, "/-2/3/3"},
        {"/-2/-3", {}, "/-3"},
        {"/-2/3", {3}, "/3"},
        {"/-2/3/3", {}, "/3/3"},
        {"/2", {-3, 3}, nullptr},
        {"/2/-3", {-3}, nullptr},
        {"/2/-3/-3", {-3}, nullptr},
        {"/2/-3/-3/-3", {}, nullptr},
        {"/2/3", {3}, nullptr},
        {"/2/3/3", {}, nullptr},
        {"/-3", {-3}, "/2/-3"},
        {"/-3/-3", {-3}, "/2/-3/-3"},
        {"/-3/-3/-3", {}, "/2/-3/-3/-3"},
        {"/3", {3}, "/2/3"},
        {"/3/3", {}, "/2/3/3"},
    };
    // Every skeleton ball also carries one leaf for each prime 5 to 31 in both directions: 18
    // leaves, listed in the ascending order the QMap keys iterate.
    const QList<int> leafSteps = {-31, -29, -23, -19, -17, -13, -11, -7, -5, 5, 7, 11, 13, 17, 19, 23, 29, 31};

    QStringList expectedLinks;
    for (const Skeleton& s : skeleton) {
        SCOPED_TRACE(s.path);
        ArborBall* ball = ballAt(arbor, s.path);
        ASSERT_NE(ball, nullptr);
        QList<int> skeletonSteps;
        QList<int> leaves;
        // Splits the children by magnitude: steps up to 3 continue the skeleton and the rest must
        // be exactly the leaf set. Every child must point back to this ball and have a path one
        // step longer.
        for (auto it = ball->mChildren.cbegin(); it != ball->mChildren.cend(); ++it) {
            (std::abs(it.key()) <= 3 ? skeletonSteps : leaves) << it.key();
            EXPECT_EQ(it.value()->parent(), ball);
            EXPECT_EQ(it.value()->mPath.length(), ball->mPath.length() + 1);
        }
        EXPECT_EQ(skeletonSteps, s.children);
        EXPECT_EQ(leaves, leafSteps);
        for (int step : leafSteps) {
            ArborBall* leaf = ball->childAtPrime(step);
            EXPECT_TRUE(leaf->mChildren.isEmpty());
            EXPECT_TRUE(leaf->mLinks.isEmpty());
            EXPECT_EQ(leaf->mColor, arbor.lookupColor(step));
        }
        // A linked ball points one octave up. For example, /3 sounds at 3/2 and its link /2/3 at
        // 3, while /-3 at 2/3 links to /2/-3 at 4/3.
        if (s.link) {
            expectedLinks << QString("%1 2 -> %2").arg(s.path, s.link);
            ASSERT_EQ(ball->mLinks.keys(), QList<int>{2});
            EXPECT_EQ(ball->mLinks[2].color, QColor("#5b5b5b"));
            // One octave up.
            ArborRatio up = ball->mPath.toRatio();
            up *= R(2, 1);
            EXPECT_EQ(ball->mLinks[2].path.toRatio(), up);
            EXPECT_NE(ballAt(arbor, s.link), nullptr);
        }
        // The root's lastStep is 1 and takes prime 1's colour. Skeleton balls ending in ±2 take
        // prime 2's colour, and those ending in ±3 take prime 3's.
        const int last = ball->lastStep();
        EXPECT_EQ(ball->mColor.name(), last == 1 ? "#202020" : last == 2 ? "#5b5b5b" : "#5173b6");
    }
    expectedLinks.sort();
    QStringList links = allLinks(arbor);
    links.sort();
    EXPECT_EQ(links, expectedLinks);
    // Ten of the 19 skeleton balls carry a link.
    EXPECT_EQ(links.size(), 10);

    const QList<ArborBall*> balls = allBalls(arbor);
    // 19 skeleton balls, each with 18 leaves: 19 + 19 * 18 = 361.
    EXPECT_EQ(balls.size(), 361);
    EXPECT_EQ(arbor.findChildren<ArborBall*>().size(), 361 + 1); // the constructor's root stays
    int longest = 0;
    for (ArborBall* ball : balls)
        longest = std::max(longest, ball->mPath.length());
    // The deepest skeleton ball, /2/-3/-3/-3, has four steps, so its leaves reach five.
    EXPECT_EQ(longest, 5);
    EXPECT_NE(ballAt(arbor, "/2/-3/-3/-3/5"), nullptr);
}

TEST_F(ArborTest, DefaultBallMapHasOneKeyPerBall)
{
    Arbor arbor;
    arbor.initWithDefaults();
    // One key per ball means no two default balls sound at the same ratio.
    ASSERT_EQ(arbor.mBallMap.size(), 361);
    for (ArborBall* ball : allBalls(arbor))
        EXPECT_EQ(arbor.ballFromRatio(ball->mPath.toRatio()), ball) << ball->mPath.toString().toStdString();
    EXPECT_EQ(arbor.ballFromRatio(R(1, 1)), arbor.mRoot);
    // /2/-3/-3/-3 sounds at 2 * (2/3)^3 = 16/27.
    EXPECT_EQ(arbor.ballFromRatio(R(16, 27)), ballAt(arbor, "/2/-3/-3/-3"));
    // 7/5 would need steps 7 and 5 on one path; leaves have no children, so no default path holds
    // two leaf primes.
    EXPECT_EQ(arbor.ballFromRatio(R(7, 5)), nullptr);
}

TEST_F(ArborTest, FirstInitWritesTheDefaultFileAndTheNextReadsItBack)
{
    QByteArray written;
    QByteArray firstForm;
    QList<ArborRatio> firstKeys;
    {
        Arbor first;
        // With no file present, init builds the defaults and writes them, and the bytes on disk
        // equal write() in indented form.
        ASSERT_TRUE(first.init(static_cast<PdPlayer*>(nullptr)));
        ASSERT_TRUE(QFileInfo::exists(arborPath()));
        written = readFile(arborPath());
        firstForm = fileText(first);
        firstKeys = first.mBallMap.keys();
        EXPECT_EQ(written, firstForm);
    }

    const QJsonObject json = QJsonDocument::fromJson(written).object();
    // QJsonObject returns its keys sorted, so this order is alphabetical whatever the write order
    // was.
    EXPECT_EQ(json.keys(), QStringList({"colors", "root"}));
    const QJsonArray colors = json["colors"].toArray();
    ASSERT_EQ(colors.size(), 13);
    QList<int> primes;
    for (const QJsonValue& entry : colors) {
        primes << entry["prime"].toInt();
        // Primes are stored as JSON numbers, not strings, and each entry has only the color and
        // prime members.
        EXPECT_TRUE(entry["prime"].isDouble());
        EXPECT_EQ(entry.toObject().keys(), QStringList({"color", "prime"}));
    }
    EXPECT_EQ(primes, QList<int>({0, 1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31}));
    // Entry 4 is prime 5, since the colours are written in ascending prime order.
    EXPECT_EQ(colors[4]["color"].toString(), "#9c0404");
    const QJsonObject root = json["root"].toObject();
    // The root is written with children only. Its 22 children are the four skeleton steps plus the
    // 18 leaves, keyed by the step as a string.
    EXPECT_EQ(root.keys(), QStringList({"children"}));
    EXPECT_EQ(root["children"].toObject().size(), 22);
    EXPECT_EQ(root["children"]["3"]["links"]["2"].toString(), "/2/3");
    // Leaves are written as empty objects.
    EXPECT_TRUE(root["children"]["3"]["children"]["-31"].toObject().isEmpty());

    Arbor second;
    // The file now exists, so this init reads it rather than writing defaults, and yields the same
    // tree, links and serialized text.
    ASSERT_TRUE(second.init(static_cast<PdPlayer*>(nullptr)));
    EXPECT_EQ(allBalls(second).size(), 361);
    EXPECT_EQ(allLinks(second).size(), 10);
    EXPECT_EQ(fileText(second), firstForm);
    QList<ArborRatio> keys = second.mBallMap.keys();
    // The keys are compared as sets so that only membership, not order, matters.
    EXPECT_EQ(QSet<ArborRatio>(keys.begin(), keys.end()), QSet<ArborRatio>(firstKeys.begin(), firstKeys.end()));
    // Reading the file leaves its bytes unchanged.
    EXPECT_EQ(readFile(arborPath()), written);
}

TEST_F(ArborTest, TermNeverWritesTheFile)
{
    Arbor arbor;
    ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
    ASSERT_TRUE(writeFile(arborPath(), "{}"));
    // term returns false, and the "{}" written behind the arbor's back survives, so term does not
    // save the tree.
    EXPECT_FALSE(arbor.term());
    EXPECT_EQ(readFile(arborPath()), QByteArray("{}"));
}

// Reading the file ---------------------------------------------------------

TEST_F(ArborTest, UnreadableFileFailsAndTheOldTreeStays)
{
    // None of these files parse. Init must log the failure and leave untouched the tree built by
    // initWithDefaults (the same root pointer, all 361 map keys and 13 colours), as well as the
    // file itself.
    for (const QString& name : {QString("truncated.json"), QString("empty.json"), QString("top_level_array.json")}) {
        SCOPED_TRACE(name.toStdString());
        Arbor arbor;
        arbor.initWithDefaults();
        ArborBall* root = arbor.mRoot;
        useCorpusFile(name);
        const QByteArray before = readFile(arborPath());
        MessageCapture messages;
        EXPECT_FALSE(arbor.init(static_cast<PdPlayer*>(nullptr)));
        EXPECT_TRUE(messages.contains("Couldn't parse file"));
        EXPECT_EQ(arbor.mRoot, root);
        EXPECT_EQ(arbor.mBallMap.size(), 361);
        EXPECT_EQ(arbor.mPrimeColors.size(), 13);
        EXPECT_EQ(readFile(arborPath()), before);
    }
}

// Anything but a regular file of a size an arbor file can have fails the
// start at once (the arbor is fatal to it) and stays as it was.
TEST_F(ArborTest, EntriesThatAreNoArborFileFailAtOnce)
{
    for (const NastyCase& c : nastyCases()) {
        SCOPED_TRACE(c.name);
        // The size passed is one byte above SerializableRoot's default limit, for the cases where
        // the entry's size matters.
        ASSERT_TRUE(makeNastyEntry(c.kind, arborPath(), SerializableRoot::DEFAULT_MAX_FILE_BYTES + 1));
        const QString kind = entryKind(arborPath());
        MessageCapture messages;
        Arbor arbor;
        {
            const HangGuard guard("reading an arbor that is no file");
            // Init runs under a HangGuard scope labelled with what would hang.
            EXPECT_FALSE(arbor.init(static_cast<PdPlayer*>(nullptr)));
        }
        EXPECT_TRUE(messages.contains(QString("Couldn't open file %1 for loading.").arg(arborPath())));
        // The entry keeps its kind: init does not replace it with a default file.
        EXPECT_EQ(entryKind(arborPath()), kind);
        QFile::remove(arborPath());
        // Both removals are made because the entry may be a file or a directory.
        QDir(arborPath()).removeRecursively();
    }
}

TEST_F(ArborTest, FileWithBadStepsKeepsTheRestOfTheTree)
{
    useCorpusFile("bad_steps.json");
    MessageCapture messages;
    Arbor arbor;
    ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
    // The paths come out in walk order, and the tree keeps only the steps it accepted; the
    // messages below name the ones it dropped.
    QStringList paths;
    for (ArborBall* ball : allBalls(arbor))
        paths << ball->mPath.toString();
    EXPECT_EQ(paths, QStringList({"/", "/2", "/3", "/3/-3", "/3/5", "/3/5/7", "/3/5/7/11", "/3/5/7/11/13",
                                  "/3/5/7/11/13/-2", "/3/5/7/11/13/17"}));
    // /3/-3 sounds at 1/1 like the root; the later ball in the walk takes
    // the key.
    EXPECT_EQ(arbor.mBallMap.size(), 9);
    // /3/-3 sounds at 3/2 * 2/3 = 1/1.
    EXPECT_EQ(arbor.ballFromRatio(R(1, 1)), ballAt(arbor, "/3/-3"));
    EXPECT_EQ(ballAt(arbor, "/3")->mLinks[2].path.toString(), "/2/3");
    // Each rejected step is logged exactly once with the path of the ball it sat under: -128, 0,
    // 1000 and 4 under the root, 1 under /3, and 3 under /3/5/7/11/13/-2.
    for (const QString& text : {QString("skipping child step -128 of ball /:"), QString("skipping child step 0 of ball /:"),
                                QString("skipping child step 1000 of ball /:"), QString("skipping child step 4 of ball /:"),
                                QString("skipping child step 1 of ball /3:"),
                                QString("skipping child step 3 of ball /3/5/7/11/13/-2:")})
        EXPECT_EQ(messages.count(text), 1) << text.toStdString();
}

TEST_F(ArborTest, FileWithWrongTypesReadsWhatItCan)
{
    {
        SCOPED_TRACE("wrong_types.json");
        useCorpusFile("wrong_types.json");
        Arbor arbor;
        ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
        // Members of the wrong JSON type are ignored. The result is an empty colour map and a bare
        // white root, which is the only ball-map entry.
        EXPECT_TRUE(arbor.mPrimeColors.isEmpty());
        EXPECT_TRUE(arbor.mRoot->mChildren.isEmpty());
        EXPECT_EQ(arbor.mRoot->mColor, Arbor::WHITE);
        EXPECT_EQ(arbor.mBallMap.size(), 1);
    }
    {
        SCOPED_TRACE("wrong_member_types.json");
        useCorpusFile("wrong_member_types.json");
        MessageCapture messages;
        Arbor arbor;
        ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
        // Only entries with a usable prime are kept; six others are skipped. 11 and 13 keep their
        // prime but hold invalid colours, and two colours are logged as unreadable.
        EXPECT_EQ(arbor.mPrimeColors.keys(), QList<int>({2, 7, 11, 13}));
        EXPECT_EQ(arbor.mPrimeColors[2].name(), "#abcdef");
        EXPECT_EQ(arbor.mPrimeColors[7].name(), "#0000ff");
        EXPECT_FALSE(arbor.mPrimeColors[11].isValid());
        EXPECT_FALSE(arbor.mPrimeColors[13].isValid());
        EXPECT_EQ(messages.count("skipping a colour without a usable prime"), 6);
        EXPECT_EQ(messages.count("unreadable colour"), 2);
        // Three root children survive; none has children, and the root has no links.
        EXPECT_EQ(arbor.mRoot->mChildren.keys(), QList<int>({-2, 3, 5}));
        EXPECT_TRUE(arbor.mRoot->mLinks.isEmpty());
        for (ArborBall* child : std::as_const(arbor.mRoot->mChildren))
            EXPECT_TRUE(child->mChildren.isEmpty());
        const QMap<int, ArborBall::Link>& links = ballAt(arbor, "/-2")->mLinks;
        ASSERT_EQ(links.keys(), QList<int>({2, 3, 5}));
        // Link 2 keeps its path, link 3 holds an empty ArborPath and link 5 an invalid one.
        EXPECT_EQ(links[2].path.toString(), "/2/-3");
        EXPECT_EQ(links[3].path, ArborPath());
        EXPECT_FALSE(links[5].path.isValid());
        // Four map keys: the root, /-2, /3 and /5.
        EXPECT_EQ(arbor.mBallMap.size(), 4);
    }
}

TEST_F(ArborTest, MissingMembersGiveWhiteAndABareRoot)
{
    useCorpusFile("missing_keys.json");
    Arbor arbor;
    ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
    // Without the colors and root members, init still succeeds with no colours and a lone root, so
    // even 3 looks up WHITE.
    EXPECT_TRUE(arbor.mPrimeColors.isEmpty());
    EXPECT_TRUE(arbor.mRoot->mChildren.isEmpty());
    EXPECT_EQ(arbor.mBallMap.size(), 1);
    EXPECT_EQ(arbor.lookupColor(3), Arbor::WHITE);
}

TEST_F(ArborTest, RereadingKeepsColoursAndTheOldTree)
{
    Arbor arbor;
    arbor.initWithDefaults();
    ArborBall* oldRoot = arbor.mRoot;
    ArborBall* oldLeaf = ballAt(arbor, "/3/5");
    // read builds a new root from JSON holding one colour and a single /3 child.
    arbor.read(jsonOf(R"({"colors": [{"prime": 3, "color": "#010203"}], "root": {"children": {"3": {}}}})"));
    EXPECT_NE(arbor.mRoot, oldRoot);
    // The colours are not emptied first; the entry read replaces its prime.
    EXPECT_EQ(arbor.mPrimeColors.size(), 13);
    EXPECT_EQ(arbor.lookupColor(3).name(), "#010203");
    // The new ball /3 takes the colour just read.
    EXPECT_EQ(arbor.mRoot->childAtPrime(3)->mColor.name(), "#010203");
    // The root keeps prime 1's default colour, since the colour map was not emptied.
    EXPECT_EQ(arbor.mRoot->mColor.name(), "#202020");
    // The old tree stays alive for views that still point into it.
    EXPECT_EQ(oldRoot->parent(), &arbor);
    EXPECT_EQ(oldLeaf->mPath.toString(), "/3/5");
    // The ball map holds only the new tree: the root and /3.
    EXPECT_EQ(arbor.mBallMap.size(), 2);
    EXPECT_EQ(arbor.ballFromRatio(R(3, 2)), arbor.mRoot->childAtPrime(3));
}

TEST_F(ArborTest, FailedWriteKeepsTheOldFile)
{
    Arbor arbor;
    ASSERT_TRUE(arbor.init(static_cast<PdPlayer*>(nullptr)));
    const QByteArray before = readFile(arborPath());
    // Prime 4 gets a colour so that the tree to save differs from the file on disk.
    arbor.mPrimeColors[4] = QColor("#123456");

    // A disk that fills up mid-write: the write fails after 16 bytes.
    const int status = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 16 bytes.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit status 1 means save reported failure.
        return arbor.save() ? 0 : 1;
    }, false);
    EXPECT_EQ(status, 1);
    // The old file stays intact, and no partial or extra file is left beside it.
    EXPECT_EQ(readFile(arborPath()), before);
    EXPECT_EQ(QDir(mHome.appDataFolder()).entryList(QDir::Files), QStringList{"arbor_v2.json"});
}

TEST_F(ArborTest, FirstInitFailsWhenTheDefaultsCannotBeWritten)
{
    // The same 16-byte limit on a first start: writing the defaults fails, init returns false, and
    // no file remains in the folder.
    const int status = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        Arbor arbor;
        return arbor.init(static_cast<PdPlayer*>(nullptr)) ? 0 : 1;
    }, false);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(QDir(mHome.appDataFolder()).entryList(QDir::Files).isEmpty());
}

// The ball map, the sets and the signals -------------------------------------

TEST_F(ArborTest, RatioWithABallSetsItsFlags)
{
    Arbor arbor;
    arbor.initWithDefaults();
    SignalLog log(arbor);
    ArborBall* ball = ballAt(arbor, "/3");

    arbor.onNoteToggled(R(3, 2), true);
    // The second toggle repeats a state already held and adds no second "playing 1" entry.
    arbor.onNoteToggled(R(3, 2), true);
    arbor.onNodeSelected(R(3, 2), true);
    arbor.onNodeHold(R(3, 2), true);
    arbor.onNodeAltered(R(3, 2), true);
    // Each entry is the ball's path, the flag, and its new value.
    EXPECT_EQ(log.take(), QStringList({"/3 playing 1", "/3 selected 1", "/3 hold 1", "/3 altered 1"}));
    EXPECT_TRUE(ball->mPlaying && ball->mSelected && ball->mHold && ball->mAltered);
    EXPECT_TRUE(arbor.mPlayingSet.contains(R(3, 2)));
    EXPECT_TRUE(arbor.mSelectedSet.contains(R(3, 2)));
    EXPECT_TRUE(arbor.mHoldSet.contains(R(3, 2)));
    EXPECT_TRUE(arbor.mAlteredSet.contains(R(3, 2)));

    arbor.onNoteToggled(R(3, 2), false);
    arbor.onNodeSelected(R(3, 2), false);
    arbor.onNodeHold(R(3, 2), false);
    arbor.onNodeAltered(R(3, 2), false);
    EXPECT_EQ(log.take(), QStringList({"/3 playing 0", "/3 selected 0", "/3 hold 0", "/3 altered 0"}));
    // Turning each flag off removes 3/2 from its set.
    EXPECT_TRUE(arbor.mPlayingSet.isEmpty() && arbor.mSelectedSet.isEmpty() && arbor.mHoldSet.isEmpty()
                && arbor.mAlteredSet.isEmpty());
}

TEST_F(ArborTest, RatioWithoutABallGoesToTheNodeStack)
{
    Arbor arbor;
    arbor.initWithDefaults();
    SignalLog log(arbor);

    // 7/5 has no ball, so the note goes to the node stack: added, toggled on, and its card shown.
    // Toggling off toggles it in the stack and hides the card.
    arbor.onNoteToggled(R(7, 5), true);
    EXPECT_EQ(log.take(), QStringList({"addNodeToStack 7/5", "toggleNodeInStack 7/5 1", "showCard 7/5"}));
    arbor.onNoteToggled(R(7, 5), false);
    EXPECT_EQ(log.take(), QStringList({"toggleNodeInStack 7/5 0", "hideCard 7/5"}));
    // A free ratio turned off leaves the playing set too.
    EXPECT_TRUE(arbor.mPlayingSet.isEmpty());

    // Selection, hold and alteration of a free ratio are only forwarded to the stack.
    arbor.onNodeSelected(R(7, 5), true);
    arbor.onNodeHold(R(7, 5), true);
    arbor.onNodeAltered(R(7, 5), true);
    arbor.onNodeSelected(R(7, 5), false);
    arbor.onNodeHold(R(7, 5), false);
    arbor.onNodeAltered(R(7, 5), false);
    EXPECT_EQ(log.take(), QStringList({"selectNodeInStack 7/5 1", "setHoldNodeInStack 7/5 1",
                                       "setAlteredNodeInStack 7/5 1", "selectNodeInStack 7/5 0",
                                       "setHoldNodeInStack 7/5 0", "setAlteredNodeInStack 7/5 0"}));

    // The free ball stays until the player removes the node.
    arbor.onRemoveNodeInStack(R(7, 5));
    // The removal and afterMemoryRecall each emit one stack signal.
    arbor.afterMemoryRecall();
    EXPECT_EQ(log.take(), QStringList({"removeNodeInStack 7/5", "showNodesInStack"}));
}

TEST_F(ArborTest, TranspositionRebuildsTheBallMapAndReappliesTheSets)
{
    Arbor arbor;
    arbor.initWithDefaults();
    arbor.onNoteToggled(R(2, 1), true);   // the ball /2
    arbor.onNodeSelected(R(3, 2), true);  // the ball /3
    arbor.onNodeHold(R(7, 5), true);      // no ball
    arbor.onNodeAltered(R(7, 5), true);
    SignalLog log(arbor);

    // Transposing by 2/1 shifts every ball up an octave: the root sounds at 2/1, /2 at 4/1, and
    // /-2/3 at 2 * 1/2 * 3/2 = 3/2.
    arbor.onTransposed(R(2, 1), 2);
    EXPECT_EQ(arbor.mTranspose, R(2, 1));
    EXPECT_EQ(arbor.mTransposeSteps, QList<int>{2});
    EXPECT_EQ(arbor.ballFromRatio(R(2, 1)), arbor.mRoot);
    EXPECT_EQ(arbor.ballFromRatio(R(4, 1)), ballAt(arbor, "/2"));
    EXPECT_EQ(arbor.ballFromRatio(R(3, 2)), ballAt(arbor, "/-2/3"));
    EXPECT_EQ(arbor.mBallMap.size(), 361);
    // Flags are cleared on the old balls, the stack is reset, and each set is reapplied to the new
    // map. 2/1 now lights the root and hides its card, 3/2 selects /-2/3, and the free 7/5 is
    // added again once for each set it is in.
    EXPECT_EQ(log.take(), QStringList({
                              "/2 playing 0", "/3 selected 0", // cleared in the walk
                              "resetNodeStack",
                              "/ playing 1", "hideCard 2/1",
                              "/-2/3 selected 1",
                              "addNodeToStack 7/5", "setHoldNodeInStack 7/5 1",
                              "addNodeToStack 7/5", "setAlteredNodeInStack 7/5 1",
                              "transposeOrBaseFrequencyChanged",
                          }));
    EXPECT_TRUE(arbor.mRoot->mPlaying);
    EXPECT_FALSE(ballAt(arbor, "/2")->mPlaying);

    // Back to 1/1: the same ratios land on the first balls again.
    arbor.onTransposed(R(1, 1), 0);
    EXPECT_TRUE(arbor.mTransposeSteps.isEmpty());
    EXPECT_TRUE(ballAt(arbor, "/2")->mPlaying);
    EXPECT_TRUE(ballAt(arbor, "/3")->mSelected);
    EXPECT_FALSE(arbor.mRoot->mPlaying);
    EXPECT_FALSE(ballAt(arbor, "/-2/3")->mSelected);
}

TEST_F(ArborTest, FreeRatioThatSoundsIsAnnouncedAtEveryRebuild)
{
    Arbor arbor;
    arbor.initWithDefaults();
    arbor.onNoteToggled(R(7, 5), true);
    SignalLog log(arbor);
    // A base frequency change rebuilds as well, and the sounding free ratio is added, toggled and
    // shown again.
    arbor.onBaseFrequencyChanged(432.0f);
    EXPECT_EQ(log.take(), QStringList({"resetNodeStack", "addNodeToStack 7/5", "toggleNodeInStack 7/5 1",
                                       "showCard 7/5", "transposeOrBaseFrequencyChanged"}));

    // Under the transposition 5/4 no ball sounds at 7/5; under 4/5 the ball
    // /7 (7/4) does.
    arbor.onTransposed(R(5, 4), 5);
    EXPECT_EQ(arbor.ballFromRatio(R(7, 5)), nullptr);
    log.take();
    // Once /7 sounds at 7/4 * 4/5 = 7/5, the stack is reset without 7/5, and the ball plays while
    // the note's card is hidden.
    arbor.onTransposed(R(4, 5), 1000);
    EXPECT_EQ(arbor.ballFromRatio(R(7, 5)), ballAt(arbor, "/7"));
    EXPECT_TRUE(ballAt(arbor, "/7")->mPlaying);
    EXPECT_EQ(log.take(), QStringList({"resetNodeStack", "/7 playing 1", "hideCard 7/5",
                                       "transposeOrBaseFrequencyChanged"}));
}

TEST_F(ArborTest, BaseFrequencyChangesOnlyOnADifferentValue)
{
    Arbor arbor;
    arbor.initWithDefaults();
    SignalLog log(arbor);
    // 440 is the value already held, so setting it again emits nothing.
    arbor.onBaseFrequencyChanged(440.0f);
    EXPECT_TRUE(log.take().isEmpty());
    arbor.onBaseFrequencyChanged(441.5f);
    EXPECT_EQ(arbor.mBaseFrequency, 441.5f);
    EXPECT_EQ(log.take(), QStringList({"resetNodeStack", "transposeOrBaseFrequencyChanged"}));
    // NaN never compares equal to itself, so each NaN counts as a change and both calls emit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    arbor.onBaseFrequencyChanged(nan);
    arbor.onBaseFrequencyChanged(nan);
    EXPECT_EQ(log.take().count("transposeOrBaseFrequencyChanged"), 2);
}

TEST_F(ArborTest, TranspositionSteps)
{
    struct Step { ArborRatio ratio; int prime; QList<int> steps; };
    // Each step sets mTransposeSteps to a path that sounds at the new ratio. For example, 45/32 =
    // 3/2 * 3/2 * 5/4 / 2 gives {3, 3, 5, -2}, and 15/8 = 3/2 * 5/4 gives {3, 5}.
    const QList<QList<Step>> sequences = {
        {{R(3, 2), 3, {3}}, {R(9, 4), 3, {3, 3}}, {R(3, 2), -3, {3}}},
        {{R(15, 8), 1000, {3, 5}}, {R(1, 1), 0, {}}},
        {{R(3, 2), 3, {3}}, {R(45, 32), 1000, {3, 3, 5, -2}}},
        {{R(9, 8), 1000, {3, 3, -2}}, {R(9, 4), 2, {3, 3}}},
        {{R(2, 1), 2, {2}}, {R(1, 1), -2, {}}},
        {{R(4, 5), -5, {-5}}, {R(1, 1), 5, {}}},
        {{R(1, 1), 1000, {}}},
    };
    for (const QList<Step>& sequence : sequences) {
        Arbor arbor;
        arbor.initWithDefaults();
        for (const Step& step : sequence) {
            SCOPED_TRACE(QString("%1 %2").arg(step.ratio.toString(false)).arg(step.prime).toStdString());
            arbor.onTransposed(step.ratio, step.prime);
            EXPECT_EQ(arbor.mTranspose, step.ratio);
            EXPECT_EQ(arbor.mTransposeSteps, step.steps);
            // After every step the root is the ball sounding at the transposition ratio itself.
            EXPECT_EQ(arbor.ballFromRatio(step.ratio), arbor.mRoot);
        }
    }
}

TEST_F(ArborTest, CanTransposeToWithinTheFrequencyLimits)
{
    struct Case { float base; ArborRatio transpose; ArborRatio by; bool allowed; };
    // A ratio is allowed only when base * transpose * by lies strictly between 20 and 20000 Hz.
    // For example, 440 * 1/16 = 27.5 passes, while 625 * 32 = 20000 exactly fails.
    const QList<Case> cases = {
        {440.0f, R(1, 1), R(1, 32), false}, // 13.75 Hz
        {440.0f, R(1, 1), R(1, 16), true},  // 27.5 Hz
        {440.0f, R(1, 1), R(45, 1), true},  // 19800 Hz
        {440.0f, R(1, 1), R(46, 1), false}, // 20240 Hz
        // The window's ends would be silent.
        {625.0f, R(1, 1), R(32, 1), false}, // exactly 20000 Hz
        {640.0f, R(1, 1), R(1, 32), false}, // exactly 20 Hz
        {641.0f, R(1, 1), R(1, 32), true},  // 20.03 Hz
        {624.0f, R(1, 1), R(32, 1), true},  // 19968 Hz
        {21.0f, R(1, 1), R(255, 256), true},
        {20.05f, R(1, 1), R(255, 256), false}, // 19.97 Hz
        {440.0f, R(1, 16), R(1, 2), false}, // the present transposition counts
        {440.0f, R(1, 16), R(2, 1), true},
        {std::numeric_limits<float>::quiet_NaN(), R(1, 1), R(1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 Hz, %2 by %3").arg(c.base).arg(c.transpose.toString(false), c.by.toString(false))
                         .toStdString());
        Arbor arbor;
        arbor.initWithDefaults();
        // Transposing first makes the check start from c.transpose rather than 1/1.
        arbor.onTransposed(c.transpose, 1000);
        arbor.onBaseFrequencyChanged(c.base);
        EXPECT_EQ(arbor.canTransposeTo(c.by), c.allowed);
    }
}

TEST_F(ArborTest, CanTransposeToRefusesRatiosThatOverflow)
{
    Arbor arbor;
    arbor.initWithDefaults();
    // 3^40 / 2^63 is about 1.32: a fine frequency, but 3/2 times it needs
    // more than 64 bits.
    unsigned long long power = 1;
    for (int i = 0; i < 40; ++i)
        power *= 3;
    MessageCapture messages;
    // 1ull << 63 is 2^63. The refusal is logged once with the start ratio 1/1, along with a "can't
    // be played" message.
    EXPECT_FALSE(arbor.canTransposeTo(R(power, 1ull << 63)));
    EXPECT_EQ(messages.count("canTransposeTo fail on 1/1 to "), 1) << messages.messages().join("\n").toStdString();
    EXPECT_TRUE(messages.contains("can't be played"));
}

// Switching primes ---------------------------------------------------------

// A ball is enabled exactly when the root is on and no step of its path is a
// prime that is switched off.
void expectEnabledFollowsThePrimes(const Arbor& arbor, const QSet<int>& off)
{
    for (ArborBall* ball : allBalls(arbor)) {
        // Prime 1 stands for the root; switching it off disables every ball whatever its steps.
        bool enabled = !off.contains(1);
        for (int step : ball->mPath.toList())
            enabled = enabled && !off.contains(std::abs(step));
        EXPECT_EQ(ball->mEnabled, enabled) << ball->mPath.toString().toStdString();
    }
}

TEST_F(ArborTest, SwitchingPrimesNeverBringsHiddenBallsBack)
{
    struct Toggle { int prime; bool on; };
    // The orders vary: switching 1 around other primes, switching the same prime off twice, and
    // reaching 31 and 7. After each toggle every ball must match the expected state.
    const QList<QList<Toggle>> sequences = {
        {{5, false}, {3, false}, {3, true}, {5, true}},
        {{5, false}, {1, false}, {1, true}},
        {{1, false}, {5, false}, {1, true}, {5, true}},
        {{1, false}, {5, false}, {5, true}, {1, true}},
        {{3, false}, {2, false}, {3, true}, {2, true}},
        {{2, false}, {3, false}, {2, true}, {7, false}, {3, true}},
        {{5, false}, {5, false}, {5, true}},
        {{31, false}, {2, false}, {31, true}, {2, true}},
    };
    for (const QList<Toggle>& sequence : sequences) {
        Arbor arbor;
        arbor.initWithDefaults();
        QSet<int> off;
        QString trace;
        for (const Toggle& toggle : sequence) {
            trace += QString(" %1%2").arg(toggle.prime).arg(toggle.on ? "+" : "-");
            SCOPED_TRACE(trace.toStdString());
            arbor.onPrimeEnabledToggled(toggle.prime, toggle.on);
            // off mirrors the switches; a prime switched off twice is held once.
            if (toggle.on)
                off.remove(toggle.prime);
            else
                off.insert(toggle.prime);
            expectEnabledFollowsThePrimes(arbor, off);
        }
    }
}

TEST_F(ArborTest, SwitchingThreeBackOnKeepsFiveHidden)
{
    Arbor arbor;
    arbor.initWithDefaults();
    arbor.onPrimeEnabledToggled(5, false);
    arbor.onPrimeEnabledToggled(3, false);
    SignalLog log(arbor);
    // Turning 3 back on re-enables a ball only where no other step of its path is off, so /3/5
    // stays hidden and emits nothing.
    arbor.onPrimeEnabledToggled(3, true);
    const QStringList entries = log.take();
    EXPECT_FALSE(entries.contains("/3/5 enabled 1"));
    EXPECT_FALSE(ballAt(arbor, "/3/5")->mEnabled);
    EXPECT_FALSE(ballAt(arbor, "/-3/-5")->mEnabled);
    EXPECT_TRUE(ballAt(arbor, "/3")->mEnabled);
    EXPECT_TRUE(ballAt(arbor, "/3/7")->mEnabled);
    // Children before their parent.
    EXPECT_LT(entries.indexOf("/3/3 enabled 1"), entries.indexOf("/3 enabled 1"));
    EXPECT_LT(entries.indexOf("/3/7 enabled 1"), entries.indexOf("/3 enabled 1"));
}

TEST_F(ArborTest, SwitchingAPrimeSignalsInTheTreeOrder)
{
    Arbor arbor;
    // A small tree read directly, with no defaults: root children -5, 3 and 5, with /-5/3, /3/-5,
    // /3/5 and /3/5/2 below them.
    arbor.read(jsonOf(R"({"root": {"children": {"-5": {"children": {"3": {}}},
                                               "3": {"children": {"-5": {}, "5": {"children": {"2": {}}}}},
                                               "5": {}}}})"));
    SignalLog log(arbor);
    arbor.onPrimeEnabledToggled(5, false);
    // Under each ball (pre-order) its +5 child, then its -5 child, each with
    // its subtree first.
    EXPECT_EQ(log.take(), QStringList({"/5 enabled 0", "/-5/3 enabled 0", "/-5 enabled 0", "/3/5/2 enabled 0",
                                       "/3/5 enabled 0", "/3/-5 enabled 0"}));
    arbor.onPrimeEnabledToggled(1, false);
    // Only the balls still enabled are signalled, children before their parent.
    EXPECT_EQ(log.take(), QStringList({"/3 enabled 0", "/ enabled 0"}));
    arbor.onPrimeEnabledToggled(5, true);
    // With 1 still off, turning 5 on changes no ball.
    EXPECT_TRUE(log.take().isEmpty());
    arbor.onPrimeEnabledToggled(1, true);
    // Turning 1 on re-enables every ball in post-order, with children in ascending step order.
    EXPECT_EQ(log.take(), QStringList({"/-5/3 enabled 1", "/-5 enabled 1", "/3/-5 enabled 1", "/3/5/2 enabled 1",
                                       "/3/5 enabled 1", "/3 enabled 1", "/5 enabled 1", "/ enabled 1"}));
}

TEST_F(ArborTest, ATreeReadWhilePrimesAreOffFollowsThem)
{
    Arbor arbor;
    arbor.initWithDefaults();
    arbor.onPrimeEnabledToggled(5, false);
    arbor.onPrimeEnabledToggled(7, false);
    QJsonObject json;
    arbor.write(json);
    // Rereading while 5 and 7 are off gives the new balls the same enabled state; rereading with 1
    // also off reads the whole tree as disabled.
    arbor.read(json);
    expectEnabledFollowsThePrimes(arbor, {5, 7});
    arbor.onPrimeEnabledToggled(1, false);
    arbor.read(json);
    expectEnabledFollowsThePrimes(arbor, {1, 5, 7});
}

// The arbor's own transposition in the ratio forms ---------------------------

TEST_F(ArborTest, RatioFormsUseTheArborsTransposition)
{
    Settings settings;
    // ratiosWithinOctave selects whether the string forms fold into one octave; the inner block
    // bounds the arbor's lifetime for the instance() checks.
    settings.ratiosWithinOctave = false;
    {
        Arbor arbor;
        EXPECT_EQ(Arbor::instance(), &arbor);
        // Under the 3/2 transposition: 4/3 * 3/2 = 2/1 absolute, 2/1 / (3/2) = 4/3 relative, and
        // 5/4 * 3/2 = 15/8.
        arbor.onTransposed(R(3, 2), 3);
        EXPECT_EQ(R(4, 3).getAbsRatio(), ArborRatio::Fraction(2, 1));
        EXPECT_EQ(R(2, 1).getRelativeFromAbsoluteRatio(), ArborRatio::Fraction(4, 3));
        EXPECT_EQ(R(5, 4).toStringAbs(), "15/8");
        settings.ratiosWithinOctave = true;
        // Within the octave, 2/1 folds to 1/1.
        EXPECT_EQ(R(4, 3).toStringAbs(), "1/1");
    }
    // Once the arbor is destroyed there is no instance, and ratios convert to themselves.
    EXPECT_EQ(Arbor::instance(), nullptr);
    EXPECT_EQ(R(4, 3).getAbsRatio(), ArborRatio::Fraction(4, 3));
    EXPECT_EQ(R(4, 3).getRelativeFromAbsoluteRatio(), ArborRatio::Fraction(4, 3));
}

TEST_F(ArborTest, StaticPrimeTests)
{
    // A prime may be negative, while 1 and 4 are refused. primeRatio gives 3/2 for 3 and 4/5 for
    // -5.
    EXPECT_TRUE(Arbor::isValidPrime(-31));
    EXPECT_FALSE(Arbor::isValidPrime(1));
    EXPECT_FALSE(Arbor::isValidPrime(4));
    EXPECT_FLOAT_EQ(Arbor::primeRatio(3), 1.5f);
    EXPECT_FLOAT_EQ(Arbor::primeRatio(-5), 0.8f);
}

} // namespace
