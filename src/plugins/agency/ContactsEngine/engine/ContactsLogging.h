#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcSchoolChart)
Q_DECLARE_LOGGING_CATEGORY(lcOrgChart)

//! Marks an engine function whose behaviour has not been written yet: logs and lets the caller return a default.
#define CONTACTS_NOT_BUILT() qCWarning(lcEngine) << Q_FUNC_INFO << "is not built yet"
