#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

#include <sys/stat.h>

#include "app/SingleInstance.h"
#include "ui/UiTestApp.h"

namespace {

TEST(SingleInstanceLock, OneHolderAtATime) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("serverassistant.lock").toStdString();
    auto first = std::make_unique<SingleInstanceLock>(path);
    ASSERT_TRUE(first->TryAcquire());
    EXPECT_TRUE(first->TryAcquire()) << "asking again keeps the lock";
    SingleInstanceLock second(path);
    EXPECT_FALSE(second.TryAcquire());
    first.reset();
    EXPECT_TRUE(second.TryAcquire()) << "released with its holder";
}

TEST(SingleInstanceLock, UnusableLockFileDoesNotStopTheStation) {
    SingleInstanceLock lock("/nonexistent-folder/serverassistant.lock");
    EXPECT_TRUE(lock.TryAcquire());
}

// The user's own runtime folder would let a second user start a second station.
TEST(SingleInstanceLock, PathIsMachineWide) {
    qputenv("XDG_RUNTIME_DIR", "/run/user/1234");
    qunsetenv("PANELIX_LOCK_DIR");
    EXPECT_EQ(SingleInstanceLockPath("serverassistant"), "/tmp/serverassistant.lock");
    qputenv("PANELIX_LOCK_DIR", "");
    EXPECT_EQ(SingleInstanceLockPath("serverassistant"), "/tmp/serverassistant.lock");
    qputenv("PANELIX_LOCK_DIR", "/var/lock/panelix");
    EXPECT_EQ(SingleInstanceLockPath("serverassistant"), "/var/lock/panelix/serverassistant.lock");
    qunsetenv("PANELIX_LOCK_DIR");
}

// Another user's lock file, or a tight umask, must not make the lock unusable: the file is
// opened as it stands and created readable by all.
TEST(SingleInstanceLock, LockFileOthersCanOpen) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("serverassistant.lock").toStdString();
    const mode_t old = umask(077);
    {
        SingleInstanceLock lock(path);
        ASSERT_TRUE(lock.TryAcquire());
    }
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The file is there now: opened without creating, and still one holder at a time.
    SingleInstanceLock first(path);
    SingleInstanceLock second(path);
    EXPECT_TRUE(first.TryAcquire());
    EXPECT_FALSE(second.TryAcquire());
}

// The station program itself: a second start ends at once, silently and with 0, while the
// first holds the lock; without a holder it goes on (here to refuse a bogus board).
TEST(SingleInstanceLock, SecondStationEndsSilently) {
    UiTestApp();
    const struct {
        const char* name;
        bool held;
        int exitCode;
        bool silent;
    } cases[] = {
        {"anotherInstanceRuns", true, 0, true},
        {"noOtherInstance", false, 2, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir folder;
        SingleInstanceLock first(folder.filePath("serverassistant.lock").toStdString());
        if (c.held) {
            ASSERT_TRUE(first.TryAcquire()) << c.name;
        }
        QProcess station;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PANELIX_LOCK_DIR", folder.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        station.setProcessEnvironment(environment);
        station.setWorkingDirectory(folder.path());
        station.start(PANELIX_EXE, {"--board", "bogus"});
        ASSERT_TRUE(station.waitForFinished(20000)) << c.name;
        EXPECT_EQ(station.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(station.exitCode(), c.exitCode) << c.name;
        const QByteArray output = station.readAllStandardOutput() + station.readAllStandardError();
        EXPECT_EQ(output.isEmpty(), c.silent) << c.name << ": " << output.toStdString();
    }
}

}  // namespace
