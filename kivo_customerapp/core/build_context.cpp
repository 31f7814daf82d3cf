#include "kivo_customerapp/core/build_context.h"

const AppLocalizations &BuildContext::texts() const
{
    // A screen built without a text table is wired up wrongly; failing loudly
    // beats showing empty labels to the customer.
    if (!localizations)
        throw LocalizationError("BuildContext::texts(): no text table for locale " + locale.name().toStdString());
    return *localizations;
}
