#include "foundation/text_keys.h"

#include <QMutex>

#include <map>

namespace ov::foundation {
namespace {

struct Registry
{
    QMutex mutex;
    // Per domain and key, every default registered for it (normally exactly one).
    std::map<std::pair<int, QString>, QStringList> entries;
};

// Built on first use, so registrations from static initialisers of any translation unit are safe.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

bool RegisterTextKey(TextDomain domain, const char* key, const char* def)
{
    Registry& r = TheRegistry();
    const QMutexLocker lock(&r.mutex);
    QStringList& defaults = r.entries[{int(domain), QString::fromUtf8(key)}];
    const QString text = QString::fromUtf8(def);
    if (!defaults.contains(text))
        defaults.append(text);
    return true;
}

QList<TTextKey> RegisteredTextKeys(TextDomain domain)
{
    Registry& r = TheRegistry();
    const QMutexLocker lock(&r.mutex);
    QList<TTextKey> keys;
    for (const auto& [id, defaults] : r.entries) {
        if (id.first == int(domain))
            keys.append({domain, id.second, defaults.first()});
    }
    return keys; // std::map keeps them sorted by key (QString compares by UTF-16 code units)
}

QStringList TextKeyProblems(TextDomain domain)
{
    Registry& r = TheRegistry();
    const QMutexLocker lock(&r.mutex);
    QStringList problems;
    for (const auto& [id, defaults] : r.entries) {
        if (id.first != int(domain))
            continue;
        const QString& key = id.second;
        if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.trimmed() != key ||
            key.contains(QLatin1Char(' ')))
            problems.append(QStringLiteral("key '%1' cannot be written into a language file").arg(key));
        if (defaults.size() > 1)
            problems.append(QStringLiteral("key '%1' has different defaults: '%2'")
                                .arg(key, defaults.join(QStringLiteral("', '"))));
        for (const QString& d : defaults) {
            if (d.contains(QLatin1Char('\n')) || d.contains(QLatin1Char('\r')))
                problems.append(QStringLiteral("key '%1' has a default of several lines").arg(key));
        }
    }
    return problems;
}

} // namespace ov::foundation
