// The store slideshow at full HD: what one frame of a slide costs, and what
// the display does while a picture stands still between slides.
#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/image_carousel.h"

#include "tests/support/loopback_picture_server.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <time.h>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QSize fullHd(1920, 1080);

// A photo-like picture: gradients and shapes, so the files are of a realistic size.
QImage storePicture(const QColor &from, const QColor &to)
{
    QImage image(fullHd, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, fullHd.width(), fullHd.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv((i * 37) % 360, 160, 230, 140));
        painter.drawEllipse(QPointF((i * 211) % fullHd.width(), (i * 97) % fullHd.height()), 60 + i * 4, 40 + i * 3);
    }
    return image;
}

class EventCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// One full-HD slideshow of two full-HD pictures, loaded and ready to paint.
struct Slideshow
{
    LoopbackPictureServer server;
    QTemporaryDir disk; // the pictures' files, as the display keeps them
    ImageCache cache{disk.filePath(u"pictures"_s), {}};
    std::unique_ptr<ImageCarousel> carousel;

    Slideshow()
    {
        server.addPicture(u"first"_s, storePicture(QColor(0xd9, 0x77, 0x06), QColor(0x1e, 0x3a, 0x8a)));
        server.addPicture(u"second"_s, storePicture(QColor(0x06, 0x5f, 0x46), QColor(0xfd, 0xe6, 0x8a)));
        carousel = std::make_unique<ImageCarousel>(&cache);
        carousel->setAdvanceInterval(1h);
        carousel->setImages({server.url(u"first"_s), server.url(u"second"_s)});
        carousel->resize(fullHd);
        carousel->show();
        if (!QTest::qWaitForWindowExposed(carousel.get()))
            qFatal("The slideshow window was not shown");
        carousel->setPosition(0.5); // both pages in view
        if (!QTest::qWaitFor([this] { return carousel->isPictureReady(0) && carousel->isPictureReady(1); }, 20000))
            qFatal("The pictures did not arrive");
    }
};

// Made on first use and taken down in main(), while the application still
// exists: widgets must not outlive it.
std::unique_ptr<Slideshow> sharedSlideshow;

Slideshow &slideshow()
{
    if (!sharedSlideshow)
        sharedSlideshow = std::make_unique<Slideshow>();
    return *sharedSlideshow;
}

// The positions of the frames of one 800 ms slide at 60 frames a second.
QList<qreal> slideFrames()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    QList<qreal> positions;
    for (int ms = 0; ms <= 800; ms += 16)
        positions.append(curve.valueForProgress(ms / 800.0));
    return positions;
}

// Painting one frame at a fixed position (tenths of the slide).
void BM_SlideFrame(benchmark::State &state)
{
    Slideshow &show = slideshow();
    QImage frame(fullHd, QImage::Format_ARGB32_Premultiplied);
    show.carousel->setPosition(qreal(state.range(0)) / 10.0);
    for (auto _ : state) {
        show.carousel->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(u"position %1"_s.arg(show.carousel->position()).toStdString());
}
BENCHMARK(BM_SlideFrame)->DenseRange(0, 10, 1)->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Every frame of one slide. The counters are the slowest frame by the clock
// on the wall (which on a busy machine includes time the scheduler gave to
// others) and by the CPU time of this thread.
void BM_WholeSlide(benchmark::State &state)
{
    Slideshow &show = slideshow();
    QImage frame(fullHd, QImage::Format_ARGB32_Premultiplied);
    const QList<qreal> positions = slideFrames();
    double slowestWall = 0;
    double slowestCpu = 0;
    for (auto _ : state) {
        for (qreal position : positions) {
            QElapsedTimer wall;
            wall.start();
            const double cpu = threadCpuMs();
            show.carousel->setPosition(position);
            show.carousel->render(&frame);
            benchmark::DoNotOptimize(frame.constBits());
            slowestCpu = std::max(slowestCpu, threadCpuMs() - cpu);
            slowestWall = std::max(slowestWall, double(wall.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["frames"] = double(positions.size());
    state.counters["slowest_wall_ms"] = slowestWall;
    state.counters["slowest_cpu_ms"] = slowestCpu;
}
BENCHMARK(BM_WholeSlide)->Unit(benchmark::kMillisecond);

// Every frame of one slide as the window gets it: the show moves, then the
// window paints what is due and hands it on, as the event loop does at each
// frame. Here that is the offscreen platform, which moves the pixels of a
// scroll in memory; on X the server moves them.
void BM_WholeSlideOnScreen(benchmark::State &state)
{
    Slideshow &show = slideshow();
    const QList<qreal> positions = slideFrames();
    double cpu = 0;
    for (auto _ : state) {
        show.carousel->setPosition(0);
        QCoreApplication::sendPostedEvents();
        const double before = threadCpuMs();
        for (qreal position : positions) {
            show.carousel->setPosition(position);
            QCoreApplication::sendPostedEvents();
        }
        cpu += threadCpuMs() - before;
    }
    state.counters["frames"] = double(positions.size());
    state.counters["cpu_ms_per_slide"] = cpu / double(state.iterations());
}
BENCHMARK(BM_WholeSlideOnScreen)->Unit(benchmark::kMillisecond);

// One real advance period with the real timing: the paints while the picture
// stands still (target none) and the CPU the process uses meanwhile.
void BM_StandingStill(benchmark::State &state)
{
    Slideshow &show = slideshow();
    ImageCarousel &carousel = *show.carousel;
    EventCounter counter;
    carousel.installEventFilter(&counter);
    int stillPaints = 0;
    int slidePaints = 0;
    double stillCpuMs = 0;
    double stillMs = 0;
    for (auto _ : state) {
        carousel.setPosition(0);
        carousel.setAdvanceInterval(ImageCarousel::defaultAdvanceInterval);
        carousel.setSlideDuration(ImageCarousel::defaultSlideDuration);
        carousel.repaint();
        QSignalSpy moved(&carousel, &ImageCarousel::positionChanged);
        QSignalSpy settled(&carousel, &ImageCarousel::settled);

        // The first slide, then the stillness up to the start of the next.
        counter.paints = 0;
        settled.wait(10000);
        carousel.repaint(); // the final frame now, so that it is not counted as standing still
        slidePaints += counter.paints;
        counter.paints = 0;
        moved.clear();
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpu = std::clock();
        moved.wait(10000);
        stillCpuMs += double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC;
        stillMs += double(wall.elapsed());
        stillPaints += counter.paints;
        carousel.setAdvanceInterval(1h);
        settled.wait(10000);
    }
    carousel.removeEventFilter(&counter);
    const double runs = double(state.iterations());
    state.counters["paints_per_slide"] = slidePaints / runs;
    state.counters["paints_standing_still"] = stillPaints / runs;
    state.counters["still_ms"] = stillMs / runs;
    state.counters["still_cpu_ms"] = stillCpuMs / runs;
}
BENCHMARK(BM_StandingStill)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of this process, now and at its peak, in MiB.
double statusMiB(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// An endless picture body, read up to the 64 MiB cap and refused: the peak
// resident memory it adds to the process (goal: no more than the cap).
void BM_EndlessPicture(benchmark::State &state)
{
    RawPictureServer server;
    QTemporaryDir disk;
    double worst = 0;
    for (auto _ : state) {
        ImageCache cache(disk.filePath(u"pictures"_s), {});
        const double base = statusMiB("VmRSS:");
        QFile clear(u"/proc/self/clear_refs"_s); // "5" resets the peak to the present
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        QSignalSpy failed(&cache, &ImageCache::imageFailed);
        cache.load(server.url(u"/endless"_s), fullHd, 1.0);
        failed.wait(120000);
        worst = std::max(worst, statusMiB("VmHWM:") - base);
    }
    state.counters["peak_over_base_mib"] = worst;
    state.counters["cap_mib"] = double(ImageCache::Limits{}.downloadBytes) / (1024 * 1024);
}
BENCHMARK(BM_EndlessPicture)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedSlideshow.reset();
    return 0;
}
