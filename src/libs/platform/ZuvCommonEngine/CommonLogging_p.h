#pragma once

#include <QtCore/QLoggingCategory>

// Private to the library: the one logging category of the common layer ("platform.common").
Q_DECLARE_LOGGING_CATEGORY(lcCommon)
