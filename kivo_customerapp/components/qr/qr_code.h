#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// A QR Code symbol as a square grid of modules. Plain data: the encoder makes
// it, a widget paints it.
class QrSymbol
{
public:
    // One horizontal run of dark modules in a row, [begin, end).
    struct Run
    {
        int row = 0;
        int begin = 0;
        int end = 0;

        bool operator==(const Run &) const = default;
    };

    QrSymbol() = default;
    // modules: row-major, (17 + 4 * version) squared, 1 = dark.
    QrSymbol(int version, int mask, std::vector<std::uint8_t> modules);

    int version() const { return m_version; } // 1..40
    int mask() const { return m_mask; }       // 0..7, the data mask in use
    int size() const { return m_size; }       // modules per side, 17 + 4 * version
    bool isDark(int x, int y) const { return m_modules[std::size_t(y) * std::size_t(m_size) + std::size_t(x)] != 0; }

    // Every dark module exactly once, as maximal runs within a row, top to bottom.
    std::vector<Run> darkRuns() const;

    bool operator==(const QrSymbol &) const = default;

private:
    int m_version = 0;
    int m_mask = 0;
    int m_size = 0;
    std::vector<std::uint8_t> m_modules; // row-major, 1 = dark
};

// Text that does not fit into the largest symbol.
class QrInputTooLong : public std::length_error
{
public:
    QrInputTooLong(std::int64_t neededBits, std::int64_t availableBits);

    std::int64_t neededBits() const { return m_neededBits; }
    std::int64_t availableBits() const { return m_availableBits; }

private:
    std::int64_t m_neededBits;
    std::int64_t m_availableBits;
};

// The largest number of bytes one symbol holds (version 40, level H, byte mode).
inline constexpr std::size_t qrMaxBytes = 1273;

// Encodes the bytes as one byte-mode segment without ECI at error-correction
// level H, in the smallest version that holds them, with the mask of lowest
// penalty. Throws QrInputTooLong, whose what() reads "Input too long. N > M",
// when more than qrMaxBytes are given.
QrSymbol encodeQrSymbol(std::string_view utf8);
