#include "CourseHeadLogging.h"

Q_LOGGING_CATEGORY(lcCourseHead, "course.head")
