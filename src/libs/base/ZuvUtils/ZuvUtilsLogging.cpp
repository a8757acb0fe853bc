#include "ZuvUtilsLogging.h"

Q_LOGGING_CATEGORY(lcUtils, "platform.utils")
Q_LOGGING_CATEGORY(lcHttp, "platform.http")
