#include "ContactsTables_p.h"

#include "DataBaseLogging_p.h"
#include "SqlQuery_p.h"
#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Savepoint.h>
#include <SQLiteCpp/Statement.h>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

void saveUsers(SQLite::Database& db, const std::vector<UserInfo::Data>& users)
{
    // A savepoint: all of this save or none of it, inside the transaction that writes a batch of saves.
    SQLite::Savepoint transaction(db, "save");
    SQLite::Statement insert(db,
        "INSERT OR REPLACE INTO users (uid, nickname, display_name, telephone, email, gender, "
        "birthday, location, signature, avatar_json, avatar_url, time_tag) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    for (const UserInfo::Data& d : users) {
        bindU64(insert, 1, d.id);
        bindText(insert, 2, d.nickname);
        bindText(insert, 3, d.displayName);
        bindText(insert, 4, d.telephone);
        bindText(insert, 5, d.email);
        bindU32(insert, 6, d.gender);
        bindText(insert, 7, d.birthday);
        bindText(insert, 8, d.location);
        bindText(insert, 9, d.signature);
        bindText(insert, 10, d.avatarJson);
        bindText(insert, 11, d.avatarURL);
        bindU64(insert, 12, d.timeTag);
        insert.exec();
        insert.reset();
    }
    transaction.release();
}

std::vector<UserInfoPtr> loadUsers(SQLite::Database& db)
{
    Query query(db.getHandle(),
        "SELECT uid, nickname, display_name, telephone, email, gender, birthday, location, "
        "signature, avatar_json, avatar_url, time_tag FROM users ORDER BY uid");
    std::vector<UserInfoPtr> users;
    while (query.step()) {
        UserInfo::Utf8Data d;
        d.id = query.u64(0);
        d.nickname = query.text(1);
        d.displayName = query.text(2);
        d.telephone = query.text(3);
        d.email = query.text(4);
        d.gender = query.u8(5);
        d.birthday = query.text(6);
        d.location = query.text(7);
        d.signature = query.text(8);
        d.avatarJson = query.text(9);
        d.avatarURL = query.text(10);
        d.timeTag = query.u64(11);
        auto user = std::make_shared<UserInfo>();
        user->setData(d);
        users.push_back(std::move(user));
    }
    return users;
}

} // namespace ZuvEngine::ContactsTables
