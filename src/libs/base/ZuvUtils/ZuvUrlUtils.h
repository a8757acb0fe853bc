#pragma once

#include <QString>
#include <QStringList>

namespace ZuvUtils {

//! Joins address parts with exactly one '/' at each seam: urlSplicing({"http://h:1/", "/a/b.png"}) is
//! "http://h:1/a/b.png". Empty parts are skipped; the first part's leading and the last part's trailing text are
//! kept as they are.
QString urlSplicing(const QStringList& parts);

} // namespace ZuvUtils
