#include "tests/support/fake_autostart_entry.h"

using namespace Qt::StringLiterals;

std::optional<bool> FakeAutostartEntry::isPresent() const
{
    calls.append(u"isPresent"_s);
    return present;
}

bool FakeAutostartEntry::store()
{
    calls.append(u"store"_s);
    return changeSucceeds;
}

bool FakeAutostartEntry::remove()
{
    calls.append(u"remove"_s);
    return changeSucceeds;
}
