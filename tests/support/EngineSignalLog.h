#pragma once

#include <ContactsEngine.h>

#include <QByteArray>
#include <QObject>
#include <QVariantList>

#include <mutex>
#include <vector>

//! Records every signal of an engine, in emission order, with its arguments as QVariants
//! (std::vector<ClusterID> and the like are registered metatypes; read them back with value<T>()).
//! Connected directly, so entries appear on the emitting thread as the signal is emitted.
class EngineSignalLog {
public:
    struct Entry {
        QByteArray name;
        QVariantList args;
    };

    explicit EngineSignalLog(ZuvEngine::ContactsEngine* engine);

    std::vector<Entry> entries() const;
    std::vector<QByteArray> names() const;
    std::vector<Entry> entriesOf(const char* name) const;
    size_t count(const char* name) const;
    void clear();

private:
    void record(const char* name, QVariantList args);

    QObject m_context;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
