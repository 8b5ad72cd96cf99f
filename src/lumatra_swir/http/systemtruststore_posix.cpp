#include "lumatra_swir/http/systemtruststore.h"

#include "lumatra_swir/http/trust.h"

#include <QByteArray>

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace lumatra_swir::http {

namespace {

// The OpenSSL functions the store needs, from the very libraries that the
// loaded libcurl uses (looked up, never loaded a second time): a store of
// another OpenSSL would mean nothing to curl's.
struct OpenSsl
{
    decltype(&::X509_STORE_new) storeNew = nullptr;
    decltype(&::X509_STORE_free) storeFree = nullptr;
    decltype(&::X509_STORE_up_ref) storeUpRef = nullptr;
    decltype(&::X509_STORE_load_file) loadFile = nullptr;
    decltype(&::X509_STORE_load_path) loadPath = nullptr;
    decltype(&::X509_STORE_set_flags) setFlags = nullptr;
    decltype(&::X509_STORE_add_cert) addCert = nullptr;
    decltype(&::X509_free) x509Free = nullptr;
    decltype(&::BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&::BIO_free) bioFree = nullptr;
    decltype(&::PEM_read_bio_X509) readX509 = nullptr;
    decltype(&::ERR_clear_error) clearError = nullptr;
    decltype(&::SSL_CTX_set_cert_store) setCertStore = nullptr;
};

template<typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// None unless curl uses OpenSSL 3 (whose libraries it has loaded already).
const OpenSsl *openSsl()
{
    static const std::optional<OpenSsl> api = []() -> std::optional<OpenSsl> {
        const char *version = curl().version_info(CURLVERSION_NOW)->ssl_version;
        if (!version || std::strncmp(version, "OpenSSL/3.", 10) != 0)
            return std::nullopt;
        void *const ssl = dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
        void *const crypto = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
        OpenSsl functions;
        const bool complete = ssl && crypto &&
                              resolve(crypto, "X509_STORE_new", functions.storeNew) &&
                              resolve(crypto, "X509_STORE_free", functions.storeFree) &&
                              resolve(crypto, "X509_STORE_up_ref", functions.storeUpRef) &&
                              resolve(crypto, "X509_STORE_load_file", functions.loadFile) &&
                              resolve(crypto, "X509_STORE_load_path", functions.loadPath) &&
                              resolve(crypto, "X509_STORE_set_flags", functions.setFlags) &&
                              resolve(crypto, "X509_STORE_add_cert", functions.addCert) &&
                              resolve(crypto, "X509_free", functions.x509Free) &&
                              resolve(crypto, "BIO_new_mem_buf", functions.bioNewMemBuf) &&
                              resolve(crypto, "BIO_free", functions.bioFree) &&
                              resolve(crypto, "PEM_read_bio_X509", functions.readX509) &&
                              resolve(crypto, "ERR_clear_error", functions.clearError) &&
                              resolve(ssl, "SSL_CTX_set_cert_store", functions.setCertStore);
        // The handles stay open: the functions are used until the process ends.
        if (!complete)
            return std::nullopt;
        return functions;
    }();
    return api ? &*api : nullptr;
}

// The shared store and the extra authorities it was read with.
struct Shared
{
    std::mutex guard;
    X509_STORE *store = nullptr;
    QByteArray extra;
};

Shared &shared()
{
    static Shared instance;
    return instance;
}

// The system's bundle and folder (where curl itself would look) and the
// extra authorities; null when one of these cannot be read.
X509_STORE *readStore(const OpenSsl &api, const QByteArray &extra)
{
    X509_STORE *const store = api.storeNew();
    if (!store)
        return nullptr;
    const curl_version_info_data *const info = curl().version_info(CURLVERSION_NOW);
    // A bundle or folder that is missing leaves its authorities out, as
    // with curl's own reading: the connections that need them then fail.
    if (info->cainfo)
        api.loadFile(store, info->cainfo);
    if (info->capath)
        api.loadPath(store, info->capath);
    bool readable = true;
    if (!extra.isEmpty()) {
        BIO *const text = api.bioNewMemBuf(extra.constData(), static_cast<int>(extra.size()));
        const qsizetype blocks = extra.count("-----BEGIN CERTIFICATE-----");
        qsizetype added = 0;
        while (text) {
            X509 *const certificate = api.readX509(text, nullptr, nullptr, nullptr);
            if (!certificate)
                break;
            // An authority that is there already (from the bundle) is not an error.
            api.addCert(store, certificate);
            api.x509Free(certificate);
            ++added;
        }
        if (text)
            api.bioFree(text);
        readable = text && added == blocks;
    }
    api.clearError();
    // As curl sets its own stores: an authority given here is trusted even
    // when it is not a root.
    api.setFlags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (!readable) {
        api.storeFree(store);
        return nullptr;
    }
    return store;
}

} // namespace

bool sharedSystemStoreAvailable()
{
    return openSsl() != nullptr;
}

CURLcode useSharedSystemStore(CURL *, void *tlsContext, void *)
{
    const OpenSsl *const api = openSsl();
    if (!api)
        return CURLE_NOT_BUILT_IN;
    const QByteArray extra = extraAuthorities();
    Shared &state = shared();
    const std::lock_guard lock(state.guard);
    if (!state.store || state.extra != extra) {
        X509_STORE *const fresh = readStore(*api, extra);
        if (!fresh)
            return CURLE_SSL_CACERT_BADFILE;
        if (state.store)
            api->storeFree(state.store);
        state.store = fresh;
        state.extra = extra;
    }
    // The context holds a reference of its own, released with it.
    api->storeUpRef(state.store);
    api->setCertStore(static_cast<SSL_CTX *>(tlsContext), state.store);
    return CURLE_OK;
}

} // namespace lumatra_swir::http
