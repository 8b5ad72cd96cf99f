#pragma once

#include "lumatra_swir/http/curlapi.h"

#include <QStringList>

namespace lumatra_swir::http {

// What the transport needs of the libcurl it loads, by the names curl itself
// gives them (curl --version): version 7.87.0 or later (CURLOPT_QUICK_EXIT,
// CURLOPT_PROTOCOLS_STR, the certificate blobs), "SSL", "AsynchDNS" (so that
// a stop or a time limit is not held up by a name lookup), "HTTPS-proxy",
// "NTLM" and "SPNEGO" (the proxies companies run), on Windows "SSPI" (the
// user's own log-in for them), and elsewhere "HTTP2". Returns what `info`
// lacks, in that order; empty when nothing.
QStringList missingCurlFeatures(const curl_version_info_data &info);

} // namespace lumatra_swir::http
