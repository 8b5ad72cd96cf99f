/*
 * Compares the version and feature bits that a loaded libcurl reports with what the transport
 * needs.
 */
#include "lumatra_swir/http/curlfeatures.h"

namespace lumatra_swir::http {

namespace {

// One byte each for major, minor and patch: 0x07 is 7, 0x57 is 87, 0x00 is 0, so versions compare
// as plain numbers.
constexpr unsigned int oldestVersion = 0x075700; // 7.87.0

struct Feature
{
    int bit;
    const char *name;
};

// The order here is the order in which missing features are listed.
constexpr Feature needed[] = {
    {CURL_VERSION_SSL, "SSL"},
    {CURL_VERSION_ASYNCHDNS, "AsynchDNS"},
    {CURL_VERSION_HTTPS_PROXY, "HTTPS-proxy"},
    {CURL_VERSION_NTLM, "NTLM"},
    {CURL_VERSION_SPNEGO, "SPNEGO"},
#ifdef Q_OS_WIN
    {CURL_VERSION_SSPI, "SSPI"},
#else
    // The Windows build of libcurl is HTTP/1.1 only (docs/windows.md).
    {CURL_VERSION_HTTP2, "HTTP2"},
#endif
};

} // namespace

QStringList missingCurlFeatures(const curl_version_info_data &info)
{
    QStringList missing;
    if (info.version_num < oldestVersion)
        missing.append(QStringLiteral("version 7.87.0 or later"));
    for (const Feature &feature : needed) {
        if (!(info.features & feature.bit))
            missing.append(QString::fromLatin1(feature.name));
    }
    return missing;
}

} // namespace lumatra_swir::http
