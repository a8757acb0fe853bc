/*
 * Defines the lcDataBase log category, whose messages are filtered under the name platform.db.
 */
#include "DataBaseLogging_p.h"

Q_LOGGING_CATEGORY(lcDataBase, "platform.db")
