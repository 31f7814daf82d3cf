// A later start's hand-over as the running display reads it: never a crash,
// a reason for every hand-over dropped, the log line of every one taken is
// one bounded line, and the arguments taken survive being handed over again.

#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/platform/single_instance_guard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    QString failure;
    const std::optional<QStringList> arguments = SingleInstanceGuard::readHandOver(message, &failure);
    if (!arguments) {
        check(!failure.isEmpty());
        return 0;
    }
    const QString list = u'[' + arguments->join(QStringLiteral(", ")) + u']';
    const QString line = logText(list);
    check(!line.contains(u'\n') && !line.contains(u'\r') && line.toUtf8().size() <= logTextLimit + 64);
    check(SingleInstanceGuard::readHandOver(SingleInstanceGuard::handOverMessage(*arguments)) == arguments);
    return 0;
}
