#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstring>

namespace ZuvEngine {

//! The translated text of a translation id, looked up in the context "ContactsEngine" among the host's installed
//! translators. Without a translation the engine's own ids give their built-in English text, so the host never
//! shows a bare id; any other id comes back as it stands. Safe from any thread.
inline QString trId(const char* id)
{
    if (!id)
        return QString();
    const QString translated = QCoreApplication::translate("ContactsEngine", id);
    if (translated != QLatin1String(id))
        return translated;
    static const struct {
        const char* id;
        const char* text;
    } builtIn[] = {
        { QT_TRANSLATE_NOOP("ContactsEngine", "ID_ContactsEngineImpl_GroupChat"), "Group chat" },
        { QT_TRANSLATE_NOOP("ContactsEngine", "ID_Assistant_DefaultName"), "Assistant" },
    };
    for (const auto& entry : builtIn) {
        if (std::strcmp(entry.id, id) == 0)
            return QString::fromLatin1(entry.text);
    }
    return translated;
}

} // namespace ZuvEngine
