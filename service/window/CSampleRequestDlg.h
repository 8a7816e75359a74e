#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "service/protocol/Messages.h"
#include "service/window/DeviationFields.h"

class QLabel;
class QPushButton;
class QTableWidget;

// 整理样本 in the station service's client window: the samples of the service's folder as it
// lists them, and what an engineer asks about them: one acquired on the station's board, the
// average of those selected, judging by the one selected. The dialog only asks (its signals go
// to the window, which sends) and shows the service's answers; it stays open for the next.
class CSampleRequestDlg : public QDialog {
    Q_OBJECT

public:
    explicit CSampleRequestDlg(QWidget* parent = nullptr);

    // The list as the service sent it, the samples selected before kept selected.
    void ShowSamples(const SampleList& list);
    // The service's answer to the last request: done, text saying what, or refused, saying why.
    void ShowAnswer(const QString& text, bool refused);
    // Nothing may be asked while blocked is not empty; it says why on the greyed buttons.
    void ShowBlocked(const QString& blocked);

signals:
    void RefreshAsked();
    void AcquireAsked();
    // kMinAveragedSamples..kMaxAveragedSamples names, each once.
    void AverageAsked(const std::vector<std::string>& names);
    void UseAsked(const UseSample& request);

private:
    std::vector<std::string> SelectedNames() const;
    void Say(const QString& text, bool problem);
    void OnAverage();
    void OnUse();

    QTableWidget* table_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* answer_ = nullptr;
    std::vector<QPushButton*> actions_;
    std::optional<DeviationFields> deviation_;
};
