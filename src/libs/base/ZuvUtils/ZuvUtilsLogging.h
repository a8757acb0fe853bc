#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUtils)
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
