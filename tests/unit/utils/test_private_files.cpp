// Database passphrase setting and owner-only files of the utility layer.
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvSettings.h>

#include <support/TestSupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Gives only the nine rwx permission bits, for example 0600, without the file type. A failed stat
// gives -1, which equals no real mode, so a missing file fails the comparison instead of passing
// by accident.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

TEST(DatabasePassphrase, AnyWellFormed44CharacterBase64TextIsValid)
{
    // 44 characters are 11 groups of 4, each standing for 3 bytes: 33 bytes, less one for each
    // trailing '='. So zero, one or two '=' are accepted.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDE=", true }, // 32 bytes
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDEx", true }, // 33 bytes, no padding
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMA==", true }, // 31 bytes
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDE", false }, // 43 characters
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDE==", false }, // 45 characters
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwM===", false }, // three padding characters
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAw=DE=", false }, // padding inside
        { "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMD';", false }, // would leave the quoted literal
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZuvUtils::isValidDatabasePassphrase(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(DatabasePassphrase, MissingSettingUsesTheDefaultAndAnInvalidOneNothing)
{
    TestSupport::ScopedDataDir dataDir;
    const QString key = QLatin1String(ZuvUtils::kDatabasePassphraseKey);
    ZuvSettings::instance()->removeSetting(key);
    const QByteArray builtIn = ZuvUtils::databasePassphrase();
    EXPECT_TRUE(ZuvUtils::isValidDatabasePassphrase(QString::fromLatin1(builtIn)));

    const QString configured = QStringLiteral("Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMA==");
    ZuvSettings::instance()->setSetting(key, configured);
    EXPECT_EQ(ZuvUtils::databasePassphrase(), configured.toLatin1());

    ZuvSettings::instance()->setSetting(key, QStringLiteral("too short"));
    // An invalid setting must not fall back to the built-in value, so a caller can tell it from a
    // missing one by the empty result.
    EXPECT_TRUE(ZuvUtils::databasePassphrase().isEmpty());
    // The settings object is shared, so the bad value must not stay behind. The checks above are
    // EXPECT, which do not return, so this line is reached even when one fails.
    ZuvSettings::instance()->removeSetting(key);
}

TEST(PrivateFiles, FoldersAre0700AndDatabaseFiles0600)
{
    TestSupport::ScopedDataDir dataDir;
    const QString folder = dataDir.path() + QStringLiteral("/a/b");
    ASSERT_TRUE(ZuvUtils::makePrivateDirectory(folder));
    // The parent is created by the same call and must be just as closed as the folder asked for.
    EXPECT_EQ(modeOf(dataDir.path() + QStringLiteral("/a")), 0700);
    EXPECT_EQ(modeOf(folder), 0700);

    const QString db = dataDir.path() + QStringLiteral("/c/contacts.db");
    {
        // A companion file left by an earlier build with wider rights.
        QDir().mkpath(dataDir.path() + QStringLiteral("/c"));
        QFile wal(db + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        // This is mode 0604, so the 0600 expected below can only come from the call tightening a
        // file that already exists.
        wal.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    ASSERT_TRUE(ZuvUtils::preparePrivateDatabaseFile(db));
    EXPECT_TRUE(QFileInfo::exists(db));
    EXPECT_EQ(modeOf(db), 0600);
    EXPECT_EQ(modeOf(db + QStringLiteral("-wal")), 0600);
    // Only the companion existed before the call, so the database file was created by it, and it
    // must be left empty.
    EXPECT_EQ(QFileInfo(db).size(), 0);
}

} // namespace
