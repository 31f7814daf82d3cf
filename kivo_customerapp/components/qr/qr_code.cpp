#include "kivo_customerapp/components/qr/qr_code.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <vector>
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

// The mask choice. The encoder's own automatic choice redraws the symbol for
// each of the eight masks and scores it module by module, which costs a
// version 40 symbol over ten milliseconds. We encode once with mask 0, recover
// the data modules and score the eight masks on rows and columns held as bits
// instead; rules, weights and tie-break (lower mask wins) are the encoder's,
// so the symbol is the same.

constexpr int penaltyLongRun = 3;     // a run of five in a row or column, +1 for each further module
constexpr int penaltyBlock = 3;       // each 2x2 block of one colour
constexpr int penaltyFinderLike = 40; // 1:1:3:1:1 dark-light pattern with four light modules beside it
constexpr int penaltyBalance = 10;    // each 5 % the dark share strays beyond 45..55 %

int symbolSize(int version)
{
    return 17 + 4 * version;
}

// One row or column of modules as bits, bit i for module i, 1 = dark. Three
// words hold the 177 modules of the largest symbol.
struct Line
{
    std::array<std::uint64_t, 3> words{};

    bool test(int i) const { return (words[std::size_t(i / 64)] >> (i % 64) & 1) != 0; }

    void set(int i, bool dark)
    {
        std::uint64_t &word = words[std::size_t(i / 64)];
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        word = dark ? word | bit : word & ~bit;
    }

    // The first count modules.
    static Line prefix(int count)
    {
        Line line;
        for (int i = 0; i < count; ++i)
            line.set(i, true);
        return line;
    }

    // Bit i holds module i + 1.
    Line next() const
    {
        return {{words[0] >> 1 | words[1] << 63, words[1] >> 1 | words[2] << 63, words[2] >> 1}};
    }

    int count() const { return std::popcount(words[0]) + std::popcount(words[1]) + std::popcount(words[2]); }

    friend Line operator&(const Line &a, const Line &b)
    {
        return {{a.words[0] & b.words[0], a.words[1] & b.words[1], a.words[2] & b.words[2]}};
    }
    friend Line operator^(const Line &a, const Line &b)
    {
        return {{a.words[0] ^ b.words[0], a.words[1] ^ b.words[1], a.words[2] ^ b.words[2]}};
    }
};

// A symbol held both as rows and as columns, so that both are scanned alike.
struct Modules
{
    explicit Modules(int size)
        : rows(std::size_t(size))
        , columns(std::size_t(size))
    {
    }

    void set(int x, int y, bool dark)
    {
        rows[std::size_t(y)].set(x, dark);
        columns[std::size_t(x)].set(y, dark);
    }

    std::vector<Line> rows;
    std::vector<Line> columns;
};

bool maskInverts(int mask, int x, int y)
{
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Every mask repeats itself every twelve rows and every twelve columns, so
// twelve lines of each direction describe it for any symbol size.
struct MaskLines
{
    static constexpr int period = 12;

    std::array<std::array<Line, period>, 8> rows;    // modules inverted in row y, at [mask][y % 12]
    std::array<std::array<Line, period>, 8> columns; // modules inverted in column x, at [mask][x % 12]
};

const MaskLines &maskLines()
{
    static const MaskLines lines = [] {
        MaskLines result;
        for (int mask = 0; mask < 8; ++mask) {
            for (int k = 0; k < MaskLines::period; ++k) {
                for (int i = 0; i < 64 * 3; ++i) {
                    result.rows[std::size_t(mask)][std::size_t(k)].set(i, maskInverts(mask, i, k));
                    result.columns[std::size_t(mask)][std::size_t(k)].set(i, maskInverts(mask, k, i));
                }
            }
        }
        return result;
    }();
    return lines;
}

// Centres of the alignment patterns along either axis.
std::vector<int> alignmentCentres(int version)
{
    if (version == 1)
        return {};
    const int count = version / 7 + 2;
    const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
    std::vector<int> centres(std::size_t(count), 6);
    int centre = symbolSize(version) - 7;
    for (int i = count - 1; i > 0; --i, centre -= step)
        centres[std::size_t(i)] = centre;
    return centres;
}

// Set for every module that holds data; clear for the fixed patterns and the
// format and version information around them.
Modules dataModules(int version)
{
    const int size = symbolSize(version);
    Modules map(size);
    std::fill(map.rows.begin(), map.rows.end(), Line::prefix(size));
    std::fill(map.columns.begin(), map.columns.end(), Line::prefix(size));
    const auto clear = [&map](int left, int top, int width, int height) {
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x)
                map.set(x, y, false);
        }
    };
    // Finder patterns with their separators and the format information beside
    // them (the dark module sits in the bottom left block).
    clear(0, 0, 9, 9);
    clear(size - 8, 0, 8, 9);
    clear(0, size - 8, 9, 8);
    // Timing patterns.
    clear(6, 0, 1, size);
    clear(0, 6, size, 1);
    // Alignment patterns, except where they would cover a finder pattern.
    const std::vector<int> centres = alignmentCentres(version);
    const int last = size - 7;
    for (int cy : centres) {
        for (int cx : centres) {
            if ((cx == 6 && cy == 6) || (cx == 6 && cy == last) || (cx == last && cy == 6))
                continue;
            clear(cx - 2, cy - 2, 5, 5);
        }
    }
    // Version information, both copies.
    if (version >= 7) {
        clear(size - 11, 0, 3, 6);
        clear(0, size - 11, 6, 3);
    }
    return map;
}

// Level H and the mask, with its BCH code, as 15 bits.
int formatBits(int mask)
{
    const int data = 2 << 3 | mask; // level H is 0b10 in the format field
    int remainder = data;
    for (int i = 0; i < 10; ++i)
        remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return (data << 10 | remainder) ^ 0x5412;
}

void writeFormatBits(Modules &modules, int size, int mask)
{
    const int bits = formatBits(mask);
    const auto set = [&modules, bits](int x, int y, int bit) { modules.set(x, y, (bits >> bit & 1) != 0); };
    // Around the top left finder pattern, skipping the timing patterns.
    for (int i = 0; i <= 5; ++i)
        set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i)
        set(14 - i, 8, i);
    // The copy split between the other two finder patterns.
    for (int i = 0; i < 8; ++i)
        set(size - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i)
        set(8, size - 15 + i, i);
}

// The symbol with one mask applied to the unmasked data modules.
void applyMask(int mask, const Modules &plain, const Modules &data, Modules &masked)
{
    const MaskLines &lines = maskLines();
    const auto size = int(plain.rows.size());
    for (std::size_t i = 0; i < plain.rows.size(); ++i) {
        const std::size_t phase = i % MaskLines::period;
        masked.rows[i] = plain.rows[i] ^ (lines.rows[std::size_t(mask)][phase] & data.rows[i]);
        masked.columns[i] = plain.columns[i] ^ (lines.columns[std::size_t(mask)][phase] & data.columns[i]);
    }
    writeFormatBits(masked, size, mask);
}

// The penalty score of a symbol, with scratch space kept between masks.
class PenaltyScorer
{
public:
    explicit PenaltyScorer(int size)
        : m_size(size)
        , m_all(Line::prefix(size))
        , m_allButLast(Line::prefix(size - 1))
        , m_lengths(historyLength + std::size_t(size) + 2, 0)
    {
    }

    long score(const Modules &modules)
    {
        long penalty = 0;
        int blocks = 0;
        int dark = 0;
        for (std::size_t i = 0; i < modules.rows.size(); ++i) {
            const Line &row = modules.rows[i];
            penalty += lineScore(row) + lineScore(modules.columns[i]);
            dark += row.count();
            if (i + 1 < modules.rows.size()) {
                // A block at x: module x equals the one after it, and both
                // equal the ones below them.
                const Line sameBelow = row ^ modules.rows[i + 1] ^ m_all;
                const Line sameAfter = (row ^ row.next() ^ m_all) & m_allButLast;
                blocks += (sameAfter & sameBelow & sameBelow.next()).count();
            }
        }
        penalty += long(blocks) * penaltyBlock;

        // The smallest k for which the dark share lies within (45 - 5k) % .. (55 + 5k) %.
        const long total = long(m_size) * m_size;
        const long k = (std::abs(dark * 20L - total * 10) + total - 1) / total - 1;
        return penalty + k * penaltyBalance;
    }

private:
    // Long runs and finder-like patterns along one row or column. The line is
    // read as alternating runs that begin and end with a light one (possibly
    // empty), and for finder-like patterns a light border as wide as the
    // symbol counts to the outer runs, as the encoder scores them.
    long lineScore(const Line &line)
    {
        // Zeros before the first run stand for "no run yet".
        int *lengths = m_lengths.data() + historyLength;
        std::size_t runs = 0;
        long penalty = 0;
        const auto addRun = [&](int length) {
            lengths[runs++] = length;
            if (length >= 5)
                penalty += penaltyLongRun + length - 5;
        };

        if (line.test(0))
            addRun(0);
        int begin = 0;
        const Line changes = (line ^ line.next()) & m_allButLast;
        for (std::size_t w = 0; w < changes.words.size(); ++w) {
            for (std::uint64_t bits = changes.words[w]; bits != 0; bits &= bits - 1) {
                const int end = int(w) * 64 + std::countr_zero(bits) + 1;
                addRun(end - begin);
                begin = end;
            }
        }
        addRun(m_size - begin);
        if (line.test(m_size - 1))
            addRun(0);

        lengths[0] += m_size;
        lengths[runs - 1] += m_size;
        // A pattern is looked for where each light run ends.
        int patterns = 0;
        for (std::size_t i = 0; i < runs; i += 2)
            patterns += finderLikePatterns(lengths + i);
        return penalty + long(patterns) * penaltyFinderLike;
    }

    // Dark-light-dark-light-dark in 1:1:3:1:1 before the light run at light[0],
    // with four units of light on one side and at least one on the other.
    static int finderLikePatterns(const int *light)
    {
        const int n = light[-1];
        // The dark middle run rules out nearly all places at once.
        if (light[-3] != n * 3 || n == 0)
            return 0;
        const bool core = light[-2] == n && light[-4] == n && light[-5] == n;
        return (core && light[0] >= n * 4 && light[-6] >= n ? 1 : 0)
             + (core && light[-6] >= n * 4 && light[0] >= n ? 1 : 0);
    }

    static constexpr std::size_t historyLength = 6;

    int m_size;
    Line m_all;
    Line m_allButLast; // modules that have one after them
    std::vector<int> m_lengths; // historyLength zeros, then the run lengths of a line
};

} // namespace

QrSymbol::QrSymbol(int version, int mask, std::vector<std::uint8_t> modules)
    : m_version(version)
    , m_mask(mask)
    , m_size(symbolSize(version))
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
                                                   QrCode::MIN_VERSION, QrCode::MAX_VERSION, 0, false);
        const int version = code.getVersion();
        const int size = code.getSize();
        const Modules data = dataModules(version);

        // The symbol with its data modules unmasked.
        Modules plain(size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                plain.set(x, y, code.getModule(x, y) != (data.rows[std::size_t(y)].test(x) && maskInverts(0, x, y)));
        }

        PenaltyScorer scorer(size);
        Modules masked(size);
        long bestScore = std::numeric_limits<long>::max();
        int bestMask = 0;
        for (int mask = 0; mask < 8; ++mask) {
            applyMask(mask, plain, data, masked);
            const long score = scorer.score(masked);
            if (score < bestScore) {
                bestScore = score;
                bestMask = mask;
            }
        }

        applyMask(bestMask, plain, data, masked);
        std::vector<std::uint8_t> modules(std::size_t(size) * std::size_t(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                modules[std::size_t(y * size + x)] = masked.rows[std::size_t(y)].test(x) ? 1 : 0;
        }
        return QrSymbol(version, bestMask, std::move(modules));
    } catch (const qrcodegen::data_too_long &) {
        // The encoder's own text has no figures for inputs beyond the 16-bit
        // count field, so the bits are worked out here for every length.
        throw QrInputTooLong(bitsNeededAtVersion40(bytes.size()), maxDataBits);
    }
}
