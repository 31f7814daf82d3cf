// The payment code appears in the same frame as the rest of a message:
// encoding an address and painting its symbol must fit well inside a frame.
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/payment_widget.h"
#include "kivo_customerapp/components/qr/qr_code.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"
#include "kivo_customerapp/theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// 1273 bytes: the largest address, a version 40 symbol of 177 x 177 modules.
const std::string longestAddress = "https://pay.example/checkout?token=" + std::string(1273 - 35, 'k');

const QRectF codeArea(0, 0, 900, 900);

void paint(QImage &image, const QrSymbol &symbol, const std::vector<QrSymbol::Run> &runs)
{
    image.fill(Qt::white);
    QPainter painter(&image);
    paintQrSymbol(painter, codeArea, symbol.size(), runs, QColor::fromRgba(QrCodePanel::darkColor));
}

void encodeVersion40(benchmark::State &state)
{
    for (auto _ : state) {
        QrSymbol symbol = encodeQrSymbol(longestAddress);
        benchmark::DoNotOptimize(symbol);
    }
}
BENCHMARK(encodeVersion40)->Unit(benchmark::kMillisecond);

// A payment link as most terminals send it: about a hundred bytes, version 10.
void encodeTypicalAddress(benchmark::State &state)
{
    const std::string address = "https://pay.example/checkout?token=" + std::string(100 - 35, 'k');
    for (auto _ : state) {
        QrSymbol symbol = encodeQrSymbol(address);
        benchmark::DoNotOptimize(symbol);
    }
}
BENCHMARK(encodeTypicalAddress)->Unit(benchmark::kMicrosecond);

void paintVersion40At900(benchmark::State &state)
{
    const QrSymbol symbol = encodeQrSymbol(longestAddress);
    const std::vector<QrSymbol::Run> runs = symbol.darkRuns();
    QImage image(900, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paint(image, symbol, runs);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(paintVersion40At900)->Unit(benchmark::kMillisecond);

// What one payment message costs the code: encode, find the runs, paint.
void encodeAndPaintVersion40At900(benchmark::State &state)
{
    QImage image(900, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const QrSymbol symbol = encodeQrSymbol(longestAddress);
        paint(image, symbol, symbol.darkRuns());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(encodeAndPaintVersion40At900)->Unit(benchmark::kMillisecond);

// The whole panel in the right half of a 1920x1080 screen: card, title, code.
void buildAndRenderPaymentPanel(benchmark::State &state)
{
    const auto table = lookupAppLocalizations({QStringLiteral("de"), QStringLiteral("DE")});
    BuildContext context;
    context.localizations = table.get();
    context.theme = buildAppTheme();
    const PaymentWidget element{QString::fromStdString(longestAddress)};
    QImage image(960, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        std::unique_ptr<QWidget> panel(element.build(context, nullptr));
        panel->resize(960, 1080);
        image.fill(0xFFD5DFE6);
        panel->render(&image, {}, {}, QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(buildAndRenderPaymentPanel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
