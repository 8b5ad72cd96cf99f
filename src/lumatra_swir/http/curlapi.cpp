/*
 * Loads libcurl at run time and hands out a table of its functions. The first call of curl() runs
 * load(), which opens the library, looks up the functions by name, checks version and features,
 * and only then runs curl's global set-up. Later calls return the same filled table. A step that
 * fails throws lumatra_swir::Error, and the shared table stays unassigned.
 */
#include "lumatra_swir/http/curlapi.h"

#include "lumatra_swir/error/error.h"

#include "lumatra_swir/http/curlfeatures.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <mutex>
#include <stdexcept>

namespace lumatra_swir::http {

namespace {

// The name under which the platform's loader finds libcurl: the ABI 4
// library on Linux, the DLL beside the program on Windows.
QLibrary &library()
{
#ifdef Q_OS_WIN
    static QLibrary curl(QStringLiteral(LUMATRA_CURL_LIBRARY));
#else
    // The 4 makes QLibrary look for libcurl.so.4 on Linux, so the unversioned link of a
    // development package is not needed.
    static QLibrary curl(QStringLiteral("curl"), 4);
#endif
    return curl;
}

// `name` must be the function that the field `into` was declared from: the cast takes the field's
// type unchecked, so a mismatched pair would compile and then be called with the wrong signature.
template<typename Function> void resolve(Function &into, const char *name)
{
    into = reinterpret_cast<Function>(library().resolve(name));
    if (!into)
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The HTTP library %1 lacks %2")
                                      .arg(library().fileName(), QString::fromLatin1(name))
                                      .toStdString());
}

CurlApi load()
{
    if (!library().load())
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The HTTP library cannot be loaded: %1")
                                      .arg(library().errorString())
                                      .toStdString());
    // Filled as a local, so that a throw halfway leaves no partly filled table behind for curl()
    // to return.
    CurlApi api{};
    resolve(api.global_init, "curl_global_init");
    resolve(api.multi_init, "curl_multi_init");
    resolve(api.multi_setopt, "curl_multi_setopt");
    resolve(api.multi_add_handle, "curl_multi_add_handle");
    resolve(api.multi_remove_handle, "curl_multi_remove_handle");
    resolve(api.multi_socket_action, "curl_multi_socket_action");
    resolve(api.multi_info_read, "curl_multi_info_read");
    resolve(api.multi_cleanup, "curl_multi_cleanup");
    resolve(api.easy_init, "curl_easy_init");
    resolve(api.easy_setopt, "curl_easy_setopt");
    resolve(api.easy_cleanup, "curl_easy_cleanup");
    resolve(api.easy_strerror, "curl_easy_strerror");
    resolve(api.slist_append, "curl_slist_append");
    resolve(api.slist_free_all, "curl_slist_free_all");
    resolve(api.version_info, "curl_version_info");
    resolve(api.multi_strerror, "curl_multi_strerror");
    const curl_version_info_data *info = api.version_info(CURLVERSION_NOW);
    if (!info)
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The HTTP library %1 does not say its version")
                                      .arg(library().fileName())
                                      .toStdString());
    // Checked before the global set-up, so a library that lacks something is refused without
    // having been initialised.
    if (const QStringList missing = missingCurlFeatures(*info); !missing.isEmpty())
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The HTTP library %1 (libcurl %2) lacks %3")
                                      .arg(library().fileName(), QString::fromLatin1(info->version),
                                           missing.join(QLatin1String(", ")))
                                      .toStdString());
    // curl's global set-up is not thread-safe: it runs here, once.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  "The HTTP library (libcurl) cannot be set up");
    return api;
}

} // namespace

const CurlApi &curl()
{
    // Threads that arrive while the first one is loading wait in call_once, so none of them gets
    // the table before it is complete.
    static std::once_flag once;
    static CurlApi api{};
    // A failed load throws out of call_once, which leaves it to be tried
    // again by the next request.
    std::call_once(once, [] { api = load(); });
    return api;
}

} // namespace lumatra_swir::http
