#pragma once

#include <ZuvCommonEngine/Model.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace SQLite {
class Database;
}
namespace ZuvEngine {
class ContactsEngine;
}

namespace Bench {

//! Account sizes scale with CONTACTS_BENCH_SCALE (1.0 = the full account; CI runs 0.01 so nothing rots).
double scale();
int scaled(int fullSize);

//! A data directory and signed-in user for one benchmark run.
class DataDir {
public:
    explicit DataDir(quint64 uid = 10001);
    ~DataDir();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

struct Account {
    std::vector<ZuvEngine::UserInfoPtr> users;
    std::vector<ZuvEngine::ClusterInfoPtr> clusters;
};

//! A deterministic account: clusters with members (the signed-in user among them), users with profiles.
Account makeAccount(quint64 me, int clusters, int membersPerCluster, int users);

//! Keys a raw connection as the engine keys its files: the configured passphrase, cipher compatibility 3.
void keyLikeTheEngine(SQLite::Database& db);

//! Runs request() and waits in an event loop (not a busy one: its CPU time is measured) until syncAllComplete;
//! false when it did not come within 20 minutes.
bool runSync(ZuvEngine::ContactsEngine* engine);

//! Peak resident set size of this process in kilobytes.
long peakRssKb();

} // namespace Bench
