#include "ContactsTables_p.h"

#include "DataBaseLogging_p.h"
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
    SQLite::Statement query(db,
        "SELECT uid, nickname, display_name, telephone, email, gender, birthday, location, "
        "signature, avatar_json, avatar_url, time_tag FROM users ORDER BY uid");
    std::vector<UserInfoPtr> users;
    while (query.executeStep()) {
        UserInfo::Data d;
        d.id = toU64(query.getColumn(0));
        d.nickname = toText(query.getColumn(1));
        d.displayName = toText(query.getColumn(2));
        d.telephone = toText(query.getColumn(3));
        d.email = toText(query.getColumn(4));
        d.gender = toU8(query.getColumn(5));
        d.birthday = toText(query.getColumn(6));
        d.location = toText(query.getColumn(7));
        d.signature = toText(query.getColumn(8));
        d.avatarJson = toText(query.getColumn(9));
        d.avatarURL = toText(query.getColumn(10));
        d.timeTag = toU64(query.getColumn(11));
        auto user = std::make_shared<UserInfo>();
        user->setData(d);
        users.push_back(std::move(user));
    }
    return users;
}

} // namespace ZuvEngine::ContactsTables
