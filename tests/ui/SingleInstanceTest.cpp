#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "app/SingleInstance.h"
#include "ui/UiTestApp.h"

namespace {

TEST(SingleInstanceLock, OneHolderAtATimeAndTheOtherIsNamed) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("serverassistant.lock").toStdString();
    auto first = std::make_unique<SingleInstanceLock>(path);
    ASSERT_EQ(first->TryAcquire().state, LockState::Acquired);
    EXPECT_EQ(first->TryAcquire().state, LockState::Acquired) << "asking again keeps the lock";
    SingleInstanceLock second(path);
    const LockOutcome refused = second.TryAcquire();
    EXPECT_EQ(refused.state, LockState::HeldElsewhere);
    EXPECT_NE(refused.message.find("进程 " + std::to_string(getpid()) + "）"), std::string::npos)
        << refused.message;
    first.reset();
    EXPECT_EQ(second.TryAcquire().state, LockState::Acquired) << "released with its holder";
}

// A lock file that cannot be used is never leave to run, and never blocks: a link, a pipe
// (whose open would wait for a writer), a folder, one this user cannot read, no folder at all.
TEST(SingleInstanceLock, AnUnusableLockFileRefusesTheStation) {
    const struct {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* reason;
    } cases[] = {
        {"symlink",
         [](const QString& path) {
             std::ofstream(path.toStdString() + ".target");
             ASSERT_EQ(symlink((path.toStdString() + ".target").c_str(), path.toUtf8()), 0);
         },
         "是符号链接"},
        {"fifo", [](const QString& path) { ASSERT_EQ(mkfifo(path.toUtf8(), 0644), 0); },
         "不是普通文件"},
        {"folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "不是普通文件"},
        {"unreadable",
         [](const QString& path) {
             std::ofstream(path.toStdString());
             ASSERT_EQ(chmod(path.toUtf8(), 0), 0);
         },
         "无法打开"},
        {"noFolder", [](const QString& path) { ASSERT_TRUE(QDir().rmdir(QFileInfo(path).path())); },
         "无法打开"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "unreadable" && geteuid() == 0) {
            continue;  // root reads any file
        }
        QTemporaryDir folder;
        const QString path = folder.filePath("sub/serverassistant.lock");
        QDir(folder.path()).mkdir("sub");
        c.plant(path);
        SingleInstanceLock lock(path.toStdString());
        const LockOutcome outcome = lock.TryAcquire();
        EXPECT_EQ(outcome.state, LockState::Refused);
        EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
        EXPECT_NE(outcome.message.find(path.toStdString()), std::string::npos);
    }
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
        ASSERT_EQ(lock.TryAcquire().state, LockState::Acquired);
    }
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The file is there now: opened without creating, and still one holder at a time.
    SingleInstanceLock first(path);
    SingleInstanceLock second(path);
    EXPECT_EQ(first.TryAcquire().state, LockState::Acquired);
    EXPECT_EQ(second.TryAcquire().state, LockState::HeldElsewhere);
}

// The station program itself: a second start, or one whose lock file is unusable, says why
// on standard error at once (and in a box), and starts no station; without a holder it goes
// on (here to refuse a bogus board).
TEST(SingleInstanceLock, AStationThatCannotStartSaysWhy) {
    UiTestApp();
    const struct {
        const char* name;
        std::function<void(const QString& path, SingleInstanceLock& holder)> plant;
        const char* said;
        int exitCode;
    } cases[] = {
        {"anotherStationRuns",
         [](const QString&, SingleInstanceLock& holder) {
             ASSERT_EQ(holder.TryAcquire().state, LockState::Acquired);
         },
         "测试站已在运行（用户 ", -1},
        {"fifo",
         [](const QString& path, SingleInstanceLock&) {
             ASSERT_EQ(mkfifo(path.toUtf8(), 0644), 0);
         },
         "不是普通文件", -1},
        {"symlink",
         [](const QString& path, SingleInstanceLock&) {
             ASSERT_EQ(symlink("/etc/passwd", path.toUtf8()), 0);
         },
         "是符号链接", -1},
        {"noOtherStation", [](const QString&, SingleInstanceLock&) {}, "unknown board", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("serverassistant.lock");
        SingleInstanceLock holder(path.toStdString());
        c.plant(path, holder);
        QProcess station;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PANELIX_LOCK_DIR", folder.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        station.setProcessEnvironment(environment);
        station.setWorkingDirectory(folder.path());
        QElapsedTimer started;
        started.start();
        station.start(PANELIX_EXE, {"--board", "bogus"});
        QByteArray said;
        while (!said.contains(c.said) && started.elapsed() < 20000 &&
               station.state() != QProcess::NotRunning) {
            station.waitForReadyRead(100);
            said += station.readAllStandardError();
        }
        said += station.readAllStandardError();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        std::cout << c.name << ": said after " << started.elapsed() << " ms\n";
        if (c.exitCode >= 0) {
            station.waitForFinished(20000);
            ASSERT_EQ(station.state(), QProcess::NotRunning);
            EXPECT_EQ(station.exitCode(), c.exitCode);
        } else {
            // The box that repeats it closes itself later; the station never came up.
            EXPECT_FALSE(said.contains("USB"));
            station.kill();
            station.waitForFinished(5000);
        }
    }
}

// The same user's second start asks the running station to come forward and ends.
TEST(SingleInstanceLock, ASecondStartBringsTheRunningStationForward) {
    UiTestApp();
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANELIX_LOCK_DIR", folder.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(folder.path());
    first.start(PANELIX_EXE, {"--simulated-board"});
    ASSERT_TRUE(first.waitForStarted(5000));
    const SingleInstanceLock probe(folder.filePath("serverassistant.lock").toStdString());
    QLocalSocket listening;
    QElapsedTimer waited;
    waited.start();
    while (listening.state() != QLocalSocket::ConnectedState && waited.elapsed() < 20000) {
        listening.connectToServer(QString::fromStdString(probe.ForwardName()));
        listening.waitForConnected(100);
    }
    ASSERT_EQ(listening.state(), QLocalSocket::ConnectedState);
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(folder.path());
    second.start(PANELIX_EXE, {"--simulated-board"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("已切换到它的窗口"));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

}  // namespace
