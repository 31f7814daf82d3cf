/*
 * Turns a list of screens into text and a wanted name or number back into an index. Both texts
 * number the screens by list position plus one and the lookup subtracts that one again, so a
 * number holds only for the same list in the same order.
 */
#include "kivo_customerapp/screen_choice.h"

#include "kivo_customerapp/log_text.h"

using namespace Qt::StringLiterals;

namespace {

// Screen names come from the window system (the monitor's connector or a
// name the technician chose); keep them to one line.
constexpr qsizetype nameLimit = 200;

QString geometryText(const QRect &geometry)
{
    // A negative offset brings its own minus sign, so only the others get a plus: x -1920, y 0
    // ends in "-1920+0".
    return u"%1x%2%3%4%5%6"_s.arg(geometry.width())
        .arg(geometry.height())
        .arg(geometry.x() < 0 ? u""_s : u"+"_s)
        .arg(geometry.x())
        .arg(geometry.y() < 0 ? u""_s : u"+"_s)
        .arg(geometry.y());
}

} // namespace

std::optional<qsizetype> findScreen(const QList<ScreenInfo> &screens, const QString &wanted)
{
    // Exact names go first, so a screen named "2" wins over the second in the list; among equal
    // names the first is taken.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens.at(i).name == wanted)
            return i;
    }
    bool isNumber = false;
    const qsizetype number = wanted.toLongLong(&isNumber);
    // With two screens "2" gives index 1, while "0" and "3" fall through to the looser name
    // comparison.
    if (isNumber && number >= 1 && number <= screens.size())
        return number - 1;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens.at(i).name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

QString screenListText(const QList<ScreenInfo> &screens)
{
    QString text;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const ScreenInfo &screen = screens.at(i);
        const QString name = screen.name.isEmpty() ? u"(no name)"_s : logText(screen.name, nameLimit);
        text += u"%1  %2  %3  scale %4"_s.arg(i + 1)
                    .arg(name, geometryText(screen.geometry))
                    .arg(screen.scale);
        if (screen.primary)
            text += u"  primary"_s;
        // The last line ends in a newline too; an empty list gives empty text.
        text += u'\n';
    }
    return text;
}

QString screenNamesText(const QList<ScreenInfo> &screens)
{
    QStringList parts;
    // The name is filled in last, so a "%1" inside it stays as it is.
    for (qsizetype i = 0; i < screens.size(); ++i)
        parts.append(u"%1 \"%2\""_s.arg(i + 1).arg(logText(screens.at(i).name, nameLimit)));
    return parts.join(u", "_s);
}
