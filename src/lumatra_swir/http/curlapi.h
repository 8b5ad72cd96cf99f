#pragma once

// No type-checking macros: the functions are called through CurlApi.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace lumatra_swir::http {

// The libcurl functions the transport calls, from a libcurl that is loaded
// when the first request is made, not when the program starts: with the
// libraries it brings along it would cost as much start-up time as a bare
// window's whole start, for a program that may never send a request.
struct CurlApi
{
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_multi_strerror) multi_strerror;
};

// Loads and sets up libcurl once, from whichever thread asks first; throws
// std::runtime_error naming the library when it cannot, or when it lacks
// something the transport needs (missingCurlFeatures()).
const CurlApi &curl();

} // namespace lumatra_swir::http
