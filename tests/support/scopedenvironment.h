#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace lumatra_swir::testsupport {

// Sets or removes environment variables for a test and puts back what was
// there when it goes, so that one test's proxy or server settings never leak
// into the next.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const QByteArray &name, const QByteArray &value)
    {
        save(name);
        qputenv(name.constData(), value);
    }
    void unset(const QByteArray &name)
    {
        save(name);
        qunsetenv(name.constData());
    }

private:
    void save(const QByteArray &name)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                  ? std::optional<QByteArray>(qgetenv(name.constData()))
                                  : std::nullopt});
    }

    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// No proxy from the machine's environment: each proxy test sets its own.
inline void clearProxyEnvironment(ScopedEnvironment &environment)
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        environment.unset(name);
}

} // namespace lumatra_swir::testsupport
