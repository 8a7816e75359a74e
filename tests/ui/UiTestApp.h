#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

// The one QApplication of a GoogleTest window test, created on first use. It runs on the
// offscreen platform unless QT_QPA_PLATFORM names another.
inline QApplication& UiTestApp() {
    static int argc = 1;
    static char name[] = "panelix-ui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs act on the open modal window of type T as soon as there is one. Without an owner the
// watch lasts until then; with one it ends with it, so a watch of one step cannot answer a
// box of a later one.
template <typename T>
void WhenOpen(QObject* owner, std::function<void(T&)> act) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (auto* open = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*open);
        }
    });
    poll->start(10);
}
