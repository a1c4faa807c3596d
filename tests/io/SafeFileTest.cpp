/*
 * Exercises whole-file writes, size-limited reads, record appends and creation of new files in a
 * real temporary folder, checking what is on disk afterwards as well as the status returned. The
 * helpers bypass the code under test: put() plants a starting file, contents() reads one back and
 * entries() shows what a failed step left. The full-disk cases run their write in a child under a
 * file size limit, which yields 0 for success and 1 for a reported failure; the parent then
 * inspects the folder.
 */
#include "FileFaults.h"
#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that can't be opened yields a marker text, so a missing file never compares equal to an
// empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Returns void because the ASSERT macros need it; a failure leaves this helper but not the calling
// test. The QFile closes on return, which flushes the bytes before the caller goes on.
void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Hidden and System are needed to list dot-named files, FIFOs and dangling links, which a plain
// listing would skip.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

using testutil::inChildWithFileSizeLimit;

// GoogleTest builds a new fixture per test, so the folder starts empty and is deleted with its
// contents afterwards. path() just composes a name and creates nothing.
class SafeFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(SafeFileTest, WritesReplacesAndKeepsPermissions)
{
    const QString file = path("prefs.ini");
    ASSERT_TRUE(safefile::writeFile(file, "first"));
    EXPECT_EQ(contents(file), "first");

    // Narrowed before the second write: a replacement created with default permissions could bring
    // back group or other read access, which the mask below would catch.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(safefile::writeFile(file, "second, longer"));
    EXPECT_EQ(contents(file), "second, longer");
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(entries(dir.path()), QStringList{"prefs.ini"}) << "no temporary file left behind";

    // Empty content is a legitimate file, not an error.
    ASSERT_TRUE(safefile::writeFile(file, QByteArray()));
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

TEST_F(SafeFileTest, FollowsALinkToARegularFileAndKeepsTheLink)
{
    const QString target = path("real.ini");
    const QString link = path("link.ini");
    put(target, "old");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(safefile::writeFile(link, "new"));
    // Renaming a new file over the link's own name would turn it into a regular file and leave the
    // target at "old"; these two checks catch both.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(target), "new");
}

TEST_F(SafeFileTest, MissingFolderIsAnErrorUnlessAskedToCreateIt)
{
    const QString file = path("gone/sub/state.json");
    const safefile::Status refused = safefile::writeFile(file, "x");
    EXPECT_FALSE(refused);
    EXPECT_TRUE(refused.error.contains("does not exist")) << refused.error.toStdString();
    // The refusal must come before any folder is made, so even the topmost missing level stays
    // absent.
    EXPECT_FALSE(QFileInfo::exists(path("gone")));

    ASSERT_TRUE(safefile::writeFile(file, "x", safefile::Folder::CreateMissing));
    EXPECT_EQ(contents(file), "x");
}

TEST_F(SafeFileTest, NeverReplacesWhatIsNotARegularFile)
{
    const QString fifo = path("fifo");
    // Nobody has the other end of this FIFO open, so a plain blocking open for writing would hang
    // the test instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link("/dev/null", path("to-dev-null")));
    ASSERT_TRUE(QFile::link(fifo, path("to-fifo")));

    for (const char *name : {"fifo", "folder", "to-dev-null", "to-fifo"}) {
        SCOPED_TRACE(name);
        const safefile::Status s = safefile::writeFile(path(name), "data");
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.error.contains(name)) << "the message names the file: " << s.error.toStdString();
    }
    struct stat st {};
    // stat() looks at the device itself, while the isSymLink check below covers the link to it.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node is still a device node";
    EXPECT_TRUE(safefile::existsButIsNotRegular(fifo));
    EXPECT_TRUE(QFileInfo(path("to-dev-null")).isSymLink());
}

// A write that fails part-way (full disk, file size limit) must leave the old file exactly as
// it was. Small contents are the dangerous case: they sit in a buffer until the final flush.
TEST_F(SafeFileTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    // These 72 bytes are planted by put() outside the limited child, so the 16-byte limit doesn't
    // affect them.
    const QByteArray old = "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n[Language]\nGsSelectedLanguage=english\n";
    for (const int size : {88, 3000, 40000}) {
        SCOPED_TRACE(size);
        const QString file = path(QStringLiteral("prefs-%1.ini").arg(size));
        put(file, old);
        const QByteArray replacement(size, 'x');
        // Every size tried exceeds 16 bytes, so success is impossible and the lambda must return
        // false, seen here as 1.
        const int result = inChildWithFileSizeLimit(16, [&] { return bool(safefile::writeFile(file, replacement)); });
        EXPECT_EQ(result, 1) << "the failure is reported";
        EXPECT_EQ(contents(file), old);
    }
    for (const QString &name : entries(dir.path()))
        EXPECT_TRUE(name.startsWith("prefs-")) << "left behind: " << name.toStdString();
}

TEST_F(SafeFileTest, ReadsRegularFilesAndRefusesTheRestWithoutBlocking)
{
    const QString file = path("state.json");
    put(file, "{\"a\": 1}");
    QByteArray data;
    ASSERT_TRUE(safefile::readFile(file, data));
    EXPECT_EQ(data, "{\"a\": 1}");

    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(fifo, path("to-fifo")));
    for (const char *name : {"fifo", "folder", "to-fifo", "missing"}) {
        SCOPED_TRACE(name);
        // Filled beforehand so that the emptiness check proves a failed read clears the caller's
        // buffer.
        data = "stale";
        const safefile::Status s = safefile::readFile(path(name), data);
        EXPECT_FALSE(s);
        EXPECT_TRUE(data.isEmpty());
        EXPECT_TRUE(s.error.contains(name)) << s.error.toStdString();
    }

    // The buffer is sized by the file, not by the limit: reading a small file must not hold
    // on to the default limit's worth of memory.
    ASSERT_TRUE(safefile::readFile(file, data));
    EXPECT_LT(data.capacity(), 64 * 1024);

    // The file holds 8 bytes against a limit of 4, and data still holds the previous read, so an
    // empty result shows it was cleared.
    const safefile::Status big = safefile::readFile(file, data, 4);
    EXPECT_FALSE(big);
    EXPECT_TRUE(big.error.contains("too large")) << big.error.toStdString();
    EXPECT_TRUE(data.isEmpty()) << "never a cut-off read";
}

TEST_F(SafeFileTest, AppenderKeepsWholeRecordsAndStopsWhenTheFileVanishes)
{
    const QString file = path("log.csv");
    safefile::Appender log;
    ASSERT_TRUE(log.open(file));
    ASSERT_TRUE(log.append("a;1\n"));
    ASSERT_TRUE(log.append("b;2\n"));
    // Read through a separate handle while the log is still open, so a record held back in a
    // buffer would be missing.
    EXPECT_EQ(contents(file), "a;1\nb;2\n") << "each record is in the file as soon as it is appended";
    EXPECT_EQ(log.bytesWritten(), 8);

    // An open descriptor follows a renamed file, so a bare write would still succeed and land in
    // moved.csv. The appender has to notice that its path is gone, and then closes itself, so the
    // next append fails too.
    ASSERT_TRUE(QFile::rename(file, path("moved.csv")));
    const safefile::Status s = log.append("c;3\n");
    EXPECT_FALSE(s);
    EXPECT_TRUE(s.error.contains("removed")) << s.error.toStdString();
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(log.append("d;4\n"));
    EXPECT_EQ(contents(path("moved.csv")), "a;1\nb;2\n");

    // Appending to an existing file keeps what it holds.
    ASSERT_TRUE(log.open(path("moved.csv"), safefile::Appender::Mode::Append));
    ASSERT_TRUE(log.append("e;5\n"));
    EXPECT_EQ(contents(path("moved.csv")), "a;1\nb;2\ne;5\n");
}

TEST_F(SafeFileTest, AppenderRefusesNonRegularFilesAndMissingFolders)
{
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    safefile::Appender log;
    EXPECT_FALSE(log.open(fifo));
    EXPECT_FALSE(log.open(path("no/such/folder/log.csv")));
    EXPECT_FALSE(log.isOpen());
}

TEST_F(SafeFileTest, AppenderOnAFullDiskKeepsTheRecordsBeforeAndNoHalfRecord)
{
    const QString file = path("rows.csv");
    // The first two records take 8 bytes each, 16 in all. The third needs 18 more, of which 4
    // still fit under the limit of 20, so a partial write could leave "row " at the end; the final
    // comparison rules that out.
    const int result = inChildWithFileSizeLimit(20, [&] {
        safefile::Appender log;
        if (!log.open(file) || !log.append("row 1 .\n") || !log.append("row 2 .\n"))
            return true; // an early failure would be a wrong result: exit 0 says so
        return bool(log.append("row 3 is too long\n"));
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(contents(file), "row 1 .\nrow 2 .\n");
}

// A record's file is created, never replaced: a taken name (a file, a folder, a link, even a
// dangling one) is refused and said to be taken; nothing is written through a link.
TEST_F(SafeFileTest, CreatesNewFilesAndNeverReplacesWhatIsThere)
{
    const QString fresh = path("record.csv");
    // Starts as true so the check after the call proves that success resets it.
    bool exists = true;
    ASSERT_TRUE(safefile::createNewFile(fresh, "a,b\r\n", &exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(contents(fresh), "a,b\r\n");

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // QFileInfo::exists() follows links and reports false for a dangling one, so a check based on
    // it would take this name for free.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    ASSERT_TRUE(QFile::link(fresh, path("to-record")));
    for (const char *name : {"record.csv", "folder", "dangling", "to-record"}) {
        SCOPED_TRACE(name);
        const safefile::Status st = safefile::createNewFile(path(name), "replaced", &exists);
        EXPECT_FALSE(st);
        EXPECT_TRUE(exists);
        EXPECT_TRUE(st.error.contains("exists")) << st.error.toStdString();
    }
    EXPECT_EQ(contents(fresh), "a,b\r\n");
    EXPECT_FALSE(QFileInfo::exists(path("nowhere"))) << "the link's target was created";

    // The flag is still true from the loop and must be reset: a missing folder is a different
    // failure from a taken name.
    const safefile::Status missing = safefile::createNewFile(path("gone/record.csv"), "x", &exists);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(missing.error.contains("does not exist")) << missing.error.toStdString();
}

TEST_F(SafeFileTest, ANewFileThatCannotBeWrittenWholeIsRemovedAgain)
{
    const QString file = path("record.pdf");
    // The file is new, so there is no old content to restore. A partial one left behind would make
    // a later attempt under the same name fail as taken.
    const int result = inChildWithFileSizeLimit(16, [&] { return bool(safefile::createNewFile(file, QByteArray(4000, 'x'))); });
    EXPECT_EQ(result, 1) << "the failure is reported";
    EXPECT_EQ(entries(dir.path()), QStringList()) << "nothing left behind";
}

} // namespace
