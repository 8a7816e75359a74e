#include <gtest/gtest.h>

#include <windows.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/SingleInstance.h"

namespace {

// QProcess and QLocalSocket want an application object; one for the whole program.
void TestApp() {
    static int argc = 1;
    static char name[] = "panelix-single-instance-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A lock of this test's own, as a station started with PANELIX_LOCK_DIR=folder takes it.
std::string LockIn(const QTemporaryDir& folder) {
    qputenv("PANELIX_LOCK_DIR", folder.path().toUtf8());
    const std::string name = SingleInstanceLockPath("serverassistant");
    qunsetenv("PANELIX_LOCK_DIR");
    return name;
}

TEST(SingleInstanceLock, OneHolderAtATimeUntilItsEnd) {
    QTemporaryDir folder;
    const std::string name = LockIn(folder);
    auto first = std::make_unique<SingleInstanceLock>(name);
    ASSERT_EQ(first->TryAcquire().state, LockState::Acquired);
    EXPECT_EQ(first->TryAcquire().state, LockState::Acquired) << "asking again keeps the lock";
    SingleInstanceLock second(name);
    const LockOutcome refused = second.TryAcquire();
    EXPECT_EQ(refused.state, LockState::HeldElsewhere);
    EXPECT_NE(refused.message.find("测试站已在运行"), std::string::npos) << refused.message;
    first.reset();
    EXPECT_EQ(second.TryAcquire().state, LockState::Acquired) << "released with its holder";
}

// Another kind of object squatting on the name must not be taken for leave to run.
TEST(SingleInstanceLock, ANameTakenByAnotherObjectRefusesTheStation) {
    QTemporaryDir folder;
    const std::string name = LockIn(folder);
    const std::wstring wide = QString::fromStdString(name).toStdWString();
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    ASSERT_NE(squatter, nullptr);
    SingleInstanceLock lock(name);
    const LockOutcome outcome = lock.TryAcquire();
    CloseHandle(squatter);
    EXPECT_EQ(outcome.state, LockState::Refused);
    EXPECT_NE(outcome.message.find(name), std::string::npos) << outcome.message;
}

// Machine-wide, so that a second user's session cannot start a second station.
TEST(SingleInstanceLock, NameIsGlobalAndTestsGetTheirOwn) {
    qunsetenv("PANELIX_LOCK_DIR");
    EXPECT_EQ(SingleInstanceLockPath("serverassistant"), "Global\\serverassistant");
    QTemporaryDir one, two;
    const std::string first = LockIn(one);
    EXPECT_EQ(first.rfind("Global\\serverassistant-", 0), 0u) << first;
    EXPECT_EQ(first.find('\\', 7), std::string::npos) << "no backslash after the namespace";
    EXPECT_NE(first, LockIn(two));
}

struct Started {
    QByteArray said;
    bool ended = false;
    int exitCode = -1;
};

// Starts the station with args and the lock of folder; collects standard error until it says
// wanted, then waits for its end when untilEnd (a box it shows stays up for 30 s: not waited
// for otherwise).
Started StartStation(const QTemporaryDir& folder, const QStringList& args, const char* wanted,
                     bool untilEnd) {
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANELIX_LOCK_DIR", folder.path());
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(folder.path());
    station.start(PANELIX_EXE, args);
    Started result;
    QElapsedTimer started;
    started.start();
    while (!result.said.contains(wanted) && started.elapsed() < 30000 &&
           station.state() != QProcess::NotRunning) {
        station.waitForReadyRead(100);
        result.said += station.readAllStandardError();
    }
    if (untilEnd) {
        station.waitForFinished(30000);
    }
    result.said += station.readAllStandardError();
    result.ended = station.state() == QProcess::NotRunning;
    result.exitCode = station.exitCode();
    if (!result.ended) {
        station.kill();
        station.waitForFinished(5000);
    }
    return result;
}

// The station program: while the lock is held and nobody answers on the forward socket it
// says so and ends without a station; without a holder it goes on (here to refuse a bogus
// board).
TEST(SingleInstanceLock, AStationThatCannotStartSaysWhy) {
    TestApp();
    QTemporaryDir folder;
    {
        SingleInstanceLock holder(LockIn(folder));
        ASSERT_EQ(holder.TryAcquire().state, LockState::Acquired);
        const Started second = StartStation(folder, {"--board", "bogus"}, "测试站已在运行", false);
        EXPECT_TRUE(second.said.contains("测试站已在运行")) << second.said.toStdString();
        EXPECT_FALSE(second.said.contains("unknown board")) << "no station may come up";
    }
    const Started alone = StartStation(folder, {"--board", "bogus"}, "unknown board", true);
    EXPECT_TRUE(alone.said.contains("unknown board")) << alone.said.toStdString();
    EXPECT_TRUE(alone.ended);
    EXPECT_EQ(alone.exitCode, 2);
}

// The same user's second start asks the running station to come forward and ends.
TEST(SingleInstanceLock, ASecondStartBringsTheRunningStationForward) {
    TestApp();
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANELIX_LOCK_DIR", folder.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(folder.path());
    first.start(PANELIX_EXE, {"--simulated-board"});
    ASSERT_TRUE(first.waitForStarted(10000));
    const SingleInstanceLock probe(LockIn(folder));
    QLocalSocket listening;
    QElapsedTimer waited;
    waited.start();
    while (listening.state() != QLocalSocket::ConnectedState && waited.elapsed() < 30000) {
        listening.connectToServer(QString::fromStdString(probe.ForwardName()));
        listening.waitForConnected(100);
    }
    ASSERT_EQ(listening.state(), QLocalSocket::ConnectedState);
    const Started second = StartStation(folder, {"--simulated-board"}, "已切换到它的窗口", true);
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.said.contains("已切换到它的窗口")) << second.said.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

}  // namespace
