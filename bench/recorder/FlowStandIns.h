#pragma once

// Stand-ins for the save flow's boxes in the benchmarks' drivers: a save dialog confirmed at once
// with a given path, and message boxes that end the run on a warning.

#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "platform/Dialogs.h"

namespace {

// The save dialog, confirmed at once with the given path.
class Confirm : public velmora::platform::FileDialog {
  public:
    explicit Confirm(QString path) : path_(std::move(path)) {}
    void open(const QString&, const QList<velmora::platform::FileType>&,
              std::function<void(const QString&)> answered) override {
        answered(path_);
    }

  private:
    QString path_;
};

class Report : public velmora::platform::MessageBoxes {
  public:
    void warn(const QString&, const QString& text, std::function<void()>) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        QCoreApplication::exit(1);
    }
    void inform(const QString&, const QString&, std::function<void()>) override {}
    void ask(const QString&, const QString&, const QStringList&,
             std::function<void(int)>) override {}
};

}  // namespace
