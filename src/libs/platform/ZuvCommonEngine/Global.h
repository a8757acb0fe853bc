#pragma once

#include <QtCore/qglobal.h>

#if defined(ZUVCOMMONENGINE_LIBRARY)
#define ZUVCOMMON_EXPORT Q_DECL_EXPORT
#else
#define ZUVCOMMON_EXPORT Q_DECL_IMPORT
#endif
