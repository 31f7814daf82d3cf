#include "kivo_customerapp/components/qr_code.h"

#include <qrcodegen.hpp>

#include <string>
#include <utility>

namespace {

// Data capacity of version 40 at level H: 1276 codewords.
constexpr std::int64_t maxDataBits = 1276 * 8;

// A byte segment at version 40: 4 bits of mode, 16 bits of count, 8 a byte.
std::int64_t bitsNeededAtVersion40(std::size_t bytes)
{
    return 4 + 16 + 8 * std::int64_t(bytes);
}

std::string tooLongMessage(std::int64_t neededBits, std::int64_t availableBits)
{
    return "Input too long. " + std::to_string(neededBits) + " > " + std::to_string(availableBits);
}

} // namespace

QrSymbol::QrSymbol(int version, int size, std::vector<std::uint8_t> modules)
    : m_version(version)
    , m_size(size)
    , m_modules(std::move(modules))
{
}

std::vector<QrSymbol::Run> QrSymbol::darkRuns() const
{
    std::vector<Run> runs;
    for (int y = 0; y < m_size; ++y) {
        int x = 0;
        while (x < m_size) {
            if (!isDark(x, y)) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < m_size && isDark(x, y))
                ++x;
            runs.push_back({y, begin, x});
        }
    }
    return runs;
}

QrInputTooLong::QrInputTooLong(std::int64_t neededBits, std::int64_t availableBits)
    : std::length_error(tooLongMessage(neededBits, availableBits))
    , m_neededBits(neededBits)
    , m_availableBits(availableBits)
{
}

QrSymbol encodeQrSymbol(std::string_view utf8)
{
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;

    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    try {
        // Level H as asked for, never raised: a boosted level would only change
        // how much damage the code survives, not what it reads.
        const QrCode code = QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::HIGH,
                                                   QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
        const int size = code.getSize();
        std::vector<std::uint8_t> modules(std::size_t(size) * std::size_t(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                modules[std::size_t(y) * std::size_t(size) + std::size_t(x)] = code.getModule(x, y) ? 1 : 0;
        }
        return QrSymbol(code.getVersion(), size, std::move(modules));
    } catch (const qrcodegen::data_too_long &) {
        // The encoder's own text has no figures for inputs beyond the 16-bit
        // count field, so the bits are worked out here for every length.
        throw QrInputTooLong(bitsNeededAtVersion40(bytes.size()), maxDataBits);
    }
}
