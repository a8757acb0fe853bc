/*
 * Defines the Qt logging categories that filter rules address by name.
 */
#include "ContactsLogging.h"

Q_LOGGING_CATEGORY(lcEngine, "contacts.engine")
Q_LOGGING_CATEGORY(lcStore, "contacts.store")
Q_LOGGING_CATEGORY(lcSchoolChart, "charts.school")
Q_LOGGING_CATEGORY(lcOrgChart, "charts.org")
