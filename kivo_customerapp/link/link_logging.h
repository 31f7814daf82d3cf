#pragma once

#include <QLoggingCategory>

// "ServerAppManager": the link to the point-of-sale application. Attempts and
// received messages at info level (on by default), retries, refused servers,
// lost connections and rejected messages as warnings.
Q_DECLARE_LOGGING_CATEGORY(lcServerAppManager)
