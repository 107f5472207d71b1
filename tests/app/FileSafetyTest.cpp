#include "core/FileSafety.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// While alive, /proc is an empty file system for this test process, so that
// no open file can be named through it: a replacement then writes a named
// temporary file, as on a file system without unnamed files. Needs
// ownMountsUnavailable() to say nothing.
class ProcHidden
{
public:
    ProcHidden() { mHidden = ::mount("none", "/proc", "tmpfs", 0, "size=16k") == 0; }
    ~ProcHidden()
    {
        if (mHidden)
            ::umount2("/proc", MNT_DETACH);
    }
    ProcHidden(const ProcHidden&) = delete;
    ProcHidden& operator=(const ProcHidden&) = delete;

    bool hidden() const { return mHidden; }

private:
    bool mHidden = false;
};

enum class Temporary { Unnamed, Named };

// While alive, a replacement writes the kind of temporary file given: for a
// named one /proc is hidden.
class WithTemporary
{
public:
    explicit WithTemporary(Temporary temporary)
    {
        if (temporary == Temporary::Named)
            mNoProc.emplace();
    }

    // Whether /proc is hidden where it had to be.
    bool ready() const { return !mNoProc || mNoProc->hidden(); }

private:
    std::optional<ProcHidden> mNoProc;
};

mode_t modeOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every entry of the folder, hidden ones and links included.
QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

enum class Before { Nothing, OwnReadOnlyFile, AnotherOwnersFile, LinkToAReadOnlyFile, LinkToNothing, EmptyFolder };

// A folder with the path to replace and, outside it, a read-only file that a
// link may point to.
struct Place
{
    explicit Place(Before before)
    {
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(kept).path()));
        EXPECT_TRUE(writeFile(kept, "kept"));
        EXPECT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        switch (before) {
        case Before::Nothing:
            break;
        case Before::OwnReadOnlyFile:
            EXPECT_TRUE(writeFile(path, "old"));
            EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            break;
        case Before::AnotherOwnersFile:
            EXPECT_TRUE(writeFile(path, "old"));
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            break;
        case Before::LinkToAReadOnlyFile:
            EXPECT_TRUE(QFile::link(kept, path));
            break;
        case Before::LinkToNothing:
            EXPECT_TRUE(QFile::link(dir.path() + "/nowhere", path));
            break;
        case Before::EmptyFolder:
            EXPECT_TRUE(QDir().mkdir(path));
            break;
        }
    }

    QTemporaryDir dir;
    const QString folder = dir.path() + "/patch";
    const QString path = folder + "/voice.pd";
    const QString kept = dir.path() + "/kept/Mine.pd";
};

// Writes "new" as the replacement of the place's path, with /proc hidden for
// a named temporary file, and commits it when asked. The folder's entries
// before the commit go to entriesWhileWritten.
void replace(const Place& place, Temporary temporary, bool commit, QStringList* entriesWhileWritten = nullptr)
{
    const WithTemporary with(temporary);
    ASSERT_TRUE(with.ready()) << qt_error_string(errno).toStdString();
    filesafety::ReplacementFile file(place.path);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    ASSERT_TRUE(file.write("new", 3)) << file.errorString().toStdString();
    if (entriesWhileWritten)
        *entriesWhileWritten = entriesIn(place.folder);
    if (commit) {
        ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    }
}

// Runs the body for each case, once with an unnamed and once with a named
// temporary file, both in the trace. A run that this machine cannot make
// (the reason that unavailable gives for the case, or no mounts of the
// test's own for a named file) is left out and named in the list returned.
template <typename Case, std::size_t N, typename Unavailable, typename Body>
QStringList forEachTemporary(const Case (&cases)[N], Unavailable unavailable, Body body)
{
    const QString noMounts = ownMountsUnavailable();
    QStringList skipped;
    for (const Temporary temporary : {Temporary::Unnamed, Temporary::Named}) {
        for (const Case& c : cases) {
            const QString name =
                QString("%1, %2").arg(c.name, temporary == Temporary::Named ? "named while written" : "unnamed");
            SCOPED_TRACE(name.toStdString());
            QString why = unavailable(c);
            if (why.isEmpty() && temporary == Temporary::Named)
                why = noMounts;
            if (!why.isEmpty())
                skipped << QString("%1 (%2)").arg(name, why);
            else
                body(c, temporary);
        }
    }
    return skipped;
}

// The new content takes the name, whatever stood there: the name itself is
// replaced (a link is not followed, and what it points to stays as it was;
// an empty folder goes), and nothing else is left in the folder. While it is
// written it has no name where /proc can give it one later, and a name of
// its own beside the path otherwise. A file of the process's own keeps its permissions, with
// its owner's write bit; anything else gives way to a new file's.
TEST(ReplacementFile, TakesTheNameWhateverStandsThere)
{
    struct Case
    {
        const char* name;
        Before before;
        mode_t mode;
    };
    const mode_t fresh = newFileMode();
    const Case cases[] = {
        {"nothing", Before::Nothing, fresh},
        {"a read-only file of the process's own", Before::OwnReadOnlyFile, 0644},
        {"another owner's file", Before::AnotherOwnersFile, fresh},
        {"a link to a read-only file", Before::LinkToAReadOnlyFile, fresh},
        {"a link to nothing", Before::LinkToNothing, fresh},
        {"an empty folder", Before::EmptyFolder, fresh},
    };
    const auto unavailable = [](const Case& c) {
        return c.before == Before::AnotherOwnersFile && geteuid() != 0
                   ? QString("only root can make a file of another owner")
                   : QString();
    };
    const QStringList skipped = forEachTemporary(cases, unavailable, [](const Case& c, Temporary temporary) {
        const Place place(c.before);
        const QStringList before = entriesIn(place.folder);
        QStringList whileWritten;
        ASSERT_NO_FATAL_FAILURE(replace(place, temporary, true, &whileWritten));
        EXPECT_EQ(whileWritten.size(), before.size() + (temporary == Temporary::Named ? 1 : 0));
        EXPECT_EQ(entryKind(place.path), "file");
        EXPECT_EQ(readFile(place.path), "new");
        EXPECT_EQ(modeOf(place.path), c.mode);
        EXPECT_EQ(entriesIn(place.folder), QStringList{"voice.pd"});
        EXPECT_EQ(readFile(place.kept), "kept");
        EXPECT_EQ(modeOf(place.kept), 0444u);
    });
    if (!skipped.isEmpty())
        GTEST_SKIP() << "not run: " << skipped.join("; ").toStdString();
}

// A replacement that is given up before its commit leaves the path as it
// was and nothing beside it.
TEST(ReplacementFile, GivenUpItLeavesThePathAsItWas)
{
    const QString noMounts = ownMountsUnavailable();
    for (const Temporary temporary : {Temporary::Unnamed, Temporary::Named}) {
        if (temporary == Temporary::Named && !noMounts.isEmpty())
            GTEST_SKIP() << "named while written: " << noMounts.toStdString();
        SCOPED_TRACE(temporary == Temporary::Named ? "named while written" : "unnamed");
        const Place place(Before::LinkToAReadOnlyFile);
        ASSERT_NO_FATAL_FAILURE(replace(place, temporary, false));
        EXPECT_EQ(entryKind(place.path), "link");
        EXPECT_EQ(readFile(place.path), "kept");
        EXPECT_EQ(entriesIn(place.folder), QStringList{"voice.pd"});
    }
}

// A folder with anything in it at the path is the user's and stays whole,
// with all that is in it: the replacement is refused when it opens, or at
// the commit where the folder has filled since, with a reason that says a
// folder stands in the way, and nothing is left beside it.
TEST(ReplacementFile, LeavesAFolderWithAnythingInItWhole)
{
    enum class In { File, HiddenFile, EmptyFolder };
    struct Case
    {
        const char* name;
        In in;
        bool filledAfterOpen;
    };
    const Case cases[] = {
        {"a folder with a file in it", In::File, false},
        {"a folder with a hidden file in it", In::HiddenFile, false},
        {"a folder with an empty folder in it", In::EmptyFolder, false},
        {"an empty folder that gets a file after the open", In::File, true},
        {"an empty folder that gets a folder after the open", In::EmptyFolder, true},
    };
    const auto nothingMissing = [](const Case&) { return QString(); };
    const QStringList skipped = forEachTemporary(cases, nothingMissing, [](const Case& c, Temporary temporary) {
        const Place place(Before::EmptyFolder);
        const QString inside = place.path + (c.in == In::HiddenFile ? "/.mine" : "/mine");
        const auto fill = [&] { return c.in == In::EmptyFolder ? QDir().mkdir(inside) : writeFile(inside, "mine"); };
        if (!c.filledAfterOpen) {
            ASSERT_TRUE(fill());
        }
        {
            const WithTemporary with(temporary);
            ASSERT_TRUE(with.ready()) << qt_error_string(errno).toStdString();
            filesafety::ReplacementFile file(place.path);
            if (c.filledAfterOpen) {
                ASSERT_TRUE(file.open()) << file.errorString().toStdString();
                ASSERT_TRUE(file.write("new", 3)) << file.errorString().toStdString();
                ASSERT_TRUE(fill());
                EXPECT_FALSE(file.commit());
            } else {
                EXPECT_FALSE(file.open());
                EXPECT_FALSE(file.isOpen());
            }
            EXPECT_TRUE(file.folderInTheWay());
            EXPECT_TRUE(file.errorString().contains("folder")) << file.errorString().toStdString();
        }
        EXPECT_EQ(entryKind(place.path), "folder");
        EXPECT_EQ(entriesIn(place.path), QStringList{QFileInfo(inside).fileName()});
        EXPECT_EQ(entryKind(inside), c.in == In::EmptyFolder ? "folder" : "file");
        if (c.in != In::EmptyFolder) {
            EXPECT_EQ(readFile(inside), "mine");
        }
        EXPECT_EQ(entriesIn(place.folder), QStringList{"voice.pd"});
    });
    if (!skipped.isEmpty())
        GTEST_SKIP() << "not run: " << skipped.join("; ").toStdString();
}

} // namespace
