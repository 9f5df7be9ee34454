// SPDX-License-Identifier: GPL-3.0-or-later
// How the main window copes with a big folder: the time until every row of the list is there,
// the time until every row shows its details, the longest time the event loop could not run
// meanwhile, and the time the preview pane takes to show a selected photo.
//
//   listbench FOLDER PHOTO [ROUNDS]
//
// FOLDER holds the image files to add (bench/list.sh makes one); PHOTO is a large photo for
// the preview, selected as a user would select it in the list. Run it on the offscreen
// platform with HOME and XDG_CONFIG_HOME pointing at a scratch folder (bench/list.sh does).
// A tool for people, not a test: it prints numbers and judges nothing.
#include "app/converterapp.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/mainwnd/previewwnd.h"

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

/// Records the longest gap between ticks of a 10 ms timer: how long the event loop was held.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(kTickMs);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        worst_ = 0;
        ticks_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    /// Takes the gap up to now as well, so a stall at the very end is not missed.
    void Stop() {
        Tick();
        timer_.stop();
    }
    /// Longest time beyond the timer's own interval that the loop did not run, in ms.
    double WorstMs() const { return std::max(0.0, worst_ - kTickMs); }
    int Ticks() const { return ticks_; }

private:
    void Tick() {
        const double now = clock_.nsecsElapsed() / 1e6;
        worst_ = std::max(worst_, now - last_);
        last_ = now;
        ++ticks_;
    }
    static constexpr int kTickMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double worst_ = 0;
    int ticks_ = 0;
};

/// Notes the time of the first paint of a widget after Arm().
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, QElapsedTimer& clock) : clock_(clock) { widget->installEventFilter(this); }
    void Arm() { armed_ = true; }
    double Ms() const { return ms_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed_ && event->type() == QEvent::Paint) {
            ms_ = clock_.nsecsElapsed() / 1e6;
            armed_ = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer& clock_;
    bool armed_ = false;
    double ms_ = 0;
};

/// Runs the event loop until `done` holds or `limitMs` passes; false on the time limit.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > limitMs) loop.quit();
    });
    poll.start();
    if (!done()) loop.exec();
    return done();
}

struct Round {
    int rows = 0;
    double addMs = 0;      // AddFolder until it returned: every row is in the list
    double paintedMs = 0;  // until the first paint after that
    double detailsMs = 0;  // until every row shows resolution, size and date
    double listStallMs = 0;
    double selectMs = 0;   // selecting the photo's row until the preview shows it
    double previewMs = 0;  // ShowFile until the preview shows it (the pane's own work)
    double previewStallMs = 0;
    QSize decoded;
    int scale = 0;
    double bigPreviewMs = 0; // the same in a 1920 x 1200 window
    QSize bigDecoded;
    int bigScale = 0;
    QSize pane, bigPane;
};

Round RunOnce(const QString& folder, const QString& photo) {
    Round r;
    CConverterApp app({"lumenstack"});
    CImageListDialog window(&app);
    window.resize(900, 640);
    window.show();
    RunUntil([] { return false; }, 200); // let the window settle before timing

    bool allRead = false;
    QObject::connect(&window, &CImageListDialog::allDetailsRead, [&] { allRead = true; });
    StallMeter meter;
    QElapsedTimer clock;
    meter.Start();
    clock.start();
    // As the "Add folder" command does once the folder is chosen.
    PaintWatch painted(window.List()->viewport(), clock);
    QTimer::singleShot(0, [&] {
        r.rows = window.AddFolder(folder);
        r.addMs = clock.nsecsElapsed() / 1e6;
        painted.Arm();
    });
    RunUntil([&] { return painted.Ms() > 0; }, 30000);
    r.paintedMs = painted.Ms();
    RunUntil([&] { return allRead && window.PendingDetails() == 0; }, 600000);
    r.detailsMs = clock.nsecsElapsed() / 1e6;
    meter.Stop();
    r.listStallMs = meter.WorstMs();

    // The photo's row, selected as a click would: the details panel and the preview follow
    // after the window's settle delay.
    window.AddFile(photo);
    RunUntil([&] { return window.PendingDetails() == 0; }, 60000);
    QTreeWidget* list = window.List();
    QTreeWidgetItem* item = list->topLevelItem(list->topLevelItemCount() - 1);
    bool loaded = false;
    QObject::connect(window.Preview(), &CPreviewWnd::loadFinished, [&](bool) { loaded = true; });
    meter.Start();
    clock.restart();
    list->setCurrentItem(item);
    RunUntil([&] { return loaded; }, 60000);
    r.selectMs = clock.nsecsElapsed() / 1e6;

    // The pane alone, from the call to the picture on screen.
    CPreviewWnd* preview = window.Preview();
    preview->ShowFile(QString());
    RunUntil([&] { return !preview->IsLoading(); }, 60000);
    loaded = false;
    clock.restart();
    preview->ShowFile(QFileInfo(photo).absoluteFilePath());
    RunUntil([&] { return loaded; }, 60000);
    r.previewMs = clock.nsecsElapsed() / 1e6;
    meter.Stop();
    r.previewStallMs = meter.WorstMs();
    r.decoded = preview->MainImageSize();
    r.scale = preview->Scale();
    r.pane = preview->size();

    // A large window, as on a maximised desktop: the pane is bigger, the decode less reduced.
    window.resize(1920, 1200);
    preview->ShowFile(QString());
    RunUntil([&] { return !preview->IsLoading(); }, 60000);
    RunUntil([] { return false; }, 100);
    loaded = false;
    meter.Start();
    clock.restart();
    preview->ShowFile(QFileInfo(photo).absoluteFilePath());
    RunUntil([&] { return loaded; }, 60000);
    r.bigPreviewMs = clock.nsecsElapsed() / 1e6;
    meter.Stop();
    r.previewStallMs = std::max(r.previewStallMs, meter.WorstMs());
    r.bigDecoded = preview->MainImageSize();
    r.bigScale = preview->Scale();
    r.bigPane = preview->size();
    window.close();
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: listbench FOLDER PHOTO [ROUNDS]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString photo = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) {
        Round r = RunOnce(folder, photo);
        std::printf("  round %d: %d rows, added %.0f ms, painted %.0f ms, details %.0f ms, longest stall %.0f ms;"
                    " preview %.0f ms (select %.0f ms), stall %.0f ms\n",
                    i + 1, r.rows, r.addMs, r.paintedMs, r.detailsMs, r.listStallMs, r.previewMs, r.selectMs,
                    r.previewStallMs);
        std::fflush(stdout);
        results.push_back(r);
    }
    auto median = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : results) v.push_back(r.*field);
        return Median(v);
    };
    auto worst = [&](double Round::*field) {
        double w = 0;
        for (const Round& r : results) w = std::max(w, r.*field);
        return w;
    };
    const Round& last = results.back();
    std::printf("\nAdding a folder of %d image files to the main window's list (%d rounds; median, worst)\n",
                last.rows, rounds);
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "every row in the list (AddFolder returned)", median(&Round::addMs),
                worst(&Round::addMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "the list painted with them", median(&Round::paintedMs),
                worst(&Round::paintedMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "every row shows resolution, size and date", median(&Round::detailsMs),
                worst(&Round::detailsMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "longest event-loop stall meanwhile", median(&Round::listStallMs),
                worst(&Round::listStallMs));
    std::printf("Preview of %s in a 900x640 window (pane %dx%d, decoded at 1/%d as %dx%d)\n",
                qPrintable(QFileInfo(photo).fileName()), last.pane.width(), last.pane.height(), std::max(1, last.scale),
                last.decoded.width(), last.decoded.height());
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "ShowFile until the picture is shown", median(&Round::previewMs),
                worst(&Round::previewMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n",
                qPrintable(QString::asprintf("the same, 1920x1200 window (pane %dx%d, 1/%d)", last.bigPane.width(),
                                             last.bigPane.height(), std::max(1, last.bigScale))),
                median(&Round::bigPreviewMs), worst(&Round::bigPreviewMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "row selected until shown (incl. the 500 ms settle)",
                median(&Round::selectMs), worst(&Round::selectMs));
    std::printf("  %-52s %8.0f ms %8.0f ms\n", "longest event-loop stall meanwhile", median(&Round::previewStallMs),
                worst(&Round::previewStallMs));
    return 0;
}
