#include "DataBaseLogging.h"

Q_LOGGING_CATEGORY(lcDataBase, "platform.db")
