#include "ContactsTables_p.h"

#include "DataBaseLogging_p.h"
#include "SqlQuery_p.h"
#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

struct UserWriter::Statements {
    explicit Statements(SQLite::Database& db)
        : insert(db.getHandle(),
            "INSERT OR IGNORE INTO users (uid, nickname, display_name, telephone, email, birthday, "
            "location, signature, avatar_json, avatar_url, gender, time_tag) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        , update(db.getHandle(),
              "UPDATE users SET nickname = ?2, display_name = ?3, telephone = ?4, email = ?5, birthday = ?6, "
              "location = ?7, signature = ?8, avatar_json = ?9, avatar_url = ?10, gender = ?11, time_tag = ?12 "
              "WHERE uid = ?1")
    {
    }
    // A user new to the file is inserted, one already there updated: INSERT OR REPLACE runs with a statement
    // journal, into which SQLCipher encrypts every page it changes once more.
    Query insert;
    Query update;
};

UserWriter::UserWriter(SQLite::Database& db)
    : m_s(std::make_unique<Statements>(db))
{
}

UserWriter::~UserWriter() = default;

void UserWriter::write(const UserInfo::Stored& user)
{
    // No savepoint of its own: a statement that throws fails the whole transaction, which is rolled back and its
    // saves written again one at a time, each alone (DataBaseEngine::writeLocked()). Inside a savepoint SQLCipher
    // encrypts every page the save changes once more, into the savepoint's journal.
    constexpr int kTexts = 9; // Stored::texts in Data's order, bound to ?2 to ?10
    std::string converted[kTexts]; // texts that are not ASCII, as UTF-8 until the row is written
    const auto bindUser = [&](Query& row) {
        row.bindU64(1, user.numbers.id);
        for (int i = 0; i < kTexts; ++i)
            row.bind(2 + i, user.texts.utf8(std::size_t(i), converted[i]));
        row.bind(11, user.numbers.gender);
        row.bindU64(12, user.numbers.timeTag);
    };
    bindUser(m_s->insert);
    if (m_s->insert.execute() == 0) {
        bindUser(m_s->update);
        m_s->update.execute();
    }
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
